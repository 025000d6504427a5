// What a fetch that failed, was stopped or was killed part way may leave in
// its destination: no study that lists with fewer images than it has, and
// no work file that outlives the next listing.  Shared by the fetch tests of
// every location kind: a small disk that fills part way (SmallFileSystem.h),
// a listing as the user's next look at the folder would give it, and
// locprobe killed while it fetches.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FileSteps.h"
#include "LocprobeRun.h"
#include "SmallFileSystem.h"

extern char **environ;

// One study as a disk-folder location lists it: its locprobe line, the
// number of images ("Imgs", "N" or "N/slots") and of files ("File").
struct ListedStudy {
    std::string line, images, files;
};

// The studies a disk-folder location lists in folder: what a user's next
// look at it shows (the listing also clears dead writers' work files).
// scratch: a folder for the location file.  A failed listing is a failure
// of the test, never an empty list.
inline std::vector<ListedStudy> ListStudies(const std::string &folder, const std::string &scratch,
                                            std::string *failure = nullptr)
{
    const std::string location = scratch + "/listing.loc";
    WriteDiskLocation(location, folder);
    const LocprobeResult r = RunLocprobe(location, {"search"});
    ::unlink(location.c_str());
    std::vector<ListedStudy> studies;
    if (r.exitCode != 0) {
        if (failure)
            *failure = "locprobe search failed (" + std::to_string(r.exitCode) + "): " + r.all;
        return studies;
    }
    for (const std::string &line : r.lines)
        studies.push_back({line, JsonField(line, "Imgs"), JsonField(line, "File")});
    return studies;
}

// The library's work files (temporaries and journals) in folder.
inline std::vector<std::string> WorkFilesIn(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *entry = ::readdir(dir))
            if (fileio::IsWritersWorkFile(entry->d_name))
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

// How a locprobe run that was to be killed ended.
struct KilledRun {
    bool killed = false;  // it was killed while still running
    int exitCode = -1;    // otherwise, how it exited
};

// Runs locprobe on locationFile with args and kills it (SIGKILL) as soon as
// ready() holds (asked every few milliseconds: a state of the destination,
// e.g. some of its files arrived), or lets it end on its own; gives up
// after timeoutMs and kills it then too.
inline KilledRun RunLocprobeKilledWhen(const std::string &locationFile, const std::vector<std::string> &args,
                                       const std::function<bool()> &ready, int timeoutMs = 120000)
{
    std::vector<std::string> argv = {"locprobe", locationFile};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> raw;
    for (std::string &a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, LOCPROBE_PATH, &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    KilledRun run;
    if (spawned != 0)
        return run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return run;
        }
        if (ready() || std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            run.killed = WIFSIGNALED(status);
            if (!run.killed)
                run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
