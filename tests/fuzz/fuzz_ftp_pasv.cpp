// The FTP client's data path on any server replies: a server on loopback (a
// thread of this program) answers the log-on, TYPE, PASV or PORT, RETR and
// the end of the transfer with the input's control bytes and sends the
// input's data bytes on the data connection.
//
// Input: one byte of choices (bit 0: active mode instead of PASV; bits 1-2:
// the retrieval's byte cap), two bytes (little-endian) of data length, the
// data bytes, then the control replies.
//
// What must hold: the client keeps the control connection's host whatever
// address a PASV reply names (every connect is checked here, and a connect
// other than the control connection's is turned to this program's data
// listener, so no port the input names is ever reached); a retrieval that
// succeeds appends exactly the data sent and no more than its cap, one that
// fails appends nothing; reply texts stay within a line's limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "FtpControlClient.h"
#include "fuzz_input.h"
#include "loopback_server.h"

namespace {

int g_controlPort = 0, g_dataPort = 0;
int g_connects = 0;  // connects of the current input

// The port of a "PORT h1,h2,h3,h4,p1,p2" line the client sent, or -1 while
// there is none; the address must be loopback, which the client listens on.
int PortCommandPort(const std::string &received)
{
    const std::size_t at = received.find("PORT ");
    if (at == std::string::npos)
        return -1;
    const std::size_t end = received.find("\r\n", at);
    if (end == std::string::npos)
        return -1;
    int n[6];
    FUZZ_CHECK(ParsePassiveNumbers(received.substr(at + 5, end - at - 5), n));
    FUZZ_CHECK(n[0] == 127 && n[1] == 0 && n[2] == 0 && n[3] == 1);
    return n[4] * 256 + n[5];
}

int RealConnectTo(int port);

// One client: the control bytes at once, then the data connection when the
// client opens one (passive) or asks for one (active), until the client
// hangs up on the control connection.
void ServeOne(int controlListener, int dataListener, const std::string &control, const std::string &data)
{
    const int fd = ::accept(controlListener, nullptr, nullptr);
    if (fd < 0)
        return;
    fuzz::SendAll(fd, control);
    ::shutdown(fd, SHUT_WR);
    std::string received;
    bool dataServed = false;
    for (;;) {
        pollfd watch[2] = {{fd, POLLIN, 0}, {dataListener, POLLIN, 0}};
        if (::poll(watch, 2, 10000) <= 0)
            break;  // the client waits longer than it may: its own time-out ends it
        if (watch[1].revents & POLLIN) {
            const int connection = ::accept(dataListener, nullptr, nullptr);
            if (connection >= 0) {
                fuzz::SendAll(connection, data);
                ::close(connection);
            }
        }
        if (watch[0].revents & (POLLIN | POLLHUP)) {
            char block[4096];
            const ssize_t n = ::recv(fd, block, sizeof block, 0);
            if (n <= 0)
                break;
            received.append(block, static_cast<std::size_t>(n));
            const int port = dataServed ? -1 : PortCommandPort(received);
            if (port >= 0) {
                dataServed = true;
                const int connection = RealConnectTo(port);
                if (connection >= 0) {
                    fuzz::SendAll(connection, data);
                    ::close(connection);
                }
            }
        }
    }
    ::close(fd);
    // A data connection the client opened but no longer waits for must not
    // meet the next input.
    for (;;) {
        pollfd watch{dataListener, POLLIN, 0};
        if (::poll(&watch, 1, 0) <= 0)
            break;
        const int stale = ::accept(dataListener, nullptr, nullptr);
        if (stale < 0)
            break;
        ::close(stale);
    }
}

}  // namespace

// Every connect of the client's sockets comes here (the program is linked
// with --wrap=connect): the host must be the control connection's, and only
// the first connect of an input reaches the control port; the others go to
// the data listener, whatever port the reply named.
extern "C" int __real_connect(int fd, const sockaddr *address, socklen_t length);
extern "C" int __wrap_connect(int fd, const sockaddr *address, socklen_t length)
{
    FUZZ_CHECK(address != nullptr && address->sa_family == AF_INET && length >= sizeof(sockaddr_in));
    sockaddr_in target;
    std::memcpy(&target, address, sizeof target);
    FUZZ_CHECK(target.sin_addr.s_addr == htonl(INADDR_LOOPBACK));
    if (g_connects++ == 0)
        FUZZ_CHECK(ntohs(target.sin_port) == g_controlPort);
    else
        target.sin_port = htons(static_cast<std::uint16_t>(g_dataPort));
    return __real_connect(fd, reinterpret_cast<const sockaddr *>(&target), sizeof target);
}

namespace {

// The server's own connect to the client's PORT listener (made by the
// client on loopback, checked above).
int RealConnectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (__real_connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *input, std::size_t size)
{
    if (size < 3 || size > 65536)
        return 0;
    const bool passive = (input[0] & 1) == 0;
    const int caps[] = {CFtpControlClient::kDefaultRetrieveCap, 0, 16, 4096};
    const int cap = caps[(input[0] >> 1) & 3];
    const std::size_t dataSize = std::min<std::size_t>(input[1] | (input[2] << 8), size - 3);
    const std::string data(reinterpret_cast<const char *>(input + 3), dataSize);
    const std::string control(reinterpret_cast<const char *>(input + 3 + dataSize), size - 3 - dataSize);

    static const int controlListener = fuzz::ListenOnLoopback(g_controlPort);
    static const int dataListener = fuzz::ListenOnLoopback(g_dataPort);
    // Never destroyed: the thread it runs outlives every input.
    static fuzz::CServingThread *server = new fuzz::CServingThread;
    g_connects = 0;
    server->Offer([control, data] { ServeOne(controlListener, dataListener, control, data); });

    FtpLogOnParams params;
    params.host = "127.0.0.1";
    params.port = g_controlPort;
    params.user = "user";
    params.password = "pw";
    CFtpControlClient client;
    client.SetTimeoutMs(3000);
    if (client.LogOn(params)) {
        CBuffer buffer;
        const bool retrieved = client.RetrieveFile("study.dcm", passive, buffer, cap);
        FUZZ_CHECK(client.GetReplyText().size() <= 8192);
        if (retrieved) {
            FUZZ_CHECK(buffer.Data() == data);
            FUZZ_CHECK(buffer.Length() <= cap);
        } else {
            FUZZ_CHECK(buffer.Length() == 0);
        }
    }
    client.CloseControlConnection();
    server->Wait();
    return 0;
}
