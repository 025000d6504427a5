/*
 * Runs the FTP dialogue: a command goes out through the writer, and its reply comes back into
 * m_strReply, with the first digit in m_nReplyClass for the callers to branch on. LogOn opens the
 * connection, reads the greeting and walks a table of steps. RetrieveFile then uses that
 * connection, switches to binary, arranges a second socket for the data and reads the replies
 * around the transfer. Socket exceptions end as a reply text and a false result, and a connection
 * whose exchange may be out of step is closed.
 */
#include "FtpControlClient.h"

#include <cstdlib>
#include <exception>
#include <utility>

#include "LineStream.h"
#include "NetworkSettings.h"
#include "StreamSocket.h"

namespace {

const std::string kNetworkError = "Network error";
const std::string kCannotCreateSocket = "Unable to create socket";
const std::string kCannotConnect = "Unable to connect to server";
const std::string kFileError = "File error";
const std::string kLogonFailed = "Logon failed";

// Negative, so that they cannot be taken for the step indexes, 0 to 5, that share the fields on2xx
// and on3xx.
constexpr int kLoggedOn = -1;
constexpr int kFailed = -2;

// on2xx and on3xx index the same step list. In type 1, step 0 sends code 3, the firewall user: a
// 331 leads to step 1, the firewall password, while a 230 skips it and goes to step 2, SITE.
struct LogOnStep {
    int code;     // command line (see CommandLine)
    int on2xx;    // next step, kLoggedOn or kFailed
    int on3xx;
};

// The step lists of the nine log-on types, ended by a code of -1.
const LogOnStep kSteps[9][7] = {
    {{0, kLoggedOn, 1}, {1, kLoggedOn, 2}, {2, kLoggedOn, kFailed}, {-1, 0, 0}},
    {{3, 2, 1}, {4, 2, kFailed}, {5, kFailed, 3}, {0, kLoggedOn, 4}, {1, kLoggedOn, 5}, {2, kLoggedOn, kFailed},
     {-1, 0, 0}},
    {{3, 2, 1}, {4, 2, kFailed}, {6, kLoggedOn, 3}, {1, kLoggedOn, 4}, {2, kLoggedOn, kFailed}, {-1, 0, 0}},
    {{7, 1, 1}, {0, kLoggedOn, 2}, {1, kLoggedOn, 3}, {2, kLoggedOn, kFailed}, {-1, 0, 0}},
    {{3, 2, 1}, {4, 2, kFailed}, {0, kLoggedOn, 3}, {1, kLoggedOn, 4}, {2, kLoggedOn, kFailed}, {-1, 0, 0}},
    {{6, kLoggedOn, 1}, {1, kLoggedOn, 2}, {2, kLoggedOn, kFailed}, {-1, 0, 0}},
    {{8, 2, 1}, {4, 2, kFailed}, {0, kLoggedOn, 3}, {1, kLoggedOn, 4}, {2, kLoggedOn, kFailed}, {-1, 0, 0}},
    {{9, kFailed, 1}, {1, kLoggedOn, 2}, {2, kLoggedOn, kFailed}, {-1, 0, 0}},
    {{10, kLoggedOn, 1}, {11, kLoggedOn, 2}, {2, kLoggedOn, kFailed}, {-1, 0, 0}},
};

// The default case stands for code 11, the highest in kSteps. host is the text built by LogOn, so
// for port 2121 code 6 gives "USER name@host:2121".
std::string CommandLine(int code, const FtpLogOnParams &p, const std::string &host)
{
    switch (code) {
    case 0: return "USER " + p.user;
    case 1: return "PASS " + p.password;
    case 2: return "ACCT " + p.account;
    case 3: return "USER " + p.firewallUser;
    case 4: return "PASS " + p.firewallPassword;
    case 5: return "SITE " + host;
    case 6: return "USER " + p.user + "@" + host;
    case 7: return "OPEN " + host;
    case 8: return "USER " + p.firewallUser + "@" + host;
    case 9: return "USER " + p.user + "@" + host + " " + p.firewallUser;
    case 10: return "USER " + p.user + "@" + p.firewallUser + "@" + host;
    default: return "PASS " + p.password + "@" + p.firewallPassword;
    }
}

// The leading decimal number of a reply line, or -1.
int LeadingNumber(const std::string &line)
{
    // atoi alone would skip leading blanks, accept a sign and give 0 for plain text. With a digit
    // in front it stops at the first other character: "220-Hi" gives 220.
    if (line.empty() || line[0] < '0' || line[0] > '9')
        return -1;
    return std::atoi(line.c_str());
}

// Hides a secret that a server may have echoed in its reply.
void Mask(std::string &text, const std::string &secret)
{
    // An empty secret is found at every position, so the loop below would insert stars without
    // end.
    if (secret.empty())
        return;
    // The search goes on behind the four stars, so a secret made of stars is not found again in
    // its own replacement.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 4))
        text.replace(at, secret.size(), "****");
}

}  // namespace

