// exit_host POINT OPERATION LOCATION-FILE [DEST]: a host whose other thread
// calls exit(0) while this thread is inside the library's work, as an
// interpreter does when its user quits.
//   OPERATION  transfer: every study row of the location into DEST (a C-MOVE
//              from a DICOM node, a copy from a disk folder);
//              find: the searches of levels 1 to 3;
//              test: the location test.
//   POINT      ms:N (N ms after the operation began), files:N (once DEST
//              holds N names), end (once the operation ended).
// A point the operation does not reach exits as it ends.  What the
// operation did, when it ended before the exit, goes to standard output:
// "done N" (rows transferred or found) or the test's final step.  The
// library is used once before the exit point can come, as by a host whose
// user has worked with it: an exit before its first use has nothing to stop.
#include <dirent.h>
#include <unistd.h>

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

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: exit_host ms:N|files:N|end transfer|find|test LOCATION-FILE [DEST]\n");
        return 2;
    }
    const std::string point = argv[1], operation = argv[2], dest = argc > 4 ? argv[4] : "";
    const bool byFiles = point.rfind("files:", 0) == 0, byTime = point.rfind("ms:", 0) == 0;
    const int at = byFiles || byTime ? std::atoi(point.c_str() + point.find(':') + 1) : 0;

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

    std::atomic<bool> ended{false};
    const auto began = std::chrono::steady_clock::now();
    std::thread exiter([&] {
        auto reached = [&] {
            if (byTime)
                return std::chrono::steady_clock::now() - began >= std::chrono::milliseconds(at);
            return byFiles && NamesIn(dest) >= at;
        };
        while (!ended && !reached())
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        std::exit(0);
    });

    std::string outcome;
    try {
        outcome = Run(operation, location, *selector, dest);
    } catch (CBrondiException *e) {
        std::fprintf(stderr, "%s\n", e->GetMessageText().GetString());
        e->Delete();
    }
    if (!outcome.empty())
        std::printf("%s\n", outcome.c_str());
    std::fflush(stdout);
    ended = true;
    // The exit is the other thread's: this one never ends the process.
    for (;;)
        ::pause();
}
