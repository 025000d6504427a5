// A blocking IPv4 TCP stream socket.  Every connect, accept, receive and send
// waits at most the socket's time-out and then fails with a clear text, so a
// silent peer can never hang the caller; a stop check, when set, ends any of
// those waits within a tenth of a second of turning true.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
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

// A wait the stop check ended (the user's stop, not the peer).
class CSocketStopped : public CSocketError {
public:
    CSocketStopped() : CSocketError("Stopped by the user.") {}
};

// Asked between the slices of every wait; it may be asked from any thread.
using StopCheck = std::function<bool()>;
// Longest slice of a wait between two questions to the stop check.
constexpr int kStopSliceMs = 100;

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
    // Every later wait of this socket, and of the sockets Accept hands out,
    // ends with CSocketStopped once the check answers true (none: never).
    void SetStopCheck(StopCheck stop) { m_stop = std::move(stop); }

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
    CStreamSocket(int fd, int timeoutMs, StopCheck stop);
    SocketAddress AddressOf(bool peer) const;
    // Waits until the socket is ready for events; false on time-out.
    bool WaitFor(short events) const;
    // One poll of at most the time left before deadline, cut to a slice when
    // a stop check is set: the poll's result, 0 also once the deadline has
    // passed; throws CSocketStopped when the check answers true.
    int PollUntil(short events, std::chrono::steady_clock::time_point deadline) const;
    [[noreturn]] void Fail(const std::string &what, int error) const;

    int m_fd = -1;
    int m_timeoutMs;
    StopCheck m_stop;
};

}  // namespace net
