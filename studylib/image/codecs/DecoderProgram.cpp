#include "DecoderProgram.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <vector>

#include "Deadline.h"
#include "DecoderProtocol.h"
#include "RunningWork.h"
#include "process.h"
#include "spawn_child.h"

namespace decoder_program {
namespace {

constexpr const char *kProgramName = "qtx_frame_decoder";
// How often a wait looks whether the host is exiting.
constexpr int kExitCheckMs = 100;
// How long a program whose socket was closed, or that closed its own, is
// given to end by itself before it is killed; how long its end may take then.
constexpr int kGraceMs = 1000;
constexpr int kEndWaitMs = 5000;

// The program beside the module holding this code (libQTXInterface.so);
// a program linked with the library statically (the tests) uses the one
// built with it.
std::string ProgramPath()
{
    const std::string beside = proc::program_beside_module(reinterpret_cast<const void *>(&ProgramPath), kProgramName);
    if (!beside.empty())
        return beside;
#ifdef CORVANE_FRAME_DECODER_BUILT
    return CORVANE_FRAME_DECODER_BUILT;
#else
    return kProgramName;
#endif
}

std::string ErrorText(const char *what, int error) { return std::string(what) + " (" + std::strerror(error) + ")"; }

class Program {
public:
    void DecodeMany(PixelCoding coding, const CodedFrame *frames, std::size_t count, const FrameLayout &layout,
                    std::uint8_t *const *outs, std::string *reasons)
    {
        std::lock_guard<std::timed_mutex> guard(m_lock);
        ForgetAfterFork();
        for (std::size_t i = 0; i < count; ++i)
            reasons[i].clear();
        // Frames still to decode, in order; a batch the program did not
        // finish puts back those it did not end, less the one that stopped it.
        std::vector<std::size_t> pending(count);
        for (std::size_t i = 0; i < count; ++i)
            pending[i] = i;
        std::size_t next = 0;
        while (next < pending.size()) {
            const std::size_t n = std::min(pending.size() - next, decoder_protocol::kMaxBatchFrames);
            std::vector<std::size_t> batch(pending.begin() + static_cast<std::ptrdiff_t>(next),
                                           pending.begin() + static_cast<std::ptrdiff_t>(next + n));
            next += n;
            std::vector<std::size_t> again = Batch(coding, frames, batch, layout, outs, reasons);
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(next));
            pending.insert(pending.begin(), again.begin(), again.end());
            next = 0;
        }
    }

    void End()
    {
        // At an exit, a decode may still hold the lock on a thread that
        // never returns: the program is then killed without it.
        std::unique_lock<std::timed_mutex> guard(m_lock, std::chrono::milliseconds(RunningWorkWaitMs()));
        if (guard.owns_lock()) {
            ForgetAfterFork();
            Stop(kExitCheckMs);
        } else if (Running()) {
            proc::detail::signal_child(m_child, SIGKILL);
        }
    }

    // Read without the lock, which a decode holds while it waits.
    int Pid() const { return m_pid.load(); }
    int Starts()
    {
        std::lock_guard<std::timed_mutex> guard(m_lock);
        return m_starts;
    }
    void SetLimit(int ms)
    {
        std::lock_guard<std::timed_mutex> guard(m_lock);
        m_limitMs = ms;
    }

private:
    static std::size_t Aligned(std::size_t n) { return (n + 63) / 64 * 64; }

