// The FTP study store (connection type 3): studies kept on a plain FTP
// server in the folder "brondi_srvr/" below the location's path, each as an
// enciphered zip archive (".qvz") and an enciphered index (".qvx") sharing a
// base name "Brondi_NNNN".  A cookie file marks a prepared store.  A sender
// claims its base before it uploads by making the folder "Brondi_NNNN.claim"
// there (MKD fails when the folder exists), so that senders sharing a store
// never write under one base; the claim goes once both files are in place.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "BrondiDir.h"

class CInternetSession;
class CFtpConnection;
class CFtpFileFind;
class CFtpControlClient;
class CBuffer;
class CBrondiException;

class CBrondiDir_FTPSrvr : public CBrondiDir {
public:
    CBrondiDir_FTPSrvr(const CLocation &location, CTransferStatus *status, bool testMode);
    ~CBrondiDir_FTPSrvr() override;

    void GetConnection();
    void CloseConnection();
    bool IsStoreVerified();
    void Initialize() override;
    // 0, the platform's error code, -1, or kFileTooLarge for a file of more
    // than maxBytes (of which no more than maxBytes + 1 are fetched); the
    // buffer holds the whole file on 0 and nothing otherwise.
    int GetFile(std::string name, CBuffer *buffer, std::string *error, int maxBytes);
    // 0 on success, 1 on failure (why says what the server or the system
    // answered), kIndexTooLarge for a file over the index cap; bytes are
    // appended to the buffer.
    int GetFileThroughControl(std::string name, CBuffer *buffer, std::string *why);
    bool ConnectControlClient();
    // The first "Brondi_NNNN" that neither a listed file nor a claim folder
    // takes; "Too many files on server" when all 10000 are taken.
    std::string GetServerUniqueBase();

    void GetCapabilities(CDirCapability &out) override;
    std::string GetWindowTitle(int level) override;
    void Search(int level, std::vector<CMatch> &keys, std::vector<CMatch> &result) override;
    int TransferOne(CMatch row, const char *destination) override;
    std::string MakeLocalFileName(std::string remotePath, std::string localFolder);

    void DeleteFile(std::string remotePath);
    // Stores the local file under its own name in the store folder.  A stop
    // or a failure removes what this upload stored and throws; an upload the
    // server refused stored nothing, and the name keeps what it held.
    void PutFile(const char *path) override;
    // Claims a new base, then sends the study as its archive and index and
    // removes the claim; on a stop or any failure neither file of that base
    // stays on the server, the claim goes too, and the local temporary files
    // are always removed.
    void PutStudy(CPtStdy *study) override;
    void Delete(std::vector<CMatch> &rows) override;
    // Ages the studies, then removes the claim folders a day old or more
    // (left by senders that died); a younger claim is never touched.
    void Age(int days, int megabytes) override;

    // One study of the store as Age sees it.
    struct StoreFileEntry {
        std::string base;
        std::int64_t totalSize = 0;
        int age = 0;
        std::string kind;  // "X", "Z" or "B"
        bool readOnly = false;
    };

    bool CanAge() override { return true; }
    bool CanDeleteRemote() override { return true; }

    int GetPort() const { return m_nPort; }
    // P with one trailing "/" and "brondi_srvr/".
    std::string StoreFolder() const;

    // The most bytes read of an index file and of the cookie file.
    static constexpr int kIndexCap = 4096;
    static constexpr int kCookieCap = 4096;
    static constexpr int kFileTooLarge = -2;
    static constexpr int kIndexTooLarge = 2;
    // The claim folder's name is the base with this extension.
    static constexpr const char *kClaimExtension = "claim";
    // The most claim folders a put tries to make: each refused or given-up
    // claim means another sender took that base meanwhile.
    static constexpr int kClaimAttempts = 100;

private:
    // TransferOne's work; TransferOne makes a stop that ended a network wait
    // end the row as quietly as a stop between its blocks.
    int FetchRow(CMatch row, const char *destination);
    // The stop check the session and the control client ask: the kind's
    // stop, except while a StopHold lives.
    std::function<bool()> NetworkStopCheck();
    // Taking back what a stopped put sent (its files, its claim) must still
    // reach the server: the network waits ignore the stop meanwhile and are
    // bounded by the time-outs alone, as before stops reached them.
    class StopHold;
    // The listed size of one remote file: 1 listed, 0 not there, -1 the
    // listing failed.
    int RemoteFileSize(const std::string &remotePath, std::uint64_t &size);
    // Removes the remote files of a failed or stopped put that are still
    // listed; a removal that fails adds a level to the pending exception.
    void RemoveSentFiles(const std::vector<std::string> &remotePaths, CBrondiException *pending);
    void SearchOneKey(const CMatch &key, std::vector<CMatch> &result);
    // Calls visit for every file of the store folder's listing, with its base
    // name and extension, and visitClaim (when given) for every claim folder
    // with its base; other folders are skipped.  A listing that fails throws
    // (it is no empty store).
    void ForEachStoreFile(const char *where, const char *category,
                          const std::function<void(const CFtpFileFind &, const std::string &base,
                                                   const std::string &extension)> &visit,
                          const std::function<void(const CFtpFileFind &, const std::string &base)> &visitClaim
                          = nullptr);
    // The bases a listing of the store shows taken.
    struct StoreNames {
        std::set<std::string> files;   // by a file of any extension
        std::set<std::string> claims;  // by a claim folder
        bool Taken(const std::string &base) const { return files.count(base) || claims.count(base); }
    };
    StoreNames ListStoreNames();
    static std::string FirstFreeBase(const StoreNames &names);
    std::string ClaimPath(const std::string &base) const;
    // Makes a free base's claim folder and returns the base, once a listing
    // made after it shows no file of that base.
    std::string ClaimBase();
    // Removes the claim folder; false (with the server's reason) when it stays.
    bool ReleaseClaim(const std::string &base, std::string *failure = nullptr);
    void ReadIndexes(const CMatch &key, std::vector<CMatch> &result);

    std::unique_ptr<CInternetSession> m_pSession;
    std::unique_ptr<CFtpConnection> m_pConnection;
    std::unique_ptr<CFtpControlClient> m_pControl;
    CDirCapability m_OwnCapability;
    bool m_bStoreVerified = false;
    int m_nPort = 21;
    std::int64_t m_nBytesSent = 0;
    std::atomic<int> m_nStopHeld{0};
};
