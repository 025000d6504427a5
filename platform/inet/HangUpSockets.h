// The sockets libcurl opens for a set of FTP connections, so that hanging
// them up can be cut short: libcurl sends QUIT on each connection it closes
// and waits for the reply as long as any reply, and a server that never
// answers it would hold the caller for the whole idle time-out.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <set>

typedef void CURL;

class CHangUpSockets {
public:
    // Longest wait for the servers' goodbyes when connections are closed.
    static constexpr std::chrono::milliseconds kGoodbyeLimit{2000};

    // libcurl opens and closes the easy handle's sockets through this set.
    // The set must outlive every connection the handle makes.
    void Attach(CURL *easy);
    // Runs close (libcurl closing connections).  Should close take longer
    // than limit, every socket still open is shut down, which ends any wait
    // for a reply on it at once.
    void HangUp(const std::function<void()> &close, std::chrono::milliseconds limit = kGoodbyeLimit);
    std::size_t OpenCount() const;

private:
    struct Callbacks;  // libcurl's open and close socket callbacks
    friend struct Callbacks;
    void ShutDownAll();

    mutable std::mutex m_lock;
    std::set<int> m_open;
};
