// A blocking IPv4 TCP stream socket.  Every connect, accept, receive and send
// waits at most the socket's time-out and then fails with a clear text, so a
// silent peer can never hang the caller.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace net {

constexpr int kDefaultTimeoutMs = 30000;

// Every failure of this layer: a text that names the operation and the cause.
class CSocketError : public std::runtime_error {
public:
    explicit CSocketError(const std::string &text) : std::runtime_error(text) {}
};

struct SocketAddress {
    std::string host;  // dotted IPv4 address
    int port = 0;
};

class CStreamSocket {
public:
    explicit CStreamSocket(int timeoutMs = kDefaultTimeoutMs);
    ~CStreamSocket();
    CStreamSocket(const CStreamSocket &) = delete;
    CStreamSocket &operator=(const CStreamSocket &) = delete;

    // Time-out of every later wait, in milliseconds (at least 1).
    void SetTimeout(int timeoutMs);
    int GetTimeout() const { return m_timeoutMs; }

    // Makes the system socket; Connect and Listen call it when needed.
    void Create();
    // host is a name or a dotted address.
    void Connect(const std::string &host, int port);
    // Binds the dotted address (empty: every local address) and port (0: the
    // system's choice) and listens.
    void Listen(const std::string &address, int port, int backlog);
    // Waits for a connection.  With requiredPeer set, a connection from any
    // other address is closed at once and the wait goes on.
    std::unique_ptr<CStreamSocket> Accept(const std::string &requiredPeer = std::string());

    SocketAddress LocalAddress() const { return AddressOf(false); }
    SocketAddress PeerAddress() const { return AddressOf(true); }
    // Nagle's algorithm off (true) or on.  Returns false when the system refuses.
    bool SetNoDelay(bool on);

    // Up to count bytes; 0 at the end of the stream.
    size_t Receive(void *buffer, size_t count);
    void SendAll(const void *data, size_t count);

    void Close();
    // Closes with a reset instead of an orderly end.
    void Abort();
    bool IsOpen() const { return m_fd >= 0; }

private:
    explicit CStreamSocket(int fd, int timeoutMs);
    SocketAddress AddressOf(bool peer) const;
    // Waits until the socket is ready for events; false on time-out.
    bool WaitFor(short events) const;
    [[noreturn]] void Fail(const std::string &what, int error) const;

    int m_fd = -1;
    int m_timeoutMs;
};

}  // namespace net
