#include "RunningWork.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <openssl/crypto.h>

namespace threads {
namespace {

// Made once and never destroyed: work that ends while the process exits
// still finds it.
struct Registry {
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    std::atomic<bool> exiting{false};
    std::thread::id exitingThread;
};

Registry &TheRegistry()
{
    static Registry *registry = new Registry;
    return *registry;
}

// The running works this thread made and has not ended.
thread_local int t_depth = 0;

// A thread that must not go back into its caller while the process exits.
[[noreturn]] void WaitForTheEnd()
{
    for (;;)
        ::pause();
}

bool OnExitingThread(const Registry &r) { return r.exitingThread == std::this_thread::get_id(); }

// The exit hook (on_exit hands it exit()'s status).
void StopRunningWork(int status, void *)
{
    Registry &r = TheRegistry();
    std::unique_lock<std::mutex> guard(r.lock);
    r.exitingThread = std::this_thread::get_id();
    r.exiting = true;
    // Work this thread is inside (exit called from within it) never ends.
    const int own = t_depth;
    const bool ended = r.changed.wait_for(guard, std::chrono::milliseconds(RunningWork::kExitWaitMs),
                                          [&] { return r.running <= own; });
    guard.unlock();
    if (ended)
        return;
    // A work still inside a library would meet its static objects destroyed.
    std::fflush(nullptr);
    ::_exit(status);
}

void InstallOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Exit handlers run last registered first.  The DICOM libraries'
        // static objects were made (and their destructors registered) when
        // they were loaded, before any work; OpenSSL (under libcurl and the
        // study file cipher) registers its clean-up when first used, so it
        // is used now, before the hook goes in.
        OPENSSL_init_crypto(0, nullptr);
        // on_exit keeps no note of the object the hook lives in: a host that
        // unloads the library must not leave it a dangling hook.
        Dl_info self;
        if (::dladdr(reinterpret_cast<const void *>(&StopRunningWork), &self) && self.dli_fname)
            ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        ::on_exit(StopRunningWork, nullptr);
    });
}

}  // namespace

bool ProcessExiting() { return TheRegistry().exiting.load(std::memory_order_acquire); }

RunningWork::RunningWork()
{
    InstallOnce();
    Registry &r = TheRegistry();
    // Told and counted under one hold of the lock that the exit hook holds
    // while it turns ProcessExiting true and counts the running work: a work
    // that looked before the hook and counted itself after it would run
    // into the libraries while exit destroys them.
    std::unique_lock<std::mutex> guard(r.lock);
    if (t_depth == 0 && r.exiting && !OnExitingThread(r)) {
        guard.unlock();
        WaitForTheEnd();
    }
    ++r.running;
    ++t_depth;
    m_counted = true;
}

RunningWork::~RunningWork() { Release(); }

RunningWork &RunningWork::operator=(RunningWork &&other) noexcept
{
    if (this != &other) {
        Release();
        m_counted = other.m_counted;
        other.m_counted = false;
    }
    return *this;
}

void RunningWork::Release()
{
    if (!m_counted)
        return;
    m_counted = false;
    Registry &r = TheRegistry();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        --r.running;
        --t_depth;
        r.changed.notify_all();
    }
    if (t_depth == 0 && r.exiting && !OnExitingThread(r))
        WaitForTheEnd();
}

}  // namespace threads
