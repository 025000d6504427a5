/*
 * Opens listening sockets on loopback, sends whole strings and runs serving jobs on a background
 * thread. A job passes from Offer to the detached Run loop through a single slot, and Wait blocks
 * until the loop marks it done. The flags and the slot change only under the mutex, so call Wait
 * before the next Offer, which would otherwise overwrite a job not yet taken.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "fuzz_input.h"

namespace fuzz {

int ListenOnLoopback(int &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    FUZZ_CHECK(::bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0);
    FUZZ_CHECK(::listen(fd, 8) == 0);
    // The zeroed address asked bind for port 0, so the system's choice has to be read back.
    FUZZ_CHECK(::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    port = ntohs(address.sin_port);
    return fd;
}

void SendAll(int fd, const std::string &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

CServingThread::CServingThread() { std::thread([this] { Run(); }).detach(); }

void CServingThread::Offer(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_job = std::move(job);
    m_pending = true;
    m_done = false;
    m_changed.notify_all();
}

void CServingThread::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_done; });
}

void CServingThread::Run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_pending; });
            job = std::move(m_job);
            m_pending = false;
        }
        // Runs unlocked, since a job may last as long as the client's exchange with it.
        job();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
        m_changed.notify_all();
    }
}

}  // namespace fuzz
