// The location kind of a plain folder tree on an FTP server (connection
// type 2): folders and files are browsed level by level as result rows, and
// each chosen file is fetched as raw bytes into a local folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "BrondiDir.h"

class CInternetSession;
class CFtpConnection;

class CBrondiDir_FTPClient : public CBrondiDir {
public:
    CBrondiDir_FTPClient(const CLocation &location, CTransferStatus *status, bool testMode);
    ~CBrondiDir_FTPClient() override;

    void GetCapabilities(CDirCapability &out) override;
    std::string GetWindowTitle(int level) override;
    void Search(int level, std::vector<CMatch> &keys, std::vector<CMatch> &result) override;
    int TransferOne(CMatch row, const char *destination) override;

    // Drops any connection and opens a new session and connection.
    void GetConnection();
    void Disconnect();
    // The local file for a remote path: the path below the location's folder
    // with "/" turned into "_", in the local folder, numbered when taken (a
    // name that claimed, the running fetch's set, will give counts as taken).
    std::string MakeLocalName(const std::string &remotePath, const std::string &localFolder,
                              const fileio::StagedFiles *claimed = nullptr);
    // The name a fetched file (work: its bytes, under a work name in
    // localFolder) takes: the first of the names MakeLocalName tries that
    // holds the same bytes already (on disk, or staged in the set), with
    // *same set, else the first free one.
    std::string LocalNameFor(const std::string &remotePath, const std::string &localFolder,
                             const fileio::StagedFiles &set, const std::string &work, bool *same);

    // The server's port: the location's when it lies in 1 to 65000, else 21.
    int GetPort() const { return m_nPort; }

    // The seven-letter "ATTRIB" text of a listing entry's attributes.
    static std::string AttribText(std::uint32_t attributes);

    enum Field : int { kDirectory = 0, kFileName, kType, kSize, kModified, kAttrib, kSearchPattern, kNumFields };

private:
    // TransferOne's work; TransferOne makes a stop that ended a network wait
    // end the row as quietly as a stop between its blocks.
    int FetchRow(CMatch row, const char *destination);
    // Tries the names for remotePath in localFolder in turn (the plain one,
    // then numbered ones) until done(name) holds: that name.
    std::string WalkLocalNames(const std::string &remotePath, const std::string &localFolder,
                               const std::function<bool(const std::string &)> &done);

    std::unique_ptr<CInternetSession> m_pSession;
    std::unique_ptr<CFtpConnection> m_pConnection;
    int m_nPort = 21;
};
