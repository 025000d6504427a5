/*
 * Keeps track of the sockets libcurl opens for a handle, so that a close that blocks on them can
 * be cut short. Attach installs callbacks that add and remove descriptors in a set guarded by
 * m_lock. HangUp runs the caller's close on the calling thread while a second thread waits for the
 * time limit or the stop request and then shuts the sockets down. The object must outlive the
 * handles attached to it, as libcurl keeps a plain pointer to it.
 */
#include "HangUpSockets.h"

#include <algorithm>
#include <condition_variable>
#include <curl/curl.h>
#include <sys/socket.h>
#include <optional>
#include <thread>
#include <unistd.h>

#include "StartThread.h"

struct CHangUpSockets::Callbacks {
    static curl_socket_t Open(void *self, curlsocktype /*purpose*/, curl_sockaddr *address)
    {
        // Not handed down to the programs this process starts.
        const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd == CURL_SOCKET_BAD)
            return fd;
        auto *set = static_cast<CHangUpSockets *>(self);
        std::lock_guard<std::mutex> lock(set->m_lock);
        set->m_open.insert(fd);
        return fd;
    }

    static int Close(void *self, curl_socket_t fd)
    {
        auto *set = static_cast<CHangUpSockets *>(self);
        // Closed under the lock, so that a shut-down never reaches a number
        // the system has meanwhile given to another socket.
        std::lock_guard<std::mutex> lock(set->m_lock);
        set->m_open.erase(fd);
        return ::close(fd);
    }
};

void CHangUpSockets::Attach(CURL *easy)
{
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Callbacks::Open);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Callbacks::Close);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
}

std::size_t CHangUpSockets::OpenCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_open.size();
}

void CHangUpSockets::ShutDownAll()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Shut down but neither closed nor removed: blocked calls on the socket return, and libcurl
    // still closes the descriptor through the Close callback.
    for (int fd : m_open)
        ::shutdown(fd, SHUT_RDWR);
}

void CHangUpSockets::HangUp(const std::function<void()> &close, std::chrono::milliseconds limit,
                            const std::function<bool()> &stop)
{
    const auto stopped = [&stop] { return stop && stop(); };
    // With no open socket there is nothing to cut, so no thread is started.
    if (OpenCount() == 0) {
        close();
        return;
    }
    if (stopped()) {
        ShutDownAll();
        close();
        return;
    }
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
    std::optional<std::thread> watching = threads::StartThread([&] {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> lock(doneLock);
        while (!done) {
            // Rounds down to whole milliseconds, so less than one millisecond left already counts
            // as expired.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                              - std::chrono::steady_clock::now());
            if (left.count() <= 0 || stopped()) {
                ShutDownAll();
                return;
            }
            // The stop request cannot signal the condition, so it is polled by waking at least
            // once per slice; without one, the wait lasts until the deadline or done.
            if (stop)
                left = std::min(left, kStopSlice);
            doneSignal.wait_for(lock, left, [&] { return done; });
        }
    });
    std::thread watch;
    if (watching)
        watch = std::move(*watching);
    else
        ShutDownAll();  // no thread to spare: the sockets are cut now rather than waited on unbounded
    // A destructor does this so that the thread is joined even if close throws; destroying a
    // joinable std::thread would end the process. It is declared last and so runs before the lock,
    // signal and flag the thread uses go away.
    struct Finish {
        std::mutex &lock;
        std::condition_variable &signal;
        bool &done;
        std::thread &watch;
        ~Finish()
        {
            {
                std::lock_guard<std::mutex> hold(lock);
                done = true;
            }
            signal.notify_one();
            if (watch.joinable())
                watch.join();
        }
    } finish{doneLock, doneSignal, done, watch};
    close();
}
