// qtx_frame_decoder: the library's decoder program (DecoderProgram.h starts
// it).  Its standard input is a SOCK_SEQPACKET socket; it answers each
// request on it until the library closes its end (or its process ends).
// usage: qtx_frame_decoder --start N   (N: how many the library has started)
//
// Each request is a batch of frames (DecoderProtocol.h), answered once.
//
// Test seam: CORVANE_FRAME_DECODER_FAULT="abort K" or "hang K" in the
// environment it starts with makes it abort, or never answer, at its K-th
// frame (counted over its batches).
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "DecoderProtocol.h"
#include "ProgramFrames.h"

namespace {

constexpr int kSocket = 0;

// The region of shared memory the library sent last.
struct Region {
    std::uint8_t *at = nullptr;
    std::uint64_t bytes = 0;
    std::uint64_t id = 0;

    // Maps fd in place of the last one; false when it cannot be mapped.
    bool Take(int fd, std::uint64_t newId)
    {
        if (at)
            ::munmap(at, bytes);
        at = nullptr, bytes = 0, id = 0;
        struct stat st {};
        const bool sized = ::fstat(fd, &st) == 0 && st.st_size > 0;
        void *p = sized ? ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED,
                                 fd, 0)
                        : MAP_FAILED;
        ::close(fd);
        if (p == MAP_FAILED)
            return false;
        at = static_cast<std::uint8_t *>(p);
        bytes = static_cast<std::uint64_t>(st.st_size);
        id = newId;
        return true;
    }
};

struct Fault {
    enum Kind { kNone, kAbort, kHang } kind = kNone;
    long frame = 0;
};

Fault ReadFault()
{
    Fault fault;
    const char *text = std::getenv("CORVANE_FRAME_DECODER_FAULT");
    if (!text)
        return fault;
    if (std::strncmp(text, "abort ", 6) == 0)
        fault.kind = Fault::kAbort;
    else if (std::strncmp(text, "hang ", 5) == 0)
        fault.kind = Fault::kHang;
    fault.frame = std::strtol(std::strchr(text, ' ') ? std::strchr(text, ' ') + 1 : text, nullptr, 10);
    return fault;
}

// One request with the descriptor it may carry (-1 when none); 0 at the
// end of the socket, -1 on a failure.
long Receive(std::uint8_t *message, std::size_t size, int &fd)
{
    fd = -1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec io{message, size};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    long n;
    do
        n = ::recvmsg(kSocket, &m, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); n > 0 && c; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    if (n > 0 && (m.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        return -1;
    }
    return n;
}

bool Send(const std::vector<std::uint8_t> &message)
{
    long n;
    do
        n = ::send(kSocket, message.data(), message.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<long>(message.size());
}

// Ends the program as soon as the library's end of the socket closes, even
// during a decode that never ends: a host killed then would otherwise leave
// the program running, and its keeper waiting for it.
void EndWithTheLibrary()
{
    std::thread([] {
        for (;;) {
            pollfd p{kSocket, POLLRDHUP, 0};
            if (::poll(&p, 1, -1) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
                ::_exit(0);
        }
    }).detach();
}

}  // namespace

int main()
{
    EndWithTheLibrary();
    // A batch's answer is one datagram: room for the largest (every frame
    // with a long reason), whatever the system's default.
    const int answerRoom = static_cast<int>(2 * decoder_protocol::kMaxBatchAnswerBytes);
    ::setsockopt(kSocket, SOL_SOCKET, SO_SNDBUF, &answerRoom, sizeof answerRoom);
    const Fault fault = ReadFault();
    Region region;
    long frames = 0;
    for (;;) {
        std::uint8_t message[decoder_protocol::kMaxBatchRequestBytes + 1];
        int fd = -1;
        const long n = Receive(message, sizeof message, fd);
        if (n == 0)
            return 0;
        decoder_protocol::BatchRequest batch;
        if (n < 0 || !decoder_protocol::ParseBatchRequest(message, static_cast<std::size_t>(n), batch)) {
            if (fd >= 0)
                ::close(fd);
            return 2;  // the library sees the socket end: this batch fails, its frames start afresh
        }
        const bool mapped = fd < 0 || region.Take(fd, batch.regionId);
        std::vector<decoder_protocol::FrameAnswer> answers(batch.frames.size());
        for (std::size_t i = 0; i < batch.frames.size(); ++i) {
            if (++frames == fault.frame && fault.kind == Fault::kAbort)
                std::abort();
            while (frames == fault.frame && fault.kind == Fault::kHang)
                ::pause();
            if (!mapped)
                answers[i].reason = "the decoder program cannot map the shared memory";
            else if (region.id != batch.regionId || !region.at)
                answers[i].reason = "the decoder program has no shared memory for the frame";
            else
                answers[i] = DecodeBatchFrame(batch, i, region.at, region.bytes);
        }
        if (!Send(decoder_protocol::EncodeBatchAnswer(answers)))
            return 1;
    }
}
