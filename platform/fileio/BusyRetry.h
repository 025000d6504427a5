// Steps on a network disk that fail for a moment because of another
// computer, and are tried again for a while before they fail:
// - on a Windows share a file another computer holds open (a scan there
//   reading a header, a saver or a lock's owner file) can be neither renamed
//   nor removed (EBUSY) until that computer lets go, which a reader does
//   within moments;
// - a share's client may answer a folder's listing with an I/O error (EIO)
//   while other computers change the folder fast (smbnetfs does, under load,
//   for a few seconds); a reader lists it again before it reports the error;
// - a file removed while another computer holds it open stays listed until
//   that computer lets go (its removal pending), so that its folder cannot
//   be removed for that moment (ENOTEMPTY).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>

namespace fileio {

// step() returns 0 or an errno; it is tried again while it answers
// transient, for up to span, with short pauses that grow.
template <class Step>
int RetriedWhile(int transient, std::chrono::milliseconds span, const Step &step)
{
    const auto end = std::chrono::steady_clock::now() + span;
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        const int err = step();
        if (err != transient || std::chrono::steady_clock::now() >= end)
            return err;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

// step() tried again while it answers any of transients, as RetriedWhile.
template <class Step>
int RetriedWhileAnyOf(std::initializer_list<int> transients, std::chrono::milliseconds span, const Step &step)
{
    const auto end = std::chrono::steady_clock::now() + span;
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        const int err = step();
        if (std::find(transients.begin(), transients.end(), err) == transients.end()
            || std::chrono::steady_clock::now() >= end)
            return err;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

// A rename or removal, while another computer holds the file open.
template <class Step>
int RetriedWhileBusy(const Step &step)
{
    return RetriedWhile(EBUSY, std::chrono::seconds(3), step);
}

// A folder's listing, while the share's client answers it with EIO.
template <class Step>
int RetriedWhileUnreadable(const Step &step)
{
    return RetriedWhile(EIO, std::chrono::seconds(10), step);
}

// Removes the file at path (a plain call, outside the file steps), tried
// again while the share holds it busy: 0 when it is gone, or the errno.
inline int RemoveRetriedWhileBusy(const std::string &path)
{
    return RetriedWhileBusy([&] { return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno; });
}

}  // namespace fileio
