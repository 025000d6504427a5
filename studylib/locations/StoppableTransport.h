// A DCMTK transport layer for one network of the DICOM client whose TCP
// connections give up as soon as a stop check turns true: every read, write
// and wait for data goes in slices of at most 100 ms and, once the check is
// true, fails and shuts its socket down.  A signal ends no wait early: each
// goes on with the time left by the monotonic clock.  The C-MOVE's wait on
// several sockets at once is the move's own (QRMove.cpp), not DCMTK's.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/ofstd/ofcond.h>

// True once the work should stop; asked on the operation's thread while
// another thread may ask for the stop, so it must be safe to call from any
// thread.
using StopCheck = std::function<bool()>;

// check, or the process's exit (threads::ProcessExiting): the exit hook
// stops the library's running work as a stop does.
StopCheck OrProcessExit(StopCheck check);

// The condition of a network wait that a stop ended.
extern const OFConditionConst QR_STOPPED;

// What a layer and its connections share; connections may outlive the layer.
class TransportStopState {
public:
    // graceMs: how long the check must have been true before the waits give
    // up, time for a polite end (a C-MOVE's C-CANCEL and its answer).
    explicit TransportStopState(StopCheck stop, int graceMs = 0) : m_stop(std::move(stop)), m_graceMs(graceMs) {}
    // True when the check says stop, for the grace time or longer; at
    // once when the process exits, which leaves no time for politeness.
    bool StopNow();

private:
    StopCheck m_stop;
    int m_graceMs;
    std::mutex m_lock;
    bool m_seen = false;
    std::chrono::steady_clock::time_point m_seenAt;
};

// ASC_requestAssociation.  DCMTK waits for the TCP connect itself and, when
// a signal ends that wait, waits again from the whole time-out: a host whose
// signals come more often kept it waiting for the system's own connect limit
// (minutes).  It runs on a thread of its own that takes no signal; the
// association's later waits are this layer's.
OFCondition RequestAssociation(T_ASC_Network *network, T_ASC_Parameters *params, T_ASC_Association **association);

// The socket of a connection this layer made; -1 for any other.
int ConnectionSocket(DcmTransportConnection *connection);

class StoppableTransportLayer : public DcmTransportLayer {
public:
    explicit StoppableTransportLayer(std::shared_ptr<TransportStopState> state) : m_state(std::move(state)) {}
    // Plain TCP only: the client never asks for a secure layer.
    DcmTransportConnection *createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override;

private:
    std::shared_ptr<TransportStopState> m_state;
};
