// exit_host [--one-cpu] POINT OPERATION LOCATION-FILE [DEST]: a host whose
// other thread calls exit(0) while this thread is inside the library's work,
// as an interpreter does when its user quits.
//   --one-cpu  the host and every thread it starts run on one CPU, where the
//              exiting thread and the work take turns.
//   OPERATION  transfer: every study row of the location into DEST (a C-MOVE
//              from a DICOM node, a copy from a disk folder);
//              find: the searches of levels 1 to 3;
//              test: the location test.
//   POINT      ms:N or us:N (N milliseconds or microseconds after the
//              operation began), files:N (once DEST holds N names), end
//              (once the operation ended).
// A point the operation does not reach exits as it ends.  What the
// operation did, when it ended before the exit, goes to standard output:
// "done N" (rows transferred or found) or the test's final step; how long it
// took goes to standard error ("took N us"), for points spread over it.  The
// library is used once before the exit point can come, as by a host whose
// user has worked with it: an exit before its first use has nothing to stop.
//
// Exit handlers run last registered first, so one registered after the
// library's exit hook (a static built for the first time by the work) runs
// before the hook has stopped the work, and destroys what the work may still
// read.  Every one registered once the hook is in is told on standard error
// as the operation ends: "exit handler after the hook: FUNCTION for OBJECT"
// (a name, or a module and offset for nm -C or addr2line -Cf).
#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BrondiException.h"
#include "Location.h"
#include "Selector.h"

namespace {

// The exit handlers registered once an on_exit handler (the library's exit
// hook, the only one) is in.
struct LateHandler {
    void *function;
    void *object;
};
constexpr int kLateKept = 16;
LateHandler g_late[kLateKept];
std::atomic<int> g_lateCount{0};
std::atomic<bool> g_hookIn{false};

using CxaAtexit = int (*)(void (*)(void *), void *, void *);
using OnExit = int (*)(void (*)(int, void *), void *);

template <typename F>
F Next(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// "module+0xOFFSET" or the symbol's name.
std::string Where(void *address)
{
    Dl_info info{};
    if (!address || !::dladdr(address, &info))
        return address ? "unknown code" : "nothing";
    if (info.dli_sname) {
        int status = 0;
        char *plain = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        std::string name = status == 0 && plain ? plain : info.dli_sname;
        std::free(plain);
        return name;
    }
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%zx",
                  static_cast<size_t>(static_cast<char *>(address) - static_cast<char *>(info.dli_fbase)));
    return std::string(info.dli_fname ? info.dli_fname : "?") + offset;
}

void TellLateHandlers()
{
    const int count = std::min(g_lateCount.load(), kLateKept);
    for (int i = 0; i < count; ++i)
        std::fprintf(stderr, "exit handler after the hook: %s for %s\n", Where(g_late[i].function).c_str(),
                     Where(g_late[i].object).c_str());
}

// The host's CPUs narrowed to the first: the threads started later inherit it.
bool HoldToOneCpu()
{
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            return ::sched_setaffinity(0, sizeof one, &one) == 0;
        }
    }
    return false;
}

int NamesIn(const std::string &folder)
{
    int count = 0;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *entry = ::readdir(dir))
            count += entry->d_name[0] != '.' || (entry->d_name[1] && entry->d_name[1] != '.') ? 1 : 0;
        ::closedir(dir);
    }
    return count;
}

std::vector<CMatch> Rows(CSelector &selector, int level)
{
    std::vector<CMatch> keys{selector.CreateMatch()}, rows;
    selector.Search(1, keys, rows);
    for (int l = 2; l <= level; ++l) {
        keys.swap(rows);
        rows.clear();
        selector.Search(l, keys, rows);
    }
    return rows;
}

