// The one registry of the library's running work, and what it does when the
// host process exits while some runs.
//
// The library's work (a DICOM operation, an FTP or HTTP transfer, a copy, a
// scan, a location test) may run on a thread of its own or on a host thread
// while another host thread calls exit().  exit() then destroys the static
// objects of the libraries that work is inside (DCMTK and its log4cplus,
// OpenSSL) under its feet.  So the first RunningWork installs an exit hook
// that runs before those libraries' own clean-up, and:
//   - turns ProcessExiting() true, which every stop check of the library
//     reads: each running work ends as at the user's Stop (publishing nothing)
//     within the about-a-second that a stop takes;
//   - waits for every running work to end, at most kExitWaitMs;
//   - a thread whose work ended so never returns into its caller (which may
//     go on into the libraries while they are destroyed): it waits there for
//     the process to end;
//   - when a work is still running after the limit, the process ends at once
//     with the host's own exit status (_exit after flushing stdio), rather
//     than run destructors under that work.
// The host's exit status is kept either way.
#pragma once

namespace threads {

// True once the process has begun to exit while the exit hook was installed.
bool ProcessExiting();

// Counts as running work from construction to destruction (on the thread
// that made it; nested ones count once each).  Made while the process
// exits, on any thread but the exiting one, it never returns: that thread
// waits for the process to end instead of touching libraries that go.
class RunningWork {
public:
    RunningWork();
    ~RunningWork();
    RunningWork(RunningWork &&other) noexcept : m_counted(other.m_counted) { other.m_counted = false; }
    RunningWork &operator=(RunningWork &&other) noexcept;
    RunningWork(const RunningWork &) = delete;
    RunningWork &operator=(const RunningWork &) = delete;

    // How long the exit hook waits for running work.
    static constexpr int kExitWaitMs = 1000;

private:
    void Release();
    bool m_counted = false;
};

}  // namespace threads
