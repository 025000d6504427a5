#include "StoppableWorker.h"

#include <optional>

#include "RunningWork.h"
#include "StartThread.h"

CStoppableWorker::~CStoppableWorker() { Stop(); }

bool CStoppableWorker::Start(Work work)
{
    Stop();
    auto state = std::make_shared<State>();
    std::optional<std::thread> thread = threads::StartThread([state, work = std::move(work)]() {
        // Running work until its end is told: the process's exit stops it
        // and waits for it, and then the thread goes no further.
        threads::RunningWork running;
        try {
            work(state);
        } catch (...) {
            // A worker reports its own failures; nothing may leave the thread.
        }
        std::lock_guard<std::mutex> guard(state->lock);
        state->finished = true;
        state->finishedChanged.notify_all();
    });
    if (!thread)
        return false;
    m_state = state;
    m_thread = std::move(*thread);
    return true;
}

void CStoppableWorker::RequestStop()
{
    if (m_state)
        m_state->stopRequested = true;
}

bool CStoppableWorker::IsRunning() const
{
    if (!m_state)
        return false;
    std::lock_guard<std::mutex> guard(m_state->lock);
    return !m_state->finished;
}

bool CStoppableWorker::Stop(std::chrono::milliseconds limit)
{
    if (!m_thread.joinable())
        return true;
    RequestStop();
    bool ended;
    {
        std::unique_lock<std::mutex> wait(m_state->lock);
        ended = m_state->finishedChanged.wait_for(wait, limit, [&] { return m_state->finished; });
    }
    if (ended)
        m_thread.join();
    else
        m_thread.detach();  // it holds its own reference to the state
    m_state.reset();
    return ended;
}
