// One libcurl FTP or HTTP request driven step by step, so that callers can
// pull a download or push an upload in chunks.  Internal to the internet layer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "HangUpSockets.h"

typedef void CURL;
typedef void CURLM;
struct Curl_share;

// The logged-on control connections of one FTP connection object, kept for
// its later requests (libcurl's shared connection cache).  Its end hangs
// them up, waiting a short fixed time at most for the servers' goodbyes.
class CConnectionCache {
public:
    CConnectionCache();
    ~CConnectionCache();
    CConnectionCache(const CConnectionCache &) = delete;
    CConnectionCache &operator=(const CConnectionCache &) = delete;
    void *Handle() const { return m_share; }
    CHangUpSockets &Sockets() { return m_sockets; }
    // The server told its log-on folder (PWD), so a reused connection can go
    // back there before a command whose path is relative to it.
    bool LogOnFolderKnown() const { return m_logOnFolderKnown; }
    void SetLogOnFolderKnown(bool known) { m_logOnFolderKnown = known; }
    // The session's stop check: while it answers true the end cuts the
    // connections at once.
    void SetStopCheck(std::function<bool()> stop) { m_stop = std::move(stop); }

private:
    CHangUpSockets m_sockets;
    std::function<bool()> m_stop;
    void *m_share;
    bool m_logOnFolderKnown = false;
};

struct FtpEndpoint {
    std::string host;
    int port = 21;
    std::string user;
    std::string password;
    bool passive = false;
    int connectMs = 30000;
    int idleMs = 30000;
    std::string agent;
    // Shared by the requests of one connection; null: each request logs on anew.
    std::shared_ptr<CConnectionCache> cache;
    // The session's stop check (none: never stopped).
    std::function<bool()> stop;
};

// "ftp://host:port/" and the path with each part escaped; a path that starts
// with "/" is taken from the server's root, any other from the log-on folder.
std::string FtpUrl(const FtpEndpoint &endpoint, const std::string &path);
// The same for showing: the path always from "/", never with credentials.
std::string FtpDisplayUrl(const FtpEndpoint &endpoint, const std::string &path);

struct HttpEndpoint {
    bool secure = false;  // https
    std::string host;
    int port = 80;
    int connectMs = 30000;
    int idleMs = 30000;
    std::string agent;
    std::string caFile;  // empty: the system's certificate authorities
    std::function<bool()> stop;  // the session's stop check (none: never stopped)
};

class CCurlTransfer {
public:
    enum class Kind { Probe, Download, Upload, Listing, Command };

    // Command runs the quote line (DELE, MKD ...) on the connection's
    // logged-on control connection, from the log-on folder; when the server
    // did not tell that folder, on a connection of its own that ends with it.
    CCurlTransfer(const FtpEndpoint &endpoint, Kind kind, const std::string &path,
                  const std::string &command = std::string());
    // An HTTP request: the target goes out on the request line exactly as
    // given; a body makes it a form POST, none a GET.  Redirects are not followed.
    CCurlTransfer(const HttpEndpoint &endpoint, const std::string &target, const std::string &body);
    ~CCurlTransfer();
    CCurlTransfer(const CCurlTransfer &) = delete;
    CCurlTransfer &operator=(const CCurlTransfer &) = delete;

    // Downloads: runs until at least `wanted` bytes wait or the request ends.
    void FillTo(size_t wanted);
    // Uploads: runs until every pushed byte went out or the request ends.
    void Drain();
    // Runs the request to its end.
    void Finish();
    // HTTP: runs until the final reply's headers are in or the request ends.
    void WaitForHeaders();
    long ResponseCode() const { return m_responseCode; }
    // FTP: the server told its log-on folder (PWD).
    bool LogOnFolderKnown() const;
    // FTP: the size the server's SIZE reply gave (a probe of a file); -1
    // when it gave none.
    std::int64_t ContentLength() const;
    bool Done() const { return m_done; }
    // The stop check ended the request.
    bool Stopped() const { return m_stopped; }
    // Throws CInternetException when the request ended in failure (the stop
    // one, ERROR_INTERNET_OPERATION_CANCELLED, when the stop check ended it).
    void ThrowIfFailed() const;
    // The text ThrowIfFailed would throw, or empty.
    std::string FailureText() const;

    // Downloaded bytes not taken yet (a listing's whole text).
    std::string &Pending();
    // The same without a copy: what waits, and Consume drops the first n of
    // it (a reader takes from the front while libcurl adds at the back).
    const char *PendingData() const { return m_pending.data() + m_pendingAt; }
    size_t PendingSize() const { return m_pending.size() - m_pendingAt; }
    void Consume(size_t n);
    // Bytes to upload; EndUpload marks the end.
    void Push(const void *data, size_t count);
    void EndUpload();
    // A download of more bytes than this fails (listings).
    void SetLimit(std::uint64_t bytes) { m_limit = bytes; }
    // FTP: the server accepted the STOR (a preliminary reply came), so the
    // remote name now holds this upload's bytes, whole or in part.
    bool UploadAccepted() const { return m_storAccepted; }

private:
    // The handles and the options FTP and HTTP share.
    void Open(int connectMs, int idleMs, const std::string &agent, std::function<bool()> stop);
    static size_t OnHeader(char *data, size_t size, size_t count, void *self);
    static size_t OnWrite(char *data, size_t size, size_t count, void *self);
    static size_t OnRead(char *data, size_t size, size_t count, void *self);
    // FTP: follows the commands and the server's reply lines.
    static int OnDebug(CURL *easy, int type, char *data, size_t size, void *self);
    // FTP: an active data connection is taken only from the control
    // connection's peer.
    static int OnSocketOption(void *self, int fd, int purpose);
    void Step();
    void Resume();

    FtpEndpoint m_endpoint;
    // FTP without a shared cache: the request's own connection, hung up with it.
    std::unique_ptr<CHangUpSockets> m_ownSockets;
    CURL *m_easy = nullptr;
    CURLM *m_multi = nullptr;
    std::string m_url;
    struct curl_slist *m_quote = nullptr;
    struct curl_slist *m_headers = nullptr;
    std::string m_body;
    bool m_headersDone = false;
    std::string m_pending;
    size_t m_pendingAt = 0;  // m_pending's bytes before this were taken
    std::string m_outgoing;
    size_t m_outgoingAt = 0;
    bool m_uploadEnded = false;
    bool m_paused = false;
    bool m_mayPause = false;  // downloads wait for their reader
    bool m_done = false;
    std::function<bool()> m_stop;
    bool m_stopped = false;
    int m_result = 0;
    long m_responseCode = 0;
    bool m_overLimit = false;
    std::uint64_t m_limit = ~std::uint64_t(0);
    std::uint64_t m_received = 0;
    char m_errorText[256] = "";
    std::string m_lastCommand;  // its verb only: a password never stays here
    std::string m_lastReply;    // the server's last reply line
    std::string m_commandVerb;   // a command request's verb (MKD, DELE ...)
    std::string m_commandReply;  // and the server's reply to it
    bool m_storAccepted = false;
    std::string m_refusedPeer;  // an active data connection from elsewhere
};