// Reads number, optional blanks and comma six times over: "10,0,0,5,195,80" fills n with those six
// values. When it returns false, n may already be partly filled.
bool ParsePassiveNumbers(const std::string &text, int n[6])
{
    size_t at = 0;
    for (int i = 0; i < 6; ++i) {
        while (at < text.size() && text[at] == ' ')
            ++at;
        int value = 0, digits = 0;
        // Four digits at most keep value from overflowing. "0255" still passes as 255; in "00255"
        // the fifth digit stands where a comma or the end is due, and the text is refused.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
            value = value * 10 + (text[at++] - '0');
            ++digits;
        }
        while (at < text.size() && text[at] == ' ')
            ++at;
        if (digits == 0 || value > 255)
            return false;
        n[i] = value;
        if (i < 5) {
            if (at >= text.size() || text[at] != ',')
                return false;
            ++at;
        }
    }
    return at == text.size();
}

CFtpControlClient::CFtpControlClient() : m_nTimeoutMs(NetworkTimeoutMs()) {}

CFtpControlClient::~CFtpControlClient() { CloseControlConnection(); }

// The time-out is read here, when a socket is made, so SetTimeoutMs has to come before
// OpenControlConnection to count for the control connection.
std::unique_ptr<net::CStreamSocket> CFtpControlClient::NewSocket() const
{
    auto socket = std::make_unique<net::CStreamSocket>(m_nTimeoutMs);
    socket->SetStopCheck(m_stop);
    return socket;
}

// Notes a stop in m_bStopped, which FinishFailedRetrieval relies on, so failed waits have to pass
// through here. The flag is cleared only by OpenControlConnection and RetrieveFile.
std::string CFtpControlClient::FailureOf(const std::exception &e, const std::string &otherwise)
{
    if (!dynamic_cast<const net::CSocketStopped *>(&e))
        return otherwise;
    m_bStopped = true;
    return e.what();
}

// Leaves m_strReply alone, so a failure text set before the call survives it. Without a socket
// IsConnected answers false; a second call finds nothing left to release.
void CFtpControlClient::CloseControlConnection()
{
    // Writer and reader first: they refer to the socket.
    m_pWriter.reset();
    m_pReader.reset();
    m_pSocket.reset();
}

bool CFtpControlClient::OpenControlConnection(const std::string &host, int port)
{
    CloseControlConnection();
    m_bStopped = false;
    try {
        m_pSocket = NewSocket();
        m_pSocket->Create();
    } catch (const std::exception &) {
        m_strReply = kCannotCreateSocket;
        return false;
    }
    try {
        m_pSocket->Connect(host, port);
    } catch (const net::CSocketError &e) {
        m_strReply = FailureOf(e, kCannotConnect + ": " + e.what());
        return false;
    }
    // Made only once connected: until then SendLine and ReadReplyLine find null pointers and fail
    // with kNetworkError.
    m_pReader = std::make_unique<net::CLineReader>(*m_pSocket);
    m_pWriter = std::make_unique<net::CLineWriter>(*m_pSocket);
    return true;
}

bool CFtpControlClient::SendLine(const std::string &text)
{
    // Set first, so that a missing writer does not leave the previous command's reply standing as
    // the failure text.
    m_strReply = kNetworkError;
    if (!m_pWriter)
        return false;
    try {
        m_pWriter->WriteLine(text);
        m_pWriter->Flush();
    } catch (const std::exception &e) {
        m_strReply = FailureOf(e, kNetworkError + ": " + e.what());
        // Part of the line may have gone out: the exchange is out of step.
        CloseControlConnection();
        return false;
    }
    return true;
}

bool CFtpControlClient::ReadReplyLine()
{
    if (!m_pReader) {
        m_strReply = kNetworkError;
        return false;
    }
    try {
        std::string line;
        if (!m_pReader->ReadLine(line)) {
            m_strReply = "The server closed the connection";
            CloseControlConnection();
            return false;
        }
        m_strReply = line;
    } catch (const std::exception &e) {
        // A reply that comes after the time-out would be taken for the next
        // command's: the connection is closed instead.
        m_strReply = FailureOf(e, std::string(e.what()).substr(0, 256));
        CloseControlConnection();
        return false;
    }
    // "230 ..." gives 2. Each line of a longer reply passes here, so in the end the class comes
    // from the closing line.
    if (!m_strReply.empty())
        m_nReplyClass = m_strReply[0] - '0';
    return true;
}

