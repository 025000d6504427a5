#include "StoppableTransport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <dcmtk/dcmnet/dcmtrans.h>

#include "RunningWork.h"
#include "SignalFreeThread.h"

// Beyond DCMTK's module numbers: the library's own.
makeOFConditionConst(QR_STOPPED, 1024, 1, OF_error, "Stopped by the user");

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSliceMs = 100;

// DCMTK's socket time-out setting in milliseconds; -1: none.
int TimeoutMs(Sint32 seconds) { return seconds > 0 ? static_cast<int>(seconds) * 1000 : -1; }

class StoppableConnection : public DcmTCPConnection {
public:
    StoppableConnection(DcmNativeSocketType socket, std::shared_ptr<TransportStopState> state)
        : DcmTCPConnection(socket),
          m_state(std::move(state)),
          m_receiveMs(TimeoutMs(dcmSocketReceiveTimeout.get())),
          m_sendMs(TimeoutMs(dcmSocketSendTimeout.get()))
    {
        // DCMTK writes each message as a small header, then its value: with
        // Nagle's algorithm the value waits for the peer's (delayed) ack of
        // the header, 40 ms a message on Linux.  A failure only costs speed.
        const int one = 1;
        ::setsockopt(getSocket(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    ssize_t read(void *buf, size_t nbyte) override
    {
        if (!Flush())
            return -1;
        if (!m_state->StopNow()) {
            // What has arrived is read without a wait (and without a poll).
            const ssize_t n = ::recv(getSocket(), buf, nbyte, MSG_DONTWAIT);
            if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return n;
        }
        // About to wait for the peer, which may itself wait, under Nagle's
        // algorithm, for the ack of what it sent last (a header whose value
        // it holds back): the ack goes now instead of after the kernel's
        // delay of up to 40 ms.
        const int one = 1;
        ::setsockopt(getSocket(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        const int ready = Wait(POLLIN, m_receiveMs);
        if (ready <= 0) {
            errno = ready < 0 ? ECONNABORTED : EAGAIN;  // EAGAIN: as the socket's own time-out
            return -1;
        }
        return DcmTCPConnection::read(buf, nbyte);
    }

    ssize_t write(void *buf, size_t nbyte) override
    {
        const char *data = static_cast<const char *>(buf);
        // DCMTK writes each data message's 12-byte head (a P-DATA-TF and its
        // one value item's heads), then at once its value.  The head waits
        // here and goes out with the value in one segment: a peer then takes
        // each message in one wake-up, as under Nagle's algorithm, without
        // its wait for an ack.
        if (m_heldBytes == 0 && nbyte == kDataHeadBytes && static_cast<unsigned char>(data[0]) == kDataPduType) {
            std::memcpy(m_held, data, nbyte);
            m_heldBytes = nbyte;
            return static_cast<ssize_t>(nbyte);
        }
        return Send(data, nbyte);
    }

    OFBool networkDataAvailable(int timeout) override
    {
        if (!Flush())
            return OFTrue;  // the read after it fails and says why
        return Wait(POLLIN, timeout > 0 ? timeout * 1000 : 0) > 0;
    }

    void close() override
    {
        Flush();
        DcmTCPConnection::close();
    }

    ~StoppableConnection() override { close(); }

    int Socket() { return getSocket(); }

private:
    static constexpr size_t kDataHeadBytes = 12;
    static constexpr unsigned char kDataPduType = 0x04;

    // Sends the held head (if any), then data; returns the bytes of data
    // sent, or -1 when none went (errno says why).
    ssize_t Send(const char *data, size_t nbyte)
    {
        const size_t held = m_heldBytes;
        const size_t total = held + nbyte;
        size_t written = 0;
        bool stopped = false;
        bool wait = m_state->StopNow();
        while (written < total) {
            if (wait) {
                const int ready = Wait(POLLOUT, m_sendMs);
                if (ready <= 0) {
                    errno = ready < 0 ? ECONNABORTED : EAGAIN;
                    stopped = ready < 0;
                    break;
                }
            }
            // The parts not yet sent.
            iovec left[2];
            int count = 0;
            if (written < held)
                left[count++] = {m_held + written, held - written};
            const size_t dataDone = written > held ? written - held : 0;
            if (dataDone < nbyte)
                left[count++] = {const_cast<char *>(data) + dataDone, nbyte - dataDone};
            msghdr message{};
            message.msg_iov = left;
            message.msg_iovlen = static_cast<size_t>(count);
            const ssize_t n = ::sendmsg(getSocket(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                written += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                break;
            wait = n <= 0;
        }
        m_heldBytes = 0;
        // A head that never went whole leaves the connection of no more use.
        if (stopped || written < held)
            return -1;
        const size_t dataWritten = written - held;
        return dataWritten == 0 && nbyte > 0 ? -1 : static_cast<ssize_t>(dataWritten);
    }

    // Sends a held head before any wait for the peer; false when it failed.
    bool Flush() { return m_heldBytes == 0 || Send(nullptr, 0) == 0; }

    // 1 when the socket is ready (or in error: the call after says which),
    // 0 when timeoutMs (-1: none) passed first, -1 when the stop came first.
    int Wait(short events, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        for (;;) {
            if (m_state->StopNow()) {
                ::shutdown(getSocket(), SHUT_RDWR);
                return -1;
            }
            int slice = kSliceMs;
            if (timeoutMs >= 0) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                slice = static_cast<int>(left < 0 ? 0 : left < kSliceMs ? left : kSliceMs);
            }
            pollfd p{getSocket(), events, 0};
            const int rc = ::poll(&p, 1, slice);
            if (rc > 0 || (rc < 0 && errno != EINTR))
                return 1;
            if (timeoutMs >= 0 && Clock::now() >= deadline)
                return 0;
        }
    }

    std::shared_ptr<TransportStopState> m_state;
    int m_receiveMs;
    int m_sendMs;
    char m_held[kDataHeadBytes] = {};
    size_t m_heldBytes = 0;
};

}  // namespace

StopCheck OrProcessExit(StopCheck check)
{
    return [check = std::move(check)] { return threads::ProcessExiting() || (check && check()); };
}

bool TransportStopState::StopNow()
{
    if (threads::ProcessExiting())
        return true;
    if (!m_stop || !m_stop())
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    const auto now = Clock::now();
    if (!m_seen) {
        m_seen = true;
        m_seenAt = now;
    }
    return now - m_seenAt >= std::chrono::milliseconds(m_graceMs);
}

OFCondition RequestAssociation(T_ASC_Network *network, T_ASC_Parameters *params, T_ASC_Association **association)
{
    OFCondition cond = EC_Normal;
    const auto request = [&] { cond = ASC_requestAssociation(network, params, association); };
    if (!threads::RunWithoutSignals(request))
        request();  // no thread to spare: as before, on the caller's
    return cond;
}

int ConnectionSocket(DcmTransportConnection *connection)
{
    auto *ours = dynamic_cast<StoppableConnection *>(connection);
    return ours ? ours->Socket() : -1;
}

DcmTransportConnection *StoppableTransportLayer::createConnection(DcmNativeSocketType openSocket,
                                                                  OFBool useSecureLayer)
{
    if (useSecureLayer)
        return nullptr;
    return new StoppableConnection(openSocket, m_state);
}
