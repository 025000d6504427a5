/*
 * Turns the session's settings into endpoints for FTP and HTTP connections, reads the system's
 * offline setting and splits FTP URLs. Time-outs, agent, stop check and CA file are only stored
 * until a connection is asked for, so they have to be set before that. An FTP connection is handed
 * out after a successful log-on, an HTTP one without any exchange. The free functions at the end
 * use no session.
 */
#include "InternetSession.h"

#include <cctype>

#include "CurlTransfer.h"
#include "FtpConnection.h"
#include "HttpConnection.h"
#include "Registry.h"

IMPLEMENT_DYNAMIC(CInternetException, CException)

BOOL CInternetException::GetErrorMessage(char *buffer, UINT maxChars, UINT * /*helpContext*/) const
{
    // Without a text the result is FALSE, and a usable buffer still ends up as an empty string.
    if (m_strText.empty()) {
        if (buffer && maxChars)
            buffer[0] = '\0';
        return FALSE;
    }
    return CopyMessage(m_strText, buffer, maxChars);
}

CInternetSession::CInternetSession(const char *agent) : m_agent(agent ? agent : "") {}

CInternetSession::~CInternetSession() = default;

void CInternetSession::SetTimeouts(int connectMs, int idleMs)
{
    // Zero and negative values become 1 ms, since libcurl's time-out options take 0 as a default
    // or as no limit, not as the shortest wait.
    m_connectMs = connectMs > 0 ? connectMs : 1;
    m_idleMs = idleMs > 0 ? idleMs : 1;
}

CFtpConnection *CInternetSession::GetFtpConnection(const char *server, const char *user, const char *password,
                                                   int port, BOOL passive)
{
    FtpEndpoint e;
    e.host = server ? server : "";
    // A port outside 1 to 65535 is replaced, not refused: 0 or 70000 gives 21.
    e.port = port > 0 && port <= 65535 ? port : static_cast<int>(INTERNET_DEFAULT_FTP_PORT);
    e.user = user && *user ? user : "anonymous";
    e.password = password ? password : "";
    e.passive = passive != FALSE;
    e.connectMs = m_connectMs;
    e.idleMs = m_idleMs;
    e.agent = m_agent;
    e.stop = m_stop;
    // The control connection logged on here serves the connection's later requests.
    e.cache = std::make_shared<CConnectionCache>();
    // Set before the probe, so that the log-on already runs with the stop check in the cache.
    e.cache->SetStopCheck(m_stop);
    // Log on now, as the platform does when a connection opens.
    CCurlTransfer probe(e, CCurlTransfer::Kind::Probe, "");
    probe.Finish();
    // Thrown before the connection object exists, so a refused log-on leaves the caller nothing to
    // delete.
    probe.ThrowIfFailed();
    e.cache->SetLogOnFolderKnown(probe.LogOnFolderKnown());
    return new CFtpConnection(e);
}

CHttpConnection *CInternetSession::GetHttpConnection(const char *server, int port)
{
    HttpEndpoint e;
    e.host = server ? server : "";
    e.port = port > 0 && port <= 65535 ? port : static_cast<int>(INTERNET_DEFAULT_HTTP_PORT);
    e.connectMs = m_connectMs;
    e.idleMs = m_idleMs;
    e.agent = m_agent;
    e.caFile = m_caFile;
    e.stop = m_stop;
    return new CHttpConnection(e);
}

BOOL InternetQueryConnectedState(std::uint32_t *state)
{
    using namespace win;
    // Online is the assumption: a missing key or value leaves it standing.
    std::uint32_t s = INTERNET_STATE_CONNECTED;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                     KEY_READ, &key)
        == ERROR_SUCCESS) {
        ScopedKey scoped{key};
        DWORD offline = 0, size = sizeof offline;
        if (RegQueryValueEx(key, "GlobalUserOffline", nullptr, reinterpret_cast<BYTE *>(&offline), &size)
                == ERROR_SUCCESS
            && offline != 0)
            s = INTERNET_STATE_DISCONNECTED_BY_USER;
    }
    // The result is TRUE whatever the setting; the answer is in state alone, which may be null.
    if (state)
        *state = s;
    return TRUE;
}

BOOL InternetGoOnline(const char * /*url*/)
{
    std::uint32_t state = 0;
    InternetQueryConnectedState(&state);
    return (state & INTERNET_STATE_DISCONNECTED_BY_USER) ? FALSE : TRUE;
}

// The three outputs are written only after every check has passed, so on FALSE they keep their old
// values.
BOOL AfxParseURL(const char *url, CString &server, CString &object, int &port)
{
    const std::string text = url ? url : "";
    const std::string scheme = "ftp://";
    if (text.compare(0, scheme.size(), scheme) != 0)
        return FALSE;
    size_t hostEnd = text.find_first_of(":/", scheme.size());
    std::string host = text.substr(scheme.size(), hostEnd == std::string::npos ? std::string::npos
                                                                              : hostEnd - scheme.size());
    if (host.empty() || host.find('@') != std::string::npos)
        return FALSE;
    int p = static_cast<int>(INTERNET_DEFAULT_FTP_PORT);
    size_t pathStart = hostEnd;
    if (hostEnd != std::string::npos && text[hostEnd] == ':') {
        pathStart = text.find('/', hostEnd);
        std::string digits = text.substr(hostEnd + 1, pathStart == std::string::npos ? std::string::npos
                                                                                    : pathStart - hostEnd - 1);
        // At most five digits keeps std::stoi from overflowing; 99999 gets through here and is
        // refused by the range check.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return FALSE;
        p = std::stoi(digits);
        if (p < 1 || p > 65535)
            return FALSE;
    }
    std::string path = pathStart == std::string::npos ? std::string("/") : text.substr(pathStart);
    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            decoded += path[i];
            continue;
        }
        // Both digits must lie inside the path: in "/a%4" the sign is at 2 and the size is 4, so
        // it is refused.
        if (i + 2 >= path.size() || !std::isxdigit(static_cast<unsigned char>(path[i + 1]))
            || !std::isxdigit(static_cast<unsigned char>(path[i + 2])))
            return FALSE;
        // Each escape is decoded once: "%2541" becomes "%41", not "A", because i moves past the
        // digits and the decoded sign is not looked at again.
        decoded += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    server = host.c_str();
    object = decoded.c_str();
    port = p;
    return TRUE;
}
