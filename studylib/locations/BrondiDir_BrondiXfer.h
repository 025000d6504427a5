// The location kind of a study archive published by a web server through
// five programs (connection type 1): log on with the location's user and
// password for a numeric key, fetch the archive's search levels and fields,
// search patients and studies, and transfer a study as framed files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BrondiDir.h"

class CBuffer;
class CInternetSession;
class CHttpConnection;
class CHttpFile;

class CBrondiDir_BrondiXfer : public CBrondiDir {
public:
    CBrondiDir_BrondiXfer(const CLocation &location, CTransferStatus *status, bool testMode);
    ~CBrondiDir_BrondiXfer() override;

    void GetCapabilities(CDirCapability &out) override;
    void Search(int level, std::vector<CMatch> &keys, std::vector<CMatch> &result) override;
    int TransferOne(CMatch row, const char *destination) override;
    int Login() override;

    // Fetches and caches the capability description only.
    void GetCapabilities();
    // Sends a request (a body makes it a POST) and appends its reply to the
    // buffer; with firstBlockOnly, stops after the first block and keeps the
    // request open for the caller.  The number of bytes appended.  A status
    // other than 200 or a failure of the exchange throws the library's exception.
    int SendRequest(const std::string &object, CBuffer &buffer, const std::string &body, bool firstBlockOnly);
    // "key=<key>" and "&db=<db name>" when the location names one.
    std::string MakeCommonQuery() const;
    // Appends the key pairs of the row that the request of the level sends.
    void MakeSrchReq(int level, const CMatch &row, std::string &text);
    void DigestSearchResults(int level, const CMatch &key, CBuffer &buffer, std::vector<CMatch> &rows);
    // Reads a capability reply into the cached description (the library's
    // exception names the first failed check).
    void ParseCapabilities(CBuffer &buffer);
    // The compression, quality and zip parts of a transfer body.
    std::string MakePackingQuery() const;

    // A form name or value as it goes out: "%", "&", "=", "+", "#" and
    // control bytes percent-encoded, everything else as it is.
    static std::string FormEscape(const std::string &text);
    // A user name or password in the log-on target: only blanks, control
    // bytes, DEL and bytes above 127 are percent-encoded; "%", "&", "=", "+"
    // and "#" go out as they are, for the server reads its query raw.
    static std::string LogOnText(const std::string &text);
    // The last part of a file name from the server ("/" and "\" separate);
    // "", ".", ".." and names with control bytes throw the library's exception.
    static std::string SafeFileName(const std::string &name);
    // A part's checksum over the bytes, continued from sum.
    static std::int32_t AddToChecksum(std::int32_t sum, const unsigned char *bytes, size_t count);

    int GetPort() const { return m_nPort; }
    std::int32_t GetLogonKey() const { return m_nKey; }
    const std::string &GetBasePath() const { return m_strBasePath; }
    const std::string &GetLogonPath() const { return m_strLoginPath; }
    const std::string &GetCapabilityPath() const { return m_strCapPath; }
    const std::string &GetStudySearchPath() const { return m_strStudyPath; }
    const std::string &GetPatientSearchPath() const { return m_strPatientPath; }
    const std::string &GetTransferPath() const { return m_strSendPath; }

    // The largest reply held whole, and the field table's bounds.
    static constexpr int kMaxHeldReply = 64 << 20;
    static constexpr int kMaxFields = 256;

private:
    // TransferOne's work; TransferOne makes a stop that ended a network wait
    // cancel the row as a stop between its blocks does.
    int FetchRow(CMatch row, const char *destination);
    void CloseRequest();
    // Reads from the open request until the buffer holds `wanted` unread
    // bytes or the reply ends; false when the reply had ended already.
    bool TopUp(CBuffer &buffer, int wanted);

    std::unique_ptr<CInternetSession> m_pSession;
    std::unique_ptr<CHttpConnection> m_pConnection;
    std::unique_ptr<CHttpFile> m_pRequest;
    std::uint16_t m_nPort = 80;
    std::int32_t m_nKey = 0;
    std::string m_strBasePath;
    std::string m_strCapPath;
    std::string m_strStudyPath;
    std::string m_strPatientPath;
    std::string m_strLoginPath;
    std::string m_strSendPath;
    bool m_bReplyEnded = true;
};
