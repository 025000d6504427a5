#include "CurlTransfer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>

#include "InternetSession.h"
#include "RunningWork.h"

namespace {

// Downloads pause when this much waits unread.
constexpr size_t kPendingHigh = 2 << 20;
// libcurl's receive buffer for downloads: each read from the socket and each
// hand-over to OnWrite takes up to this much (its default, 16 KiB, cost a
// system call and a callback every 16 KiB of a large fetch).
constexpr long kReceiveBuffer = 512 << 10;
// Longest wait for the network between two questions to the stop check.
constexpr int kWaitSliceMs = 100;

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Escaped(const std::string &path)
{
    std::string out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        char *e = curl_easy_escape(nullptr, part.c_str(), static_cast<int>(part.size()));
        if (e) {
            out += e;
            curl_free(e);
        }
        if (slash == std::string::npos)
            break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

std::string SlashPath(std::string path)
{
    for (char &c : path)
        if (c == '\\')
            c = '/';
    return path;
}

std::string Base(const FtpEndpoint &e) { return "ftp://" + e.host + ":" + std::to_string(e.port) + "/"; }

// The dotted or colon form of a socket's peer address; empty when unknown.
std::string PeerAddressOf(int fd)
{
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&a), &size) != 0)
        return std::string();
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&a)->sin_addr, text, sizeof text);
    } else if (a.ss_family == AF_INET6) {
        const in6_addr &six = reinterpret_cast<sockaddr_in6 *>(&a)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&six))
            ::inet_ntop(AF_INET, six.s6_addr + 12, text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &six, text, sizeof text);
    }
    return text;
}

// libcurl notes this for every active data connection it accepts (the
// accepted socket's address is not filled in); it is no cause of anything.
bool IsAcceptNote(const char *text) { return std::strncmp(text, "sa_addr inet_ntop() failed", 26) == 0; }

// One line of a debug block without its line end.
std::string Line(const char *data, size_t size)
{
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

}  // namespace

CConnectionCache::CConnectionCache()
{
    GlobalInit();
    CURLSH *share = curl_share_init();
    if (share)
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    m_share = share;
}

CConnectionCache::~CConnectionCache()
{
    if (m_share)
        m_sockets.HangUp([this] { curl_share_cleanup(static_cast<CURLSH *>(m_share)); }, CHangUpSockets::kGoodbyeLimit,
                         [this] { return threads::ProcessExiting() || (m_stop && m_stop()); });
}

std::string FtpUrl(const FtpEndpoint &endpoint, const std::string &path)
{
    GlobalInit();
    const std::string p = SlashPath(path);
    if (!p.empty() && p[0] == '/')
        return Base(endpoint) + "%2F" + Escaped(p.substr(1));
    return Base(endpoint) + Escaped(p);
}

std::string FtpDisplayUrl(const FtpEndpoint &endpoint, const std::string &path)
{
    GlobalInit();
    std::string p = SlashPath(path);
    while (!p.empty() && p[0] == '/')
        p.erase(0, 1);
    return Base(endpoint) + Escaped(p);
}

void CCurlTransfer::Open(int connectMs, int idleMs, const std::string &agent, std::function<bool()> stop)
{
    GlobalInit();
    // The process's exit stops a request as the session's stop does.
    m_stop = [stop = std::move(stop)] { return threads::ProcessExiting() || (stop && stop()); };
    m_easy = curl_easy_init();
    m_multi = curl_multi_init();
    if (!m_easy || !m_multi) {
        if (m_easy)
            curl_easy_cleanup(m_easy);
        if (m_multi)
            curl_multi_cleanup(m_multi);
        m_easy = nullptr;
        m_multi = nullptr;
        throw new CInternetException(CURLE_OUT_OF_MEMORY, "Cannot start an internet request");
    }
    curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errorText);
    curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs));
    // Idle: less than one byte a second for the idle time ends the transfer.
    curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>((idleMs + 999) / 1000));
    if (!agent.empty())
        curl_easy_setopt(m_easy, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(m_easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CCurlTransfer::OnWrite);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
}

