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
    // Longest time between two questions to a stop check.
    static constexpr std::chrono::milliseconds kStopSlice{100};

    // libcurl opens and closes the easy handle's sockets through this set.
    // The set must outlive every connection the handle makes.
    void Attach(CURL *easy);
    // Runs close (libcurl closing connections).  Should close take longer
    // than limit, or the stop check (asked every 100 ms, from another
    // thread) answer true meanwhile, every socket still open is shut down,
    // which ends any wait for a reply on it at once.  A stop already asked
    // for shuts them down before close, and so does a process that has no
    // thread to spare for the watch: no goodbye then, but no unbounded wait.
    void HangUp(const std::function<void()> &close, std::chrono::milliseconds limit = kGoodbyeLimit,
                const std::function<bool()> &stop = nullptr);
    std::size_t OpenCount() const;
    // Shuts down every open socket: their waits end at once.
    void ShutDownAll();

private:
    struct Callbacks;  // libcurl's open and close socket callbacks
    friend struct Callbacks;

    mutable std::mutex m_lock;
    std::set<int> m_open;
};
