// On a Windows share a file another computer holds open (a scan there
// reading a header, a saver or a lock's owner file) can be neither renamed
// nor removed (EBUSY) until that computer lets go, which a reader does within
// moments: such a step is tried again for a while before it fails.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace fileio {

// step() returns 0 or an errno; it is tried again while it answers EBUSY,
// for up to 3 s, with short pauses that grow.
template <class Step>
int RetriedWhileBusy(const Step &step)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        const int err = step();
        if (err != EBUSY || std::chrono::steady_clock::now() >= end)
            return err;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

}  // namespace fileio