CCurlTransfer::CCurlTransfer(const HttpEndpoint &endpoint, const std::string &target, const std::string &body)
{
    Open(endpoint.connectMs, endpoint.idleMs, endpoint.agent, endpoint.stop);
    const char *scheme = endpoint.secure ? "https" : "http";
    m_url = std::string(scheme) + "://" + endpoint.host + ":" + std::to_string(endpoint.port) + "/";
    curl_easy_setopt(m_easy, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, scheme);
    // A URL would drop what follows a "#": the target goes out as built.
    curl_easy_setopt(m_easy, CURLOPT_REQUEST_TARGET, target.c_str());
    curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 0L);
    if (endpoint.secure && !endpoint.caFile.empty())
        curl_easy_setopt(m_easy, CURLOPT_CAINFO, endpoint.caFile.c_str());
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &CCurlTransfer::OnHeader);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    // No "Expect: 100-continue" wait before a large body.
    m_headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);
    if (!body.empty()) {
        m_body = body;
        curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
        curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
        curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, m_body.data());
    }
    // A reply is read as its reader asks for it.
    m_mayPause = true;
    curl_multi_add_handle(m_multi, m_easy);
}

CCurlTransfer::CCurlTransfer(const FtpEndpoint &endpoint, Kind kind, const std::string &path,
                             const std::string &command)
    : m_endpoint(endpoint)
{
    Open(endpoint.connectMs, endpoint.idleMs, endpoint.agent, endpoint.stop);
    m_url = FtpUrl(endpoint, path);
    // A listing names a folder: its URL ends with "/".
    if (kind == Kind::Listing && m_url.back() != '/')
        m_url += '/';
    curl_easy_setopt(m_easy, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "ftp");
    // Credentials travel as options, never inside the URL.
    curl_easy_setopt(m_easy, CURLOPT_USERNAME, endpoint.user.c_str());
    curl_easy_setopt(m_easy, CURLOPT_PASSWORD, endpoint.password.c_str());
    curl_easy_setopt(m_easy, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(endpoint.connectMs));
    curl_easy_setopt(m_easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>((endpoint.idleMs + 999) / 1000));
    // The data connection goes to the control connection's peer, whatever a
    // PASV reply names; active mode offers the control connection's own address.
    curl_easy_setopt(m_easy, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    if (!endpoint.passive)
        curl_easy_setopt(m_easy, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(m_easy, CURLOPT_TRANSFERTEXT, 0L);
    // A command goes back to the log-on folder only on a connection that knows it.
    const bool shared = endpoint.cache && endpoint.cache->Handle()
                        && (kind != Kind::Command || endpoint.cache->LogOnFolderKnown());
    if (shared) {
        endpoint.cache->Sockets().Attach(m_easy);
        curl_easy_setopt(m_easy, CURLOPT_SHARE, static_cast<CURLSH *>(endpoint.cache->Handle()));
    } else {
        m_ownSockets = std::make_unique<CHangUpSockets>();
        m_ownSockets->Attach(m_easy);
    }
    // The commands and replies are followed (nothing is printed): a failure
    // names the server's own reply, and an upload knows whether its STOR was taken.
    curl_easy_setopt(m_easy, CURLOPT_DEBUGFUNCTION, &CCurlTransfer::OnDebug);
    curl_easy_setopt(m_easy, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(m_easy, CURLOPT_SOCKOPTFUNCTION, &CCurlTransfer::OnSocketOption);
    curl_easy_setopt(m_easy, CURLOPT_SOCKOPTDATA, this);
    switch (kind) {
    case Kind::Probe:
        curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
        break;
    case Kind::Command:
        // Sent after libcurl's changes of folder: a reused connection that
        // stands where an earlier transfer left it first goes back to the
        // log-on folder (the URL names it), from which a relative path counts.
        // A refusal ("*": allowed to fail) ends the request well, so that
        // libcurl keeps the connection; the command's own reply tells.
        m_commandVerb = command.substr(0, command.find(' '));
        m_quote = curl_slist_append(nullptr, ("*" + command).c_str());
        curl_easy_setopt(m_easy, CURLOPT_PREQUOTE, m_quote);
        curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
        break;
    case Kind::Upload:
        curl_easy_setopt(m_easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(m_easy, CURLOPT_READFUNCTION, &CCurlTransfer::OnRead);
        curl_easy_setopt(m_easy, CURLOPT_READDATA, this);
        break;
    case Kind::Download:
        m_mayPause = true;
        break;
    case Kind::Listing:
        break;
    }
    curl_multi_add_handle(m_multi, m_easy);
}

CCurlTransfer::~CCurlTransfer()
{
    const auto release = [this] {
        if (m_multi && m_easy)
            curl_multi_remove_handle(m_multi, m_easy);
        if (m_easy)
            curl_easy_cleanup(m_easy);
        if (m_multi)
            curl_multi_cleanup(m_multi);
    };
    // A connection of this request alone ends with it.  A stopped request
    // cuts its connections at once rather than waiting for goodbyes.
    if (m_ownSockets) {
        m_ownSockets->HangUp(release, CHangUpSockets::kGoodbyeLimit, m_stop);
    } else {
        if (m_stopped && m_endpoint.cache)
            m_endpoint.cache->Sockets().ShutDownAll();
        release();
    }
    curl_slist_free_all(m_quote);
    curl_slist_free_all(m_headers);
}

size_t CCurlTransfer::OnHeader(char *data, size_t size, size_t count, void *self)
{
    auto *t = static_cast<CCurlTransfer *>(self);
    size_t n = size * count;
    // The blank line ends a header block; an interim reply (1xx) has another after it.
    if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) {
        long code = 0;
        curl_easy_getinfo(t->m_easy, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200) {
            t->m_responseCode = code;
            t->m_headersDone = true;
        }
    }
    return n;
}

size_t CCurlTransfer::OnWrite(char *data, size_t size, size_t count, void *self)
{
    auto *t = static_cast<CCurlTransfer *>(self);
    size_t n = size * count;
    if (t->m_received + n > t->m_limit) {
        t->m_overLimit = true;
        return 0;  // ends the transfer with a write error
    }
    if (t->m_mayPause && t->PendingSize() >= kPendingHigh) {
        t->m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // What was taken goes once it is as long as what waits: each byte kept
    // moves at most once more, where dropping each piece as it was read
    // moved the whole rest every time.
    if (t->m_pendingAt > 0 && t->m_pendingAt >= t->PendingSize()) {
        t->m_pending.erase(0, t->m_pendingAt);
        t->m_pendingAt = 0;
    }
    t->m_pending.append(data, n);
    t->m_received += n;
    return n;
}

size_t CCurlTransfer::OnRead(char *data, size_t size, size_t count, void *self)
{
    auto *t = static_cast<CCurlTransfer *>(self);
    size_t available = t->m_outgoing.size() - t->m_outgoingAt;
    if (available == 0) {
        if (t->m_uploadEnded)
            return 0;
        t->m_paused = true;
        return CURL_READFUNC_PAUSE;
    }
    size_t n = std::min(available, size * count);
    std::memcpy(data, t->m_outgoing.data() + t->m_outgoingAt, n);
    t->m_outgoingAt += n;
    if (t->m_outgoingAt == t->m_outgoing.size()) {
        t->m_outgoing.clear();
        t->m_outgoingAt = 0;
    }
    return n;
}

int CCurlTransfer::OnDebug(CURL * /*easy*/, int type, char *data, size_t size, void *self)
{
    auto *t = static_cast<CCurlTransfer *>(self);
    if (type == CURLINFO_HEADER_OUT) {
        const std::string line = Line(data, size);
        t->m_lastCommand = line.substr(0, line.find(' '));
    } else if (type == CURLINFO_HEADER_IN) {
        const std::string line = Line(data, size);
        // Only the last line of a multi-line reply ("123 " rather than "123-") ends it.
        if (line.size() >= 3 && line[0] >= '1' && line[0] <= '5' && (line.size() == 3 || line[3] == ' ')) {
            t->m_lastReply = line.substr(0, 256);
            if (!t->m_commandVerb.empty() && t->m_lastCommand == t->m_commandVerb)
                t->m_commandReply = t->m_lastReply;
            if (t->m_lastCommand == "STOR" && (line[0] == '1' || line[0] == '2'))
                t->m_storAccepted = true;
        }
    }
    return 0;
}

int CCurlTransfer::OnSocketOption(void *self, int fd, int purpose)
{
    auto *t = static_cast<CCurlTransfer *>(self);
    if (purpose != CURLSOCKTYPE_ACCEPT)
        return CURL_SOCKOPT_OK;
    // The server we logged on to is the control connection's peer; anybody
    // else who reached our listening port first is turned away unread.
    char *server = nullptr;
    curl_easy_getinfo(t->m_easy, CURLINFO_PRIMARY_IP, &server);
    const std::string peer = PeerAddressOf(fd);
    if (server && *server && peer == server)
        return CURL_SOCKOPT_OK;
    t->m_refusedPeer = "A data connection came from " + (peer.empty() ? std::string("an unknown address") : peer)
                       + ", not from the server " + (server && *server ? server : "(unknown)");
    return CURL_SOCKOPT_ERROR;
}

void CCurlTransfer::Resume()
{
    if (m_paused && !m_done) {
        m_paused = false;
        curl_easy_pause(m_easy, CURLPAUSE_CONT);
    }
}

void CCurlTransfer::Step()
{
    if (m_stop && m_stop()) {
        m_done = true;
        m_stopped = true;
        return;
    }
    int running = 0;
    curl_multi_perform(m_multi, &running);
    int left = 0;
    while (CURLMsg *msg = curl_multi_info_read(m_multi, &left))
        if (msg->msg == CURLMSG_DONE) {
            m_done = true;
            m_result = msg->data.result;
            curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &m_responseCode);
        }
    if (!m_done && running == 0 && !m_paused) {
        // Nothing left to run and no result: never taken for success.
        m_done = true;
        m_result = CURLE_RECV_ERROR;
    }
    if (!m_done && !m_paused)
        curl_multi_poll(m_multi, nullptr, 0, kWaitSliceMs, nullptr);
}

std::string &CCurlTransfer::Pending()
{
    if (m_pendingAt > 0) {
        m_pending.erase(0, m_pendingAt);
        m_pendingAt = 0;
    }
    return m_pending;
}

void CCurlTransfer::Consume(size_t n)
{
    m_pendingAt += std::min(n, PendingSize());
    if (m_pendingAt == m_pending.size()) {
        m_pending.clear();
        m_pendingAt = 0;
    }
}

void CCurlTransfer::FillTo(size_t wanted)
{
    const threads::RunningWork running;
    while (!m_done && PendingSize() < wanted) {
        if (m_paused) {
            if (PendingSize() >= kPendingHigh)
                return;  // the reader must make room first
            Resume();
        }
        Step();
    }
}

void CCurlTransfer::WaitForHeaders()
{
    const threads::RunningWork running;
    while (!m_done && !m_headersDone) {
        Resume();
        Step();
    }
}

void CCurlTransfer::Drain()
{
    const threads::RunningWork running;
    while (!m_done && !m_outgoing.empty()) {
        Resume();
        Step();
    }
}

void CCurlTransfer::Finish()
{
    const threads::RunningWork running;
    while (!m_done) {
        Resume();
        Step();
    }
}

void CCurlTransfer::Push(const void *data, size_t count)
{
    m_outgoing.append(static_cast<const char *>(data), count);
    Resume();
}

void CCurlTransfer::EndUpload()
{
    m_uploadEnded = true;
    Resume();
}

bool CCurlTransfer::LogOnFolderKnown() const
{
    char *path = nullptr;
    return m_easy && curl_easy_getinfo(m_easy, CURLINFO_FTP_ENTRY_PATH, &path) == CURLE_OK && path;
}

std::int64_t CCurlTransfer::ContentLength() const
{
    curl_off_t length = -1;
    if (!m_easy || curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        return -1;
    return length;
}

std::string CCurlTransfer::FailureText() const
{
    try {
        ThrowIfFailed();
    } catch (CInternetException *e) {
        std::string text = e->GetText();
        e->Delete();
        return text;
    }
    return std::string();
}

void CCurlTransfer::ThrowIfFailed() const
{
    if (!m_done)
        return;
    if (m_stopped)
        throw new CInternetException(ERROR_INTERNET_OPERATION_CANCELLED, kInternetStoppedText);
    if (m_result == CURLE_OK) {
        // A command may fail without failing the request: its reply tells,
        // in the words libcurl uses for a refused command.
        const bool refused = !m_commandVerb.empty()
                             && (m_commandReply.empty() || m_commandReply[0] == '4' || m_commandReply[0] == '5');
        if (!refused)
            return;
        std::string text = curl_easy_strerror(CURLE_QUOTE_ERROR);
        if (!m_commandReply.empty())
            text += ": " + m_commandReply;
        throw new CInternetException(static_cast<std::uint32_t>(std::atoi(m_commandReply.c_str())), text);
    }
    if (m_overLimit)
        throw new CInternetException(CURLE_FILESIZE_EXCEEDED, "The server's answer is larger than allowed");
    if (!m_refusedPeer.empty())
        throw new CInternetException(static_cast<std::uint32_t>(m_result), m_refusedPeer);
    std::string text = curl_easy_strerror(static_cast<CURLcode>(m_result));
    if (!m_lastReply.empty() && (m_lastReply[0] == '4' || m_lastReply[0] == '5')) {
        // The server said why: its reply, not a note libcurl left from an
        // earlier step, names the failure.
        text += ": " + m_lastReply;
    } else if (m_errorText[0] && text != m_errorText && !IsAcceptNote(m_errorText)) {
        text += ": " + std::string(m_errorText);
    }
    std::uint32_t code = static_cast<std::uint32_t>(m_result);
    if (m_responseCode >= 400)
        code = static_cast<std::uint32_t>(m_responseCode);
    throw new CInternetException(code, text);
}
