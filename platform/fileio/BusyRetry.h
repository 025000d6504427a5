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
//   be removed for that moment (ENOTEMPTY);
// - kio-fuse passes the share's refusal to remove or rename a file another
//   computer holds open on as EIO, where smbnetfs and gvfs say EBUSY.  An
//   EIO means that only on a disk another computer can reach (a FUSE or
//   network mount), and is learnt there from the disk: a removal that
//   answered EIO and went at a later try shows that the disk says "in use"
//   that way; a disk where EIO never passed so, and lasted out the span
//   twice, is failing, and an EIO there is final (InUseAnswers).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>

namespace fileio {

// step() returns 0 or an errno; it is tried again while transient(errno)
// says so, for up to span, with short pauses that grow.
template <class Step, class Transient>
int RetriedWhileJudged(std::chrono::milliseconds span, const Step &step, const Transient &transient)
{
    const auto end = std::chrono::steady_clock::now() + span;
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        const int err = step();
        if (!transient(err) || std::chrono::steady_clock::now() >= end)
            return err;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

// step() tried again while it answers transient.
template <class Step>
int RetriedWhile(int transient, std::chrono::milliseconds span, const Step &step)
{
    return RetriedWhileJudged(span, step, [transient](int err) { return err == transient; });
}

// step() tried again while it answers any of transients.
template <class Step>
int RetriedWhileAnyOf(std::initializer_list<int> transients, std::chrono::milliseconds span, const Step &step)
{
    return RetriedWhileJudged(span, step, [transients](int err) {
        return std::find(transients.begin(), transients.end(), err) != transients.end();
    });
}

// Whether an EIO from a removal or rename of the file at path may mean that
// another computer holds it open: false on a local disk, and on one that
// has shown EIO to be a failure (above).
bool EioMayMeanInUse(const std::string &path);
// Learns from a step on path that answered EIO (on a disk where that may
// mean "in use"): passed tells whether a later try went through.
void LearnEioAnswer(const std::string &path, bool passed);

namespace testing {
// Forgets what every disk's EIO answers taught.
void ForgetEioAnswers();
}  // namespace testing

// A rename or removal of path, while another computer holds the file open:
// tried again for up to 3 s while the disk answers EBUSY, or EIO where that
// may mean the same (EioMayMeanInUse).  A removal's ENOENT after an EIO
// counts as passed (the client lost the server's answer).
template <class Step>
int RetriedWhileBusy(const std::string &path, const Step &step)
{
    bool eioSeen = false, eioInUse = false;
    const int err = RetriedWhileJudged(std::chrono::seconds(3), step, [&](int answer) {
        if (answer == EIO && !eioSeen) {
            eioSeen = true;
            eioInUse = EioMayMeanInUse(path);
        }
        return answer == EBUSY || (answer == EIO && eioInUse);
    });
    if (eioInUse && (err == 0 || err == ENOENT || err == EIO))
        LearnEioAnswer(path, err != EIO);
    return err;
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
    return RetriedWhileBusy(path, [&] { return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno; });
}

}  // namespace fileio
