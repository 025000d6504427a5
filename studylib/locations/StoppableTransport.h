// A DCMTK transport layer for one network of the DICOM client whose TCP
// connections give up as soon as a stop check turns true: every read, write
// and wait for data goes in slices of at most 100 ms and, once the check is
// true, fails and shuts its socket down.  DCMTK's own multiplexed wait of a
// C-MOVE polls the sockets itself; a StopWatcher covers it by shutting every
// socket of the layer down from another thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/ofstd/ofcond.h>

// True once the work should stop; called from the operation's thread and
// from its StopWatcher, so it must be safe to call from any thread.
using StopCheck = std::function<bool()>;

// The condition of a network wait that a stop ended.
extern const OFConditionConst QR_STOPPED;

// What a layer and its connections share; connections may outlive the layer.
class TransportStopState {
public:
    // graceMs: how long the check must have been true before the waits give
    // up, time for a polite end (a C-MOVE's C-CANCEL and its answer).
    explicit TransportStopState(StopCheck stop, int graceMs = 0) : m_stop(std::move(stop)), m_graceMs(graceMs) {}
    // True when the check says stop, for the grace time or longer.
    bool StopNow();
    // A connection gave up a wait for the stop.
    bool Stopped() const;
    void Register(int fd);
    void Unregister(int fd);
    // Shuts every registered socket down: each wait on them ends at once.
    void ShutdownAll();

private:
    StopCheck m_stop;
    int m_graceMs;
    mutable std::mutex m_lock;
    std::set<int> m_sockets;
    bool m_seen = false;
    std::chrono::steady_clock::time_point m_seenAt;
    bool m_stopped = false;
};

class StoppableTransportLayer : public DcmTransportLayer {
public:
    explicit StoppableTransportLayer(std::shared_ptr<TransportStopState> state) : m_state(std::move(state)) {}
    // Plain TCP only: the client never asks for a secure layer.
    DcmTransportConnection *createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override;

private:
    std::shared_ptr<TransportStopState> m_state;
};

// While it lives, a thread looks at the stop check every 50 ms and shuts the
// layer's sockets down once it is true.  When no thread can start, the
// connections' own slices still end every wait but DCMTK's multiplexed one.
class StopWatcher {
public:
    explicit StopWatcher(std::shared_ptr<TransportStopState> state);
    ~StopWatcher();
    StopWatcher(const StopWatcher &) = delete;
    StopWatcher &operator=(const StopWatcher &) = delete;

private:
    std::shared_ptr<TransportStopState> m_state;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};
