// Files published off the caller's thread: a receiver that must answer its
// peer at once hands each finished work file over and goes on, while one
// worker syncs each file's bytes and gives it its name, in the order handed
// over; Finish then waits for the last and syncs each folder once.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PublishWritten.h"

namespace fileio {

class PublishQueue {
public:
    PublishQueue() = default;
    // Finishes what was handed over (its result is then lost: call Finish).
    ~PublishQueue();
    PublishQueue(const PublishQueue &) = delete;
    PublishQueue &operator=(const PublishQueue &) = delete;

    // Hands written over to take finalPath's name (PlaceWrittenFile); returns
    // at once.  Each written must be a name no later file of the queue uses.
    void Place(const std::string &written, const std::string &finalPath, Placement placement = Placement::Replace);
    // Waits until every file handed over is placed, then syncs each folder
    // one took a name in, once.  0, or the errno of the first failure; a
    // file that could not be placed has its work file removed and its final
    // name listed in FailedNames.
    int Finish();
    const std::vector<std::string> &FailedNames() const { return m_failed; }

private:
    struct Item {
        std::string written, finalPath;
        Placement placement;
    };
    void Work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_items;
    bool m_closing = false;
    std::thread m_worker;
    // The worker's alone until it is joined.
    PublishedFolders m_folders;
    int m_error = 0;
    std::vector<std::string> m_failed;
};

}  // namespace fileio
