// A worker thread that is asked to stop, never killed.  The worker's state is
// shared by ownership: when the worker does not end within the wait limit it
// is detached and keeps its own reference, so the caller may go away safely.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "RunningWork.h"

class CStoppableWorker {
public:
    // What the worker and its owner share.
    struct State {
        std::atomic<bool> stopRequested{false};
        std::mutex lock;
        std::condition_variable finishedChanged;
        bool finished = false;
        bool StopRequested() const { return stopRequested.load() || threads::ProcessExiting(); }
    };
    using Work = std::function<void(const std::shared_ptr<State> &state)>;

    CStoppableWorker() = default;
    // Stops with the default limit; a worker that hangs is left detached.
    ~CStoppableWorker();
    CStoppableWorker(const CStoppableWorker &) = delete;
    CStoppableWorker &operator=(const CStoppableWorker &) = delete;

    // Starts the work on a new thread (after stopping a previous one).
    // False when no thread could be started (the process at its thread
    // limit): the work never runs and IsRunning stays false.
    bool Start(Work work);
    // What a caller reports when Start fails.
    static constexpr char kNotStartedText[] =
        "A worker thread could not be started: the process is at its limit of threads.";
    void RequestStop();
    bool IsRunning() const;
    // Requests a stop and waits up to limit: true when the worker ended (it
    // is joined), false when it was left running detached.
    bool Stop(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

private:
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
