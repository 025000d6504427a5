// Which points of a fault walk (FaultWalk.h) run.  The normal build walks
// every point.  Under AddressSanitizer a point costs many times more (a kill
// point forks an instrumented process with all its shadow memory), so the
// walks that run longest there take a sample while a SampledWalks scope
// lives: the first and the last step, every kSampleEvery-th, and the first
// and last step of each kind the operation takes (write, sync, rename, link,
// ...), learnt from one run without faults in a child process (or once for
// the walks of one operation: SharedStepKinds).  The sample is
// the same on every run; what a sampled point meets (a failed check, a
// sanitizer report in the test or in a killed child) fails the test as in a
// full walk, and the normal build still stops at every point.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FileSteps.h"
#include "StepRecording.h"

namespace fileio::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kWalksSampledHere = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kWalksSampledHere = true;
#else
inline constexpr bool kWalksSampledHere = false;
#endif
#else
inline constexpr bool kWalksSampledHere = false;
#endif

// One point in so many, besides the ends and each kind's first and last.
inline constexpr long kSampleEvery = 8;

inline int &SampledWalkScopes()
{
    static int scopes = 0;
    return scopes;
}

// While one lives, the walks of this process sample their points under
// AddressSanitizer (nothing changes in other builds).
class SampledWalks {
public:
    SampledWalks() { ++SampledWalkScopes(); }
    ~SampledWalks() { --SampledWalkScopes(); }
    SampledWalks(const SampledWalks &) = delete;
    SampledWalks &operator=(const SampledWalks &) = delete;
};

inline bool WalksSampled() { return kWalksSampledHere && SampledWalkScopes() > 0; }

// The kinds of the steps op takes without a fault, in order, from a run in a
// child process (op's effects on this process stay in the child); empty
// when that run did not end normally.
inline std::vector<std::string> StepKindsOf(const std::function<void()> &prepare, const std::function<void()> &op)
{
    if (prepare)
        prepare();
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        Disarm();
        StartRecordingSteps();
        try {
            op();
        } catch (...) {
        }
        std::string text;
        for (const RecordedStep &step : StopRecordingSteps())
            text += step.kind + "\n";
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(pipeFds[1], text.data() + done, text.size() - done);
            if (n <= 0)
                ::_exit(1);
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    ::close(pipeFds[0]);
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    std::vector<std::string> kinds;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        kinds.push_back(text.substr(start, end - start));
    return kinds;
}

// The kinds of the steps op takes without a fault, recorded in this process:
// for an op whose walks run it here anyway (a failure walk does), where a
// child process (StepKindsOf) costs a fork of the whole test.
inline std::vector<std::string> StepKindsHere(const std::function<void()> &prepare, const std::function<void()> &op)
{
    if (prepare)
        prepare();
    Disarm();
    StartRecordingSteps();
    try {
        op();
    } catch (...) {
        StopRecordingSteps();
        throw;
    }
    std::vector<std::string> kinds;
    for (const RecordedStep &step : StopRecordingSteps())
        kinds.push_back(step.kind);
    return kinds;
}

// While one lives, the walks of this process walk one operation on one
// fixture (the same steps without a fault, whatever fault each walk then
// sets): the kinds are learnt once, by LearnHere or by the first walk, and
// every walk takes its sample from them, instead of each learning them again
// in a child process.  Under AddressSanitizer a fork of the test costs more
// than most points it checks.
class SharedStepKinds {
public:
    SharedStepKinds() : m_outer(Innermost()) { Innermost() = this; }
    ~SharedStepKinds() { Innermost() = m_outer; }
    SharedStepKinds(const SharedStepKinds &) = delete;
    SharedStepKinds &operator=(const SharedStepKinds &) = delete;

    // Learns them from one run of op in this process (StepKindsHere) when
    // the walks take a sample; nothing otherwise.
    void LearnHere(const std::function<void()> &prepare, const std::function<void()> &op)
    {
        if (WalksSampled())
            Keep(StepKindsHere(prepare, op));
    }

    // The kinds of the innermost scope's operation, learnt by learn when not
    // yet known.
    static std::vector<std::string> Of(const std::function<std::vector<std::string>()> &learn)
    {
        SharedStepKinds *shared = Innermost();
        if (!shared)
            return learn();
        if (!shared->m_known)
            shared->Keep(learn());
        return shared->m_kinds;
    }

private:
    static SharedStepKinds *&Innermost()
    {
        static SharedStepKinds *innermost = nullptr;
        return innermost;
    }
    void Keep(std::vector<std::string> kinds)
    {
        m_kinds = std::move(kinds);
        m_known = true;
    }

    SharedStepKinds *m_outer;
    std::vector<std::string> m_kinds;
    bool m_known = false;
};

// The sample of a walk whose steps have these kinds; offset (below
// kSampleEvery) picks which of every kSampleEvery points, so that an
// operation's walks (each error, the kills) stop at different ones.
inline std::vector<long> SamplePoints(const std::vector<std::string> &kinds, long offset)
{
    const long total = static_cast<long>(kinds.size());
    std::set<long> points;
    std::map<std::string, std::pair<long, long>> kindEnds;
    for (long n = 1; n <= total; ++n) {
        if (n == 1 || n == total || n % kSampleEvery == offset % kSampleEvery)
            points.insert(n);
        const auto [it, first] = kindEnds.try_emplace(kinds[static_cast<size_t>(n - 1)], n, n);
        it->second.second = n;
    }
    for (const auto &[kind, ends] : kindEnds) {
        points.insert(ends.first);
        points.insert(ends.second);
    }
    return {points.begin(), points.end()};
}

// The points a walk stops at, in order: next(0) first, then next(n) after
// n.  Past the sample (or without one) every point follows, until the walk
// finds the run that completes.
class WalkPoints {
public:
    WalkPoints(const std::function<void()> &prepare, const std::function<void()> &op, long offset)
    {
        if (WalksSampled()) {
            const std::vector<std::string> kinds =
                SharedStepKinds::Of([&] { return StepKindsOf(prepare, op); });
            if (!kinds.empty())
                m_sample = SamplePoints(kinds, offset);
        }
    }
    long next(long n) const
    {
        const auto it = std::upper_bound(m_sample.begin(), m_sample.end(), n);
        return it == m_sample.end() ? n + 1 : *it;
    }

private:
    std::vector<long> m_sample;  // empty: every point
};

}  // namespace fileio::testing
