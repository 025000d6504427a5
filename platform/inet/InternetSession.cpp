#include "InternetSession.h"

#include "CurlTransfer.h"
#include "FtpConnection.h"
#include "Registry.h"

IMPLEMENT_DYNAMIC(CInternetException, CException)

BOOL CInternetException::GetErrorMessage(char *buffer, UINT maxChars, UINT * /*helpContext*/) const
{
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
    m_connectMs = connectMs > 0 ? connectMs : 1;
    m_idleMs = idleMs > 0 ? idleMs : 1;
}

CFtpConnection *CInternetSession::GetFtpConnection(const char *server, const char *user, const char *password,
                                                   int port, BOOL passive)
{
    FtpEndpoint e;
    e.host = server ? server : "";
    e.port = port > 0 && port <= 65535 ? port : static_cast<int>(INTERNET_DEFAULT_FTP_PORT);
    e.user = user && *user ? user : "anonymous";
    e.password = password ? password : "";
    e.passive = passive != FALSE;
    e.connectMs = m_connectMs;
    e.idleMs = m_idleMs;
    e.agent = m_agent;
    // Log on now, as the platform does when a connection opens.
    CCurlTransfer probe(e, CCurlTransfer::Kind::Probe, "");
    probe.Finish();
    probe.ThrowIfFailed();
    return new CFtpConnection(e);
}

BOOL InternetQueryConnectedState(std::uint32_t *state)
{
    using namespace win;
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
