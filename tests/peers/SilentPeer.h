// A loopback peer for stop tests: it takes every connection and never says
// a word, so a client waits on it until its time-out or its stop.  And the
// user's stop, pressed a while after the peer took the client's connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "StreamSocket.h"

class SilentPeer {
public:
    SilentPeer() : m_listener(30000)
    {
        m_listener.Listen("127.0.0.1", 0, 8);
        m_listener.SetStopCheck([this] { return m_done.load(); });
        m_thread = std::thread([this] {
            try {
                for (;;) {
                    std::unique_ptr<net::CStreamSocket> c = m_listener.Accept();
                    std::lock_guard<std::mutex> lock(m_lock);
                    m_peers.push_back(std::move(c));
                    m_taken.notify_all();
                }
            } catch (const net::CSocketError &) {
            }
        });
    }
    ~SilentPeer()
    {
        m_done = true;
        m_thread.join();
    }
    SilentPeer(const SilentPeer &) = delete;
    SilentPeer &operator=(const SilentPeer &) = delete;

    int port() const { return m_listener.LocalAddress().port; }
    // True once a connection was taken; false after 20 s without one.
    bool WaitTaken()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_taken.wait_for(lock, std::chrono::seconds(20), [this] { return !m_peers.empty(); });
    }

private:
    net::CStreamSocket m_listener;
    std::atomic<bool> m_done{false};
    std::mutex m_lock;
    std::condition_variable m_taken;
    std::vector<std::unique_ptr<net::CStreamSocket>> m_peers;
    std::thread m_thread;
};

// Runs stop about a second after the peer took a connection (the client is
// then waiting on it), on a thread of its own, as a user's Cancel comes.
class StopWhenWaiting {
public:
    StopWhenWaiting(SilentPeer &peer, std::function<void()> stop)
    {
        m_thread = std::thread([this, &peer, stop = std::move(stop)] {
            m_taken = peer.WaitTaken();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            m_at = std::chrono::steady_clock::now();
            stop();
        });
    }
    ~StopWhenWaiting() { Join(); }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // After Join: the connection was taken before the stop.
    bool Taken() const { return m_taken; }
    // After Join: seconds from the stop to the end of the stopped work.
    double SecondsTo(std::chrono::steady_clock::time_point ended) const
    {
        return std::chrono::duration<double>(ended - m_at).count();
    }

private:
    bool m_taken = false;
    std::chrono::steady_clock::time_point m_at{};
    std::thread m_thread;
};

// A stop flag to hand to a layer's stop check.
struct StopFlag {
    std::atomic<bool> on{false};
    std::function<bool()> Check()
    {
        return [this] { return on.load(); };
    }
    void Set() { on = true; }
};