bool CFtpControlClient::ReadReply()
{
    if (!ReadWholeReply())
        return false;
    // 421: the server closes the control connection (its idle time-out, its
    // shutdown), whatever command it answers; its text stays the reply.
    if (LeadingNumber(m_strReply) == 421)
        CloseControlConnection();
    // True for a 421 as well, since a reply was read; the callers turn it down by its class, 4.
    return true;
}

// "230-Welcome" opens a reply of several lines, and only a line with the same number and a blank,
// "230 Done", closes it. Lines in between, such as "230-more", are passed over, and m_strReply
// ends up with the closing line alone.
bool CFtpControlClient::ReadWholeReply()
{
    if (!ReadReplyLine())
        return false;
    if (m_strReply.size() < 4 || m_strReply[3] != '-')
        return true;
    int code = LeadingNumber(m_strReply);
    for (int lines = 1;; ++lines) {
        // lines counts those already read, the first included: a reply closed by its 1000th line
        // is accepted. Beyond that the rest stays unread, so the connection cannot be used
        // further.
        if (lines >= kMaxReplyLines) {
            m_strReply = "A reply has more than " + std::to_string(kMaxReplyLines) + " lines";
            CloseControlConnection();
            return false;
        }
        if (!ReadReplyLine())
            return false;
        if (m_strReply.size() > 3 && m_strReply[3] == ' ' && LeadingNumber(m_strReply) == code)
            return true;
    }
}

// With an empty command it only reads a reply the server owes anyway: the greeting after
// connecting, or the completion after a transfer. A 1xx or 3xx reply gives false too.
bool CFtpControlClient::SendCommand(const std::string &command)
{
    if (!command.empty() && !SendLine(command))
        return false;
    return ReadReply() && m_nReplyClass == 2;
}

bool CFtpControlClient::LogOn(const FtpLogOnParams &params)
{
    // The type is used as an index into the nine rows of kSteps.
    if (params.logOnType < 0 || params.logOnType > 8)
        return false;
    std::string host = params.host;
    if (params.port != 21)
        host += ":" + std::to_string(params.port);
    bool direct = params.logOnType == 0;
    // Through a firewall the connection goes to the firewall's address, and the real host travels
    // only inside the command lines.
    bool ok = OpenControlConnection(direct ? params.host : params.firewallHost,
                                    direct ? params.port : params.firewallPort)
              && SendCommand("") && WalkLogOnSteps(params, host);
    // Done after success and failure alike, because the reply text stays readable through
    // GetReplyText.
    Mask(m_strReply, params.password);
    Mask(m_strReply, params.firewallPassword);
    return ok;
}

// Type 0 sends USER; a 331 leads to PASS, and a 230 then ends the walk. Every step index in kSteps
// points forward, so the loop ends before it reaches the closing -1 row; a changed table has to
// keep to that.
bool CFtpControlClient::WalkLogOnSteps(const FtpLogOnParams &params, const std::string &host)
{
    const LogOnStep *steps = kSteps[params.logOnType];
    for (int step = 0;;) {
        const LogOnStep &s = steps[step];
        if (!SendLine(CommandLine(s.code, params, host)) || !ReadReply())
            return false;
        if (m_nReplyClass != 2 && m_nReplyClass != 3)
            return false;
        int next = m_nReplyClass == 2 ? s.on2xx : s.on3xx;
        if (next == kLoggedOn)
            return true;
        // The server's line was a 2xx or 3xx and would not read as a failure, so a text of our own
        // replaces it.
        if (next == kFailed) {
            m_strReply = kLogonFailed;
            return false;
        }
        step = next;
    }
}

bool CFtpControlClient::ReceiveData(net::CStreamSocket &data, std::string &bytes, int maxBytes)
{
    char block[4096];
    try {
        for (;;) {
            size_t n = data.Receive(block, sizeof block);
            // The end of the data connection marks the end of the file.
            if (n == 0)
                return true;
            // Checked before appending, so bytes does not grow beyond maxBytes; a file of exactly
            // maxBytes passes.
            if (bytes.size() + n > static_cast<size_t>(maxBytes)) {
                m_bTooLarge = true;
                m_strReply = "The file is larger than " + std::to_string(maxBytes) + " bytes";
                return false;
            }
            bytes.append(block, n);
        }
    } catch (const std::exception &e) {
        m_strReply = FailureOf(e, kFileError);
        return false;
    }
}