    // One request for the frames `which` (at most kMaxBatchFrames); their
    // reasons set, or the frames to decode again (given back).
    std::vector<std::size_t> Batch(PixelCoding coding, const CodedFrame *frames, const std::vector<std::size_t> &which,
                                   const FrameLayout &layout, std::uint8_t *const *outs, std::string *reasons)
    {
        auto failAll = [&](const std::string &reason) {
            for (std::size_t i : which)
                reasons[i] = reason;
            return std::vector<std::size_t>{};
        };
        // The region: every frame's output, the status bytes, then the codestreams.
        const std::size_t frame = Aligned(layout.FrameBytes());
        decoder_protocol::BatchRequest request;
        request.coding = coding;
        request.layout = layout;
        request.statusOffset = frame * which.size();
        std::size_t end = Aligned(request.statusOffset + which.size());
        for (std::size_t k = 0; k < which.size(); ++k) {
            const std::size_t length = frames[which[k]].length;
            if (length > SIZE_MAX / 2 - end)
                return failAll("the frame is too large");
            request.frames.push_back({frame * k, end, length});
            end = Aligned(end + length);
        }
        std::string reason = Region(end);
        if (!reason.empty())
            return failAll(reason);
        if (Running() && proc::detail::wait_child_end(m_child, 0))
            Stop();
        if (!Running() && !(reason = Start()).empty())
            return failAll(reason);
        request.regionId = m_regionId;
        std::memset(m_region + request.statusOffset, 0, which.size());
        for (std::size_t k = 0; k < which.size(); ++k)
            if (frames[which[k]].length > 0)
                std::memcpy(m_region + request.frames[k].codedOffset, frames[which[k]].coded, frames[which[k]].length);
        if (!Send(decoder_protocol::EncodeBatchRequest(request))) {
            const int error = errno;
            Stop();
            return failAll(ErrorText("the decoder program did not take the frame", error));
        }
        std::vector<decoder_protocol::FrameAnswer> answers;
        reason = Receive(answers);
        if (reason.empty() && answers.size() != which.size()) {
            Stop();
            reason = "the decoder program gave an answer that cannot be read";
        }
        if (reason.empty()) {
            for (std::size_t k = 0; k < which.size(); ++k)
                if (answers[k].decoded)
                    std::memcpy(outs[which[k]], m_region + request.frames[k].outOffset, layout.FrameBytes());
                else
                    reasons[which[k]] = answers[k].reason;
            return {};
        }
        // The program ended without an answer: the frames it decoded keep
        // their pixels, the first it did not end gets the reason, the others
        // are decoded again (a frame refused before it, to have its reason).
        const std::uint8_t *status = m_region + request.statusOffset;
        std::size_t stopped = 0;
        while (stopped < which.size()
               && (status[stopped] == decoder_protocol::kFrameDecoded
                   || status[stopped] == decoder_protocol::kFrameRefused))
            ++stopped;
        std::vector<std::size_t> again;
        for (std::size_t k = 0; k < which.size(); ++k) {
            if (k < stopped && status[k] == decoder_protocol::kFrameDecoded)
                std::memcpy(outs[which[k]], m_region + request.frames[k].outOffset, layout.FrameBytes());
            else if (k == stopped || stopped == which.size())
                reasons[which[k]] = reason;
            else if (threads::ProcessExiting())
                reasons[which[k]] = reason;  // no fresh program while the host exits
            else
                again.push_back(which[k]);
        }
        return again;
    }

    static int RunningWorkWaitMs() { return threads::RunningWork::kExitWaitMs; }
    bool Running() const { return m_child.keeper > 0; }

    // A copy of the host made by fork() shares the program's socket and the
    // region with its parent: it starts its own and leaves theirs alone.
    void ForgetAfterFork()
    {
        if (m_owner == ::getpid())
            return;
        if (m_socket >= 0)
            ::close(m_socket);
        proc::detail::forget_child(m_child);
        m_pid = -1;
        m_socket = -1;
        if (m_region)
            ::munmap(m_region, m_regionBytes);
        if (m_regionFd >= 0)
            ::close(m_regionFd);
        m_region = nullptr, m_regionBytes = 0, m_regionFd = -1, m_regionSent = false;
        m_owner = ::getpid();
    }

    // A region of at least `bytes`; a new one is sent with the next request.
    std::string Region(std::size_t bytes)
    {
        if (m_region && m_regionBytes >= bytes)
            return {};
        const std::size_t size = std::max<std::size_t>(bytes + bytes / 2, 1 << 20);
        const int fd = ::memfd_create("qtx-frame", MFD_CLOEXEC);
        if (fd < 0)
            return ErrorText("no shared memory for the frame", errno);
        void *p = ::ftruncate(fd, static_cast<off_t>(size)) == 0
                      ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                      : MAP_FAILED;
        if (p == MAP_FAILED) {
            const int error = errno;
            ::close(fd);
            return ErrorText("no shared memory for the frame", error);
        }
        if (m_region)
            ::munmap(m_region, m_regionBytes);
        if (m_regionFd >= 0)
            ::close(m_regionFd);
        m_region = static_cast<std::uint8_t *>(p);
        m_regionBytes = size;
        m_regionFd = fd;
        ++m_regionId;
        m_regionSent = false;
        return {};
    }

    std::string Start()
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
            return ErrorText("the decoder program cannot start", errno);
        static const std::string path = ProgramPath();
        const std::string start = std::to_string(m_starts + 1);
        char *const argv[] = {const_cast<char *>(path.c_str()), const_cast<char *>("--start"),
                              const_cast<char *>(start.c_str()), nullptr};
        // Its input (and answers) the socket, its output nowhere, its
        // errors (a decoder's assertion) ours.
        const proc::detail::Stream streams[3] = {{ends[1], false}, {-1, true}, {-1, false}};
        m_child = proc::detail::spawn_lasting(path.c_str(), argv, streams);
        ::close(ends[1]);
        if (m_child.keeper < 0) {
            ::close(ends[0]);
            const int error = m_child.error ? m_child.error : ENOEXEC;
            m_child = proc::detail::Child{};
            return ErrorText(("the decoder program " + path + " cannot start").c_str(), error);
        }
        m_socket = ends[0];
        m_pid = m_child.pid;
        m_owner = ::getpid();
        m_regionSent = false;
        ++m_starts;
        return {};
    }