// The operation's outcome line, or "" when it failed.
std::string Run(const std::string &operation, const CLocation &location, CSelector &selector, const std::string &dest)
{
    if (operation == "transfer") {
        std::vector<CMatch> rows = Rows(selector, 1);
        selector.Transfer(rows, dest.c_str());
        return "done " + std::to_string(rows.size());
    }
    if (operation == "find") {
        return "done " + std::to_string(Rows(selector, 3).size());
    }
    CSelector test(location, true);
    test.TestLocation();
    return test.m_OperationStatus.GetStatusText().GetString();
}

}  // namespace

// Every registration of an exit handler, the libraries' and this program's
// own, passes here (the program's definitions come before the C library's).
extern "C" int __cxa_atexit(void (*function)(void *), void *object, void *dso) noexcept
{
    static const CxaAtexit next = Next<CxaAtexit>("__cxa_atexit");
    if (g_hookIn.load()) {
        const int at = g_lateCount.fetch_add(1);
        if (at < kLateKept)
            g_late[at] = {reinterpret_cast<void *>(function), object};
    }
    return next(function, object, dso);
}

extern "C" int on_exit(void (*function)(int, void *), void *argument) noexcept
{
    static const OnExit next = Next<OnExit>("on_exit");
    const int result = next(function, argument);
    g_hookIn = true;
    return result;
}

int main(int argc, char **argv)
{
    const bool oneCpu = argc > 1 && std::string(argv[1]) == "--one-cpu";
    argc -= oneCpu ? 1 : 0;
    argv += oneCpu ? 1 : 0;
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: exit_host [--one-cpu] ms:N|us:N|files:N|end transfer|find|test LOCATION-FILE [DEST]\n");
        return 2;
    }
    if (oneCpu && !HoldToOneCpu()) {
        std::perror("exit_host: sched_setaffinity");
        return 2;
    }
    const std::string point = argv[1], operation = argv[2], dest = argc > 4 ? argv[4] : "";
    const bool byFiles = point.rfind("files:", 0) == 0, byMs = point.rfind("ms:", 0) == 0,
               byUs = point.rfind("us:", 0) == 0;
    const long at = byFiles || byMs || byUs ? std::atol(point.c_str() + point.find(':') + 1) : 0;
    const auto delay = std::chrono::microseconds(byMs ? at * 1000 : at);

    CLocation location;
    CSelector *selector = nullptr;
    try {
        if (!location.Read(argv[3])) {
            std::fprintf(stderr, "exit_host: %s is not a location file\n", argv[3]);
            return 2;
        }
        selector = new CSelector(location, false);  // never freed: the process ends around it
    } catch (CBrondiException *e) {
        std::fprintf(stderr, "exit_host: %s\n", e->GetMessageText().GetString());
        return 2;
    }

    constexpr auto kStep = std::chrono::microseconds(500);
    std::atomic<bool> ended{false};
    const auto began = std::chrono::steady_clock::now();
    std::thread exiter([&] {
        const auto when = began + delay;
        const bool byTime = byMs || byUs;
        auto reached = [&] {
            if (byTime)
                return std::chrono::steady_clock::now() >= when;
            return byFiles && NamesIn(dest) >= at;
        };
        // A time is slept to, the last step exactly: a poll would round it
        // up to its step.
        while (!ended && !reached()) {
            if (byTime)
                std::this_thread::sleep_until(std::min(when, std::chrono::steady_clock::now() + kStep));
            else
                std::this_thread::sleep_for(kStep);
        }
        std::exit(0);
    });

    std::string outcome;
    try {
        outcome = Run(operation, location, *selector, dest);
    } catch (CBrondiException *e) {
        std::fprintf(stderr, "%s\n", e->GetMessageText().GetString());
        e->Delete();
    }
    const auto took = std::chrono::steady_clock::now() - began;
    if (!outcome.empty())
        std::printf("%s\n", outcome.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "took %lld us\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    TellLateHandlers();
    ended = true;
    // The exit is the other thread's: this one never ends the process.
    for (;;)
        ::pause();
}