// failure is taken by value because the reads here overwrite m_strReply, which one caller passes
// in. With preliminaryRead false, a 150 is followed by a second read, while a 550 is already the
// whole answer.
bool CFtpControlClient::FinishFailedRetrieval(std::string failure, bool preliminaryRead)
{
    // The server still owes the RETR's reply (a 150 first when none was read
    // yet): it is read here so that the next command meets its own reply.  A
    // read that fails closes the connection, which is then out of step.
    // After a stop the read ends at once and the stop stays the failure.
    if (!m_bStopped && ReadReply() && !preliminaryRead && m_nReplyClass == 1)
        ReadReply();
    m_strReply = m_bStopped ? net::CSocketStopped().what() : std::move(failure);
    if (m_bStopped)
        CloseControlConnection();
    return false;
}

bool CFtpControlClient::RetrieveFile(const std::string &remoteName, bool passive, CBuffer &buffer, int maxBytes)
{
    m_bTooLarge = false;
    m_bStopped = false;
    // Binary type: the server then sends the bytes without converting line ends.
    if (!m_pSocket || !SendCommand("TYPE I"))
        return false;
    std::unique_ptr<net::CStreamSocket> listener, data;
    net::SocketAddress control;
    net::SocketAddress passiveTarget;
    try {
        // The peer's address is needed in both modes: as the target in passive mode, and as the
        // only host Accept takes in active mode.
        control = m_pSocket->PeerAddress();
    } catch (const std::exception &) {
        m_strReply = kNetworkError;
        return false;
    }
    if (passive) {
        if (!SendCommand("PASV"))
            return false;
        size_t open = m_strReply.find('('), close = m_strReply.find(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            return false;
        int n[6];
        // The last two numbers form the port: 195 and 80 give 195 * 256 + 80 = 50000. As each is
        // at most 255, the port stays within 65535.
        if (!ParsePassiveNumbers(m_strReply.substr(open + 1, close - open - 1), n))
            return false;
        // The data connection goes to the server we talk to, whatever address
        // the reply names: a server must not send us elsewhere.
        passiveTarget = {control.host, n[4] * 256 + n[5]};
    } else {
        m_strReply = kNetworkError;
        try {
            net::SocketAddress local = m_pSocket->LocalAddress();
            listener = NewSocket();
            // Port 0 lets the system choose a free one, which LocalAddress then tells. Listening
            // has to start before PORT and RETR go out, since the server connects in answer to
            // them.
            listener->Listen(local.host, 0, 5);
            int port = listener->LocalAddress().port;
            std::string address = local.host;
            for (char &c : address)
                if (c == '.')
                    c = ',';
            if (!SendCommand("PORT " + address + "," + std::to_string(port / 256) + "," + std::to_string(port % 256)))
                return false;
        } catch (const std::exception &e) {
            m_strReply = FailureOf(e, kNetworkError);
            return false;
        }
    }
    // From here on every way out reads the RETR's reply.
    if (!SendLine("RETR " + remoteName))
        return false;
    // Connects before reading the reply, as a server may hold back its 150 until the data
    // connection stands.
    if (passive) {
        try {
            data = NewSocket();
            data->Connect(passiveTarget.host, passiveTarget.port);
        } catch (const std::exception &e) {
            return FinishFailedRetrieval(FailureOf(e, kNetworkError), false);
        }
    }
    if (!ReadReply() || m_nReplyClass != 1)
        return false;  // the RETR's own reply (550 ...), or the connection is closed
    if (!passive) {
        try {
            // Only the server we talk to may connect.
            data = listener->Accept(control.host);
        } catch (const std::exception &e) {
            return FinishFailedRetrieval(FailureOf(e, kNetworkError), true);
        }
        listener.reset();
    }
    data->SetNoDelay(true);
    std::string bytes;
    bool received = ReceiveData(*data, bytes, maxBytes);
    // Closed before the next reply is read: after a refused file this is what makes the server
    // give up sending and answer.
    data.reset();
    if (!received)
        return FinishFailedRetrieval(m_strReply, true);  // whatever the completion reply says
    // A transfer broken off by the server can look like a normal end of data; only a 2xx
    // completion reply lets the bytes into the buffer.
    if (!SendCommand(""))
        return false;
    // The cast loses nothing, as the size is at most maxBytes, itself an int.
    buffer.Append(bytes.data(), static_cast<int>(bytes.size()));
    return true;
}
