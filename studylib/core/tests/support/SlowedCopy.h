// A copy whose names are given slowly, as over a slow link, so that its
// journal stands past a short lease, while another station (StationB.h)
// scans the folder every little while: the writer's lease tests on every
// disk, and the two-station test on every pairing of share clients.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "FileSteps.h"
#include "StationB.h"
#include "StationScans.h"
#include "StudyOperations.h"
#include "WriterNames.h"

namespace slowed_copy {

// One station's copy of the study of saver into f, A's: each of its names
// held nameDelay; it tells on tell before each name (a byte) and ends with
// "copied" or "failed: " and the reason on result, then how many
// milliseconds passed from its first name to its end.  With renewable false
// a seam refuses its journal's renewals.
[[noreturn]] inline void SlowedCopy(const std::string &saver, const std::string &f, int tell, int result,
                                    bool renewable, std::chrono::milliseconds nameDelay)
{
    namespace fs = std::filesystem;
    ::signal(SIGPIPE, SIG_IGN);
    fileio::testing::SetRenewalsRefused(!renewable);
    auto first = std::make_shared<std::chrono::steady_clock::time_point>();
    // (A share without a no-replace rename tries it, then renames over its
    // claim: one name, held once.)
    auto named = std::make_shared<std::set<std::string>>();
    fileio::testing::RunBeforeEachStep(
        [f, tell, first, named, nameDelay](const char *kind, const char *, const char *to) {
            if (std::string(kind) != "rename" || !to || fs::path(to).parent_path() != fs::path(f)
                || fileio::IsWritersWorkFile(fs::path(to).filename().string()) || !named->insert(to).second)
                return;
            if (*first == std::chrono::steady_clock::time_point())
                *first = std::chrono::steady_clock::now();
            const char name = 'n';
            [[maybe_unused]] const ssize_t told = ::write(tell, &name, 1);
            std::this_thread::sleep_for(nameDelay);
        });
    std::string text;
    try {
        const std::string failure = StudyOperationFailure(StudyOperation::Copy, saver, f);
        text = failure.empty() ? "copied" : "failed: " + failure;
    } catch (...) {
        text = "failed: thrown";
    }
    const long naming = *first == std::chrono::steady_clock::time_point()
                            ? -1
                            : static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - *first)
                                                    .count());
    text += "\n" + std::to_string(naming);
    ::_exit(::write(result, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 5);
}

// Reads fd to its end.
inline std::string ReadAll(int fd)
{
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

inline int Reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Starts A's slowed copy into f (SlowedCopy): its process, with the ends A
// tells its names and its outcome on; -1 when it cannot start.
inline pid_t Start(const std::string &saver, const std::string &f, bool renewable,
                   std::chrono::milliseconds nameDelay, int *told, int *result)
{
    int names[2], said[2];
    if (::pipe2(names, O_CLOEXEC) != 0)
        return -1;
    if (::pipe2(said, O_CLOEXEC) != 0) {
        ::close(names[0]);
        ::close(names[1]);
        return -1;
    }
    const pid_t a = ::fork();
    if (a == 0) {
        ::close(names[0]);
        ::close(said[0]);
        SlowedCopy(saver, f, names[1], said[1], renewable, nameDelay);
    }
    ::close(names[1]);
    ::close(said[1]);
    *told = names[0];
    *result = said[0];
    return a;
}

// What became of a slowed copy while station B scanned.
struct Outcome {
    std::string said;        // A's "copied", or "failed: " and why
    long naming = -1;        // ms from A's first name to its end
    std::string part = "-";  // a scan of B's that wholeOrNone refused
    std::string last;        // B's scan once A had ended
    long scans = 0;
};

// A's slowed copy of saver into f (fB as station B sees it) while B scans
// fB every scanEvery milliseconds until A has ended, and once more.
inline Outcome WhileScanned(const std::string &saver, const std::string &f, const std::string &fB, bool renewable,
                            std::chrono::milliseconds nameDelay, int scanEvery,
                            const std::function<bool(const std::string &)> &wholeOrNone)
{
    Outcome outcome;
    int told = -1, result = -1;
    const pid_t a = Start(saver, f, renewable, nameDelay, &told, &result);
    if (a < 0) {
        ADD_FAILURE() << "A did not start";
        return outcome;
    }
    // B scans until A's end closes the pipe A tells its names on.
    const std::string onB = station_b::OnStationB([&] {
        long scans = 0;
        std::string part = "-";
        for (;;) {
            // The names A tells are read until the next scan is due.
            const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(scanEvery);
            bool last = false;
            for (auto now = std::chrono::steady_clock::now(); !last && now < due;
                 now = std::chrono::steady_clock::now()) {
                struct pollfd end {told, POLLIN, 0};
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
                char names[64];
                if (::poll(&end, 1, static_cast<int>(left.count()) + 1) > 0)
                    last = ::read(told, names, sizeof names) == 0;
            }
            const std::string seen = station_scans::ScanText(fB);
            ++scans;
            if (part == "-" && !wholeOrNone(seen))
                part = seen;
            if (last)
                return std::to_string(scans) + "\n" + part + "\n" + seen;
        }
    });
    ::close(told);
    const std::string said = ReadAll(result);
    ::close(result);
    const int status = Reap(a);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "A: wait status " << status;
    const std::size_t cut = said.find('\n');
    outcome.said = said.substr(0, cut);
    if (cut != std::string::npos)
        outcome.naming = std::atol(said.c_str() + cut + 1);
    const std::size_t first = onB.find('\n'), second = onB.find('\n', first + 1);
    if (second == std::string::npos) {
        ADD_FAILURE() << "B said " << onB;
        return outcome;
    }
    outcome.scans = std::atol(onB.c_str());
    outcome.part = onB.substr(first + 1, second - first - 1);
    outcome.last = onB.substr(second + 1);
    return outcome;
}

}  // namespace slowed_copy
