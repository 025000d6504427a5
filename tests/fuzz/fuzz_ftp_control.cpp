// The FTP client's control connection on any server replies: a server on
// loopback (a thread of this program) sends the bytes after the first and
// closes; the first byte picks the log-on kind.  The log-on ends, its reply
// text never shows a password (the server may echo them) and stays within
// one line's limit; the PASV numbers read from the bytes are each 0 to 255
// and read back from their plain form.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "FtpControlClient.h"
#include "fuzz_input.h"
#include "loopback_server.h"

namespace {

const char kPassword[] = "pw-Secret1";
const char kFirewallPassword[] = "fw-Secret2";

// One connection: the reply bytes, the end of the stream, then whatever the
// client still sends until it hangs up.
void ServeOne(int listener, const std::string &reply)
{
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0)
        return;
    fuzz::SendAll(fd, reply);
    ::shutdown(fd, SHUT_WR);
    char drain[4096];
    while (::recv(fd, drain, sizeof drain, 0) > 0) {
    }
    ::close(fd);
}

void CheckPassive(const std::string &text)
{
    int n[6];
    if (!ParsePassiveNumbers(text, n))
        return;
    char plain[64];
    std::snprintf(plain, sizeof plain, "%d,%d,%d,%d,%d,%d", n[0], n[1], n[2], n[3], n[4], n[5]);
    int again[6];
    FUZZ_CHECK(ParsePassiveNumbers(plain, again));
    for (int i = 0; i < 6; ++i)
        FUZZ_CHECK(n[i] >= 0 && n[i] <= 255 && again[i] == n[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const std::string reply(reinterpret_cast<const char *>(data + 1), size - 1);
    CheckPassive(reply);
    const std::size_t open = reply.find('('), close = reply.find(')');
    if (open != std::string::npos && close != std::string::npos && close > open)
        CheckPassive(reply.substr(open + 1, close - open - 1));

    static int port = 0;
    static const int listener = fuzz::ListenOnLoopback(port);
    FtpLogOnParams params;
    params.logOnType = data[0] % 9;
    params.host = params.firewallHost = "127.0.0.1";
    params.port = params.firewallPort = port;
    params.user = "user";
    params.password = kPassword;
    params.account = "acct";
    params.firewallUser = "fwuser";
    params.firewallPassword = kFirewallPassword;

    // Never destroyed: the thread it runs outlives every input.
    static fuzz::CServingThread *server = new fuzz::CServingThread;
    server->Offer([reply] { ServeOne(listener, reply); });
    CFtpControlClient client;
    client.SetTimeoutMs(5000);
    const bool loggedOn = client.LogOn(params);
    const std::string &text = client.GetReplyText();
    FUZZ_CHECK(text.find(kPassword) == std::string::npos);
    FUZZ_CHECK(text.find(kFirewallPassword) == std::string::npos);
    FUZZ_CHECK(text.size() <= 8192);
    // Once logged on, the rest of the bytes are the replies to later commands.
    for (int i = 0; loggedOn && i < 64 && client.ReadReply(); ++i)
        FUZZ_CHECK(client.GetReplyText().size() <= 8192);
    client.CloseControlConnection();
    server->Wait();
    return 0;
}