    // Ends the program: its socket closed, given graceMs to end by itself,
    // then killed.  The signal that ended it.
    int Stop(int graceMs = 0)
    {
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = -1;
        m_pid = -1;
        if (!Running())
            return 0;
        if (!proc::detail::wait_child_end(m_child, graceMs)) {
            proc::detail::signal_child(m_child, SIGKILL);
            proc::detail::wait_child_end(m_child, kEndWaitMs);
        }
        int exitCode = -1, signal = 0;
        proc::detail::collect_child(m_child, true, exitCode, signal);
        return signal;
    }

    bool Send(const std::vector<std::uint8_t> &message)
    {
        iovec io{const_cast<std::uint8_t *>(message.data()), message.size()};
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        if (!m_regionSent) {
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            cmsghdr *c = CMSG_FIRSTHDR(&m);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &m_regionFd, sizeof m_regionFd);
        }
        long n;
        do
            n = ::sendmsg(m_socket, &m, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n != static_cast<long>(message.size()))
            return false;
        m_regionSent = true;
        return true;
    }

    // Waits for the answer within the limit, by the monotonic clock and
    // whatever signals come; a host's exit ends the wait.  Anything but an
    // answer ends the program and gives the frame's reason.
    std::string Receive(std::vector<decoder_protocol::FrameAnswer> &answers)
    {
        const threads::Deadline deadline(m_limitMs);
        for (;;) {
            if (threads::ProcessExiting()) {
                Stop();
                return "the process is exiting";
            }
            const int left = deadline.remaining_ms();
            if (left == 0) {
                Stop();
                return "the decoder did not end within " + LimitText();
            }
            pollfd p{m_socket, POLLIN, 0};
            const int r = ::poll(&p, 1, left < 0 || left > kExitCheckMs ? kExitCheckMs : left);
            if (r < 0 && errno != EINTR) {
                const int error = errno;
                Stop();
                return ErrorText("the decoder program cannot be waited for", error);
            }
            if (r <= 0)
                continue;
            m_answer.resize(decoder_protocol::kMaxBatchAnswerBytes + 1);
            long n;
            do
                n = ::recv(m_socket, m_answer.data(), m_answer.size(), 0);
            while (n < 0 && errno == EINTR);
            if (n > 0 && decoder_protocol::ParseBatchAnswer(m_answer.data(), static_cast<std::size_t>(n), answers))
                return {};
            const int signal = Stop(kGraceMs);
            if (n > 0)
                return "the decoder program gave an answer that cannot be read";
            return signal ? "the decoder stopped on the damaged codestream (signal " + std::to_string(signal) + ")"
                          : std::string("the decoder stopped on the damaged codestream");
        }
    }

    std::string LimitText() const
    {
        if (m_limitMs == 60 * 1000)
            return "a minute";
        return std::to_string(m_limitMs) + " ms";
    }

    std::timed_mutex m_lock;
    proc::detail::Child m_child;
    std::atomic<int> m_pid{-1};
    int m_socket = -1;
    pid_t m_owner = ::getpid();
    int m_starts = 0;
    int m_limitMs = kDefaultLimitMs;
    std::uint8_t *m_region = nullptr;
    std::size_t m_regionBytes = 0;
    int m_regionFd = -1;
    std::uint64_t m_regionId = 0;
    bool m_regionSent = false;
    std::vector<std::uint8_t> m_answer;  // the last answer's bytes
};

// Never destroyed: a decode still running while the process exits uses it.
Program &TheProgram()
{
    static Program &program = *new Program;
    return program;
}

// Ends the program when the library unloads, and at the process's exit
// (after the exit hook let running work end).
struct EndAtUnload {
    ~EndAtUnload() { TheProgram().End(); }
} g_endAtUnload;

}  // namespace

std::string Decode(PixelCoding coding, const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                   std::uint8_t *out)
{
    const CodedFrame frame{coded, length};
    std::string reason;
    DecodeMany(coding, &frame, 1, layout, &out, &reason);
    return reason;
}

void DecodeMany(PixelCoding coding, const CodedFrame *frames, std::size_t count, const FrameLayout &layout,
                std::uint8_t *const *outs, std::string *reasons)
{
    threads::RunningWork work;
    TheProgram().DecodeMany(coding, frames, count, layout, outs, reasons);
}

std::size_t FramesPerBatch(std::size_t frameBytes)
{
    const std::size_t fit = frameBytes > 0 ? kBatchBytes / frameBytes : decoder_protocol::kMaxBatchFrames;
    return std::max<std::size_t>(1, std::min(fit, decoder_protocol::kMaxBatchFrames));
}

void End() { TheProgram().End(); }
int RunningPid() { return TheProgram().Pid(); }
int Starts() { return TheProgram().Starts(); }
void SetLimitMs(int limitMs) { TheProgram().SetLimit(limitMs); }

}  // namespace decoder_program
