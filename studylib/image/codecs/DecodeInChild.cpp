#include "DecodeInChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace {

// What the child leaves in the shared page before it ends: its answer is
// read from here, not from its exit status, which a host that ignores
// SIGCHLD or reaps every child itself never sees.
struct Answer {
    enum : int { kNone = 0, kDecoded = 1, kRefused = 2 };
    volatile int state;
    char reason[1020];
};

// A frame takes milliseconds; a decoder still busy after this is stuck.
constexpr int kLimitMs = 60 * 1000;

class SharedPages {
public:
    explicit SharedPages(std::size_t bytes) : m_bytes(bytes)
    {
        void *p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        m_at = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t *>(p);
    }
    ~SharedPages()
    {
        if (m_at)
            ::munmap(m_at, m_bytes);
    }
    SharedPages(const SharedPages &) = delete;
    SharedPages &operator=(const SharedPages &) = delete;
    std::uint8_t *At() const { return m_at; }

private:
    std::size_t m_bytes;
    std::uint8_t *m_at;
};

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Waits until the child closes its end of the pipe (it ended) or the limit
// passes; goes on after a signal with the time left.
bool WaitForEnd(int fd)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            continue;
        char byte;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 0)
            return true;
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
    }
}

void Reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

DecodeInChild::DecodeInChild(std::unique_ptr<FrameDecoder> inner) : m_inner(std::move(inner)) {}

const char *DecodeInChild::Name() const { return m_inner->Name(); }

std::string DecodeInChild::Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                                  std::uint8_t *out)
{
    const std::size_t frame = layout.FrameBytes();
    SharedPages shared(sizeof(Answer) + frame);
    if (!shared.At())
        return "no memory for the frame";
    auto *answer = reinterpret_cast<Answer *>(shared.At());
    std::uint8_t *pixels = shared.At() + sizeof(Answer);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::string("the decoder cannot start (") + std::strerror(errno) + ")";
    Fd readEnd(ends[0]), writeEnd(ends[1]);
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::string("the decoder cannot start (") + std::strerror(errno) + ")";
    if (pid == 0) {
        // The child: a crash or an assertion ends it plainly, whatever
        // handlers the host has.
        for (int s : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
            ::signal(s, SIG_DFL);
        readEnd.Close();
        const std::string reason = m_inner->Decode(coded, length, layout, pixels);
        std::strncpy(answer->reason, reason.c_str(), sizeof answer->reason - 1);
        answer->state = reason.empty() ? Answer::kDecoded : Answer::kRefused;
        ::_exit(0);
    }
    writeEnd.Close();
    const bool ended = WaitForEnd(readEnd.Get());
    if (!ended)
        ::kill(pid, SIGKILL);
    Reap(pid);
    if (!ended)
        return "the decoder did not end within a minute";
    if (answer->state == Answer::kDecoded) {
        std::memcpy(out, pixels, frame);
        return "";
    }
    if (answer->state == Answer::kRefused)
        return answer->reason[0] ? std::string(answer->reason) : "the codestream is damaged";
    return "the decoder stopped on the damaged codestream";
}
