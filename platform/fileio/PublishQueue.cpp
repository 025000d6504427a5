/*
 * Hands work files from the caller's thread to one worker through a locked queue; the worker
 * starts with the first file and ends once Finish has closed the queue. It fills m_folders,
 * m_error and m_failed without the lock, so these may be read only after Finish has joined it.
 */
#include "PublishQueue.h"

#include <unistd.h>

namespace fileio {

PublishQueue::~PublishQueue() { Finish(); }

void PublishQueue::Place(const std::string &written, const std::string &finalPath, Placement placement)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items.push_back({written, finalPath, placement});
    // After a Finish the joined thread is no longer joinable, so a later Place opens the queue
    // again with a new worker.
    if (!m_worker.joinable()) {
        m_closing = false;
        m_worker = std::thread([this] { Work(); });
    }
    m_wake.notify_one();
}

void PublishQueue::Work()
{
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_items.empty() || m_closing; });
            // Closing alone does not end the loop: files still queued are placed first.
            if (m_items.empty())
                return;
            item = std::move(m_items.front());
            m_items.pop_front();
        }
        if (const int err = m_folders.Place(item.written, item.finalPath, item.placement)) {
            ::unlink(item.written.c_str());
            if (!m_error)
                m_error = err;
            m_failed.push_back(item.finalPath);
        }
    }
}

int PublishQueue::Finish()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_one();
    if (m_worker.joinable())
        m_worker.join();
    const int synced = m_folders.SyncAll();
    if (synced && !m_error)
        m_error = synced;
    const int error = m_error;
    m_error = 0;
    return error;
}

}  // namespace fileio
