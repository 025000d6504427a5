// The internet session of the class library (WinInet) on libcurl: FTP and
// HTTP connections, their failures as CInternetException, and the system's
// connected state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "afx.h"

class CFtpConnection;
class CHttpConnection;

// The code of an operation that the session's stop check ended (WinInet's
// "operation cancelled"), and its text.  No libcurl result, FTP reply or
// HTTP status has this number.
constexpr std::uint32_t ERROR_INTERNET_OPERATION_CANCELLED = 12017;
inline constexpr char kInternetStoppedText[] = "Stopped by the user.";

// A failed internet operation: a code (libcurl's result code, or the FTP
// reply code when the server refused, or ERROR_INTERNET_OPERATION_CANCELLED
// for a stop) and a text.  Thrown as a pointer.
class CInternetException : public CException {
    DECLARE_DYNAMIC(CInternetException)
public:
    CInternetException(std::uint32_t code, std::string text) : m_dwError(code), m_strText(std::move(text)) {}
    BOOL GetErrorMessage(char *buffer, UINT maxChars, UINT *helpContext = nullptr) const override;
    const std::string &GetText() const { return m_strText; }
    // The session's stop check ended the operation (not the server, not a time-out).
    bool IsStop() const { return m_dwError == ERROR_INTERNET_OPERATION_CANCELLED; }

    std::uint32_t m_dwError;

private:
    std::string m_strText;
};

constexpr std::uint32_t INTERNET_DEFAULT_FTP_PORT = 21;
constexpr std::uint32_t INTERNET_STATE_CONNECTED = 0x1;
constexpr std::uint32_t INTERNET_STATE_DISCONNECTED_BY_USER = 0x10;

class CInternetSession {
public:
    explicit CInternetSession(const char *agent = "");
    virtual ~CInternetSession();
    CInternetSession(const CInternetSession &) = delete;
    CInternetSession &operator=(const CInternetSession &) = delete;

    // Connect and idle time-outs of every transfer made through the session.
    void SetTimeouts(int connectMs, int idleMs);
    int GetConnectTimeout() const { return m_connectMs; }
    int GetIdleTimeout() const { return m_idleMs; }
    const std::string &GetAgent() const { return m_agent; }
    // Handed to every connection and request made through the session from
    // now on (log-on, probes, listings, downloads, uploads, commands, HTTP
    // requests): each network wait asks it at least every 100 ms and, once
    // it answers true, ends the operation with a CInternetException whose
    // IsStop() is true (code ERROR_INTERNET_OPERATION_CANCELLED, text
    // kInternetStoppedText); connections closed while it is true are cut at
    // once, without waiting for the servers' goodbyes.  It may be asked from
    // another thread than the caller's.  None (the default): never stopped.
    void SetStopCheck(std::function<bool()> stop) { m_stop = std::move(stop); }

    // Logs on at once; a refused log-on or an unreachable server throws
    // CInternetException.  The password goes to the server only, never
    // into a URL or a text.  The caller deletes the connection.
    CFtpConnection *GetFtpConnection(const char *server, const char *user, const char *password,
                                     int port = INTERNET_DEFAULT_FTP_PORT, BOOL passive = FALSE);
    // No exchange happens before the first request.  The caller deletes the connection.
    CHttpConnection *GetHttpConnection(const char *server, int port);
    // Certificate authorities for https (empty: the system's).
    void SetCAFile(const std::string &path) { m_caFile = path; }
    void Close() {}

private:
    std::string m_caFile;
    std::string m_agent;
    int m_connectMs = 30000;
    int m_idleMs = 30000;
    std::function<bool()> m_stop;
};

// The system's connected state: online unless the "GlobalUserOffline" value
// of the user's internet settings is set, as on Windows.
BOOL InternetQueryConnectedState(std::uint32_t *state);
// Asks to go on-line for a URL: without anyone to ask, it succeeds only when
// the system is on-line already.
BOOL InternetGoOnline(const char *url);

// Splits an "ftp://host[:port]/path" URL: the server, the port (21 when
// none is given) and the object path from its "/", with escape sequences
// decoded.  FALSE for any other form or a broken escape.
BOOL AfxParseURL(const char *url, CString &server, CString &object, int &port);
