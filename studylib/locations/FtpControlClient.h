// A small FTP client (RFC 959) on its own control connection: logs on
// directly or through one of eight kinds of FTP firewall, and retrieves one
// remote file at a time as raw bytes into a CBuffer.  Every operation returns
// true or false and never throws; after a failure the reply text holds the
// server's last line or a failure text.  A control connection that cannot be
// kept in step (a reply not read within the time-out, a broken line) is
// closed, and so is one the server ends (a 421 reply, a closed or reset
// connection): IsConnected then answers false and the owner makes a new client.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Buffer.h"

namespace net {
class CStreamSocket;
class CLineReader;
class CLineWriter;
}  // namespace net

struct FtpLogOnParams {
    std::string host;
    int port = 21;
    std::string user;
    std::string password;
    std::string account;
    std::string firewallHost;
    std::string firewallUser;
    std::string firewallPassword;
    int firewallPort = 21;
    int logOnType = 0;  // 0 direct, 1 to 8 the firewall kinds
};

// The six numbers h1,h2,h3,h4,p1,p2 between a PASV reply's brackets, each 0
// to 255 (blanks around them allowed); false for anything else.
bool ParsePassiveNumbers(const std::string &text, int n[6]);

class CFtpControlClient {
public:
    // What one retrieval may append unless the caller says otherwise.
    static constexpr int kDefaultRetrieveCap = 256 << 20;
    // A reply of more lines than this is refused.
    static constexpr int kMaxReplyLines = 1000;

    // Waits take the "Network Timeout" setting.
    CFtpControlClient();
    ~CFtpControlClient();
    CFtpControlClient(const CFtpControlClient &) = delete;
    CFtpControlClient &operator=(const CFtpControlClient &) = delete;

    void SetTimeoutMs(int timeoutMs) { m_nTimeoutMs = timeoutMs; }
    // Every later wait (connect, command, reply, data) ends within about a
    // tenth of a second once the check answers true: the operation fails
    // with the reply text "Stopped by the user." and WasStopped() true.
    // The control connection is closed then (it is out of step).
    void SetStopCheck(std::function<bool()> stop) { m_stop = std::move(stop); }
    // The last operation failed because the stop check ended a wait.
    bool WasStopped() const { return m_bStopped; }

    bool OpenControlConnection(const std::string &host, int port);
    void CloseControlConnection();
    bool SendLine(const std::string &text);
    bool ReadReplyLine();
    bool ReadReply();
    // Sends the command (unless empty) and reads the reply: true for a 2xx reply.
    bool SendCommand(const std::string &command);
    bool LogOn(const FtpLogOnParams &params);
    // Appends the file's bytes to the buffer; on any failure nothing is
    // appended.  Once RETR is sent, every failure still reads its reply.
    bool RetrieveFile(const std::string &remoteName, bool passive, CBuffer &buffer,
                      int maxBytes = kDefaultRetrieveCap);
    // The last retrieval failed because the file has more than maxBytes.
    bool RetrievalTooLarge() const { return m_bTooLarge; }
    bool IsConnected() const { return m_pSocket != nullptr; }

    const std::string &GetReplyText() const { return m_strReply; }
    int GetReplyClass() const { return m_nReplyClass; }

private:
    bool WalkLogOnSteps(const FtpLogOnParams &params, const std::string &host);
    // One reply, all its lines.
    bool ReadWholeReply();
    bool ReceiveData(net::CStreamSocket &data, std::string &bytes, int maxBytes);
    // Reads what the server still answers to a RETR whose transfer failed;
    // returns false with the failure as reply text.
    bool FinishFailedRetrieval(std::string failure, bool preliminaryRead);
    // A socket of this client: the time-out and the stop check set.
    std::unique_ptr<net::CStreamSocket> NewSocket() const;
    // The reply text for a failed wait: the stop's (noting it) or otherwise.
    std::string FailureOf(const std::exception &e, const std::string &otherwise);

    std::string m_strReply;
    std::unique_ptr<net::CLineReader> m_pReader;
    std::unique_ptr<net::CLineWriter> m_pWriter;
    std::unique_ptr<net::CStreamSocket> m_pSocket;
    int m_nReplyClass = 0;
    int m_nTimeoutMs;
    bool m_bTooLarge = false;
    bool m_bStopped = false;
    std::function<bool()> m_stop;
};
