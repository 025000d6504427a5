// What a disk means by an EIO to a removal or rename (BusyRetry.h), learnt
// per disk and process from the answers themselves: no probe can learn it,
// for a file this computer holds open is held by its client alone (kio-fuse
// reads a file into a copy of its own), never by the share.
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "BusyRetry.h"
#include "FolderDisk.h"
#include "PublishWritten.h"

namespace fileio {

namespace {

struct Learnt {
    bool passed = false;  // an EIO went at a later try: it meant "in use"
    int lasted = 0;       // EIOs that outlasted the span
};

std::mutex g_lock;
std::map<dev_t, Learnt> g_learnt;

// Twice an EIO that lasted 3 s, and never one that passed: a failing disk.
constexpr int kLastedBeforeFinal = 2;

bool DeviceOf(const std::string &path, dev_t *device)
{
    struct stat st;
    if (::stat(FolderPart(path).c_str(), &st) != 0)
        return false;
    *device = st.st_dev;
    return true;
}

}  // namespace

bool EioMayMeanInUse(const std::string &path)
{
    dev_t device;
    if (!MayBeSharedDisk(DiskOfFolder(FolderPart(path))) || !DeviceOf(path, &device))
        return false;
    std::lock_guard<std::mutex> hold(g_lock);
    const Learnt &learnt = g_learnt[device];
    return learnt.passed || learnt.lasted < kLastedBeforeFinal;
}

void LearnEioAnswer(const std::string &path, bool passed)
{
    dev_t device;
    if (!DeviceOf(path, &device))
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    Learnt &learnt = g_learnt[device];
    if (passed)
        learnt.passed = true;
    else
        ++learnt.lasted;
}

namespace testing {
void ForgetEioAnswers()
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_learnt.clear();
}
}  // namespace testing

}  // namespace fileio
