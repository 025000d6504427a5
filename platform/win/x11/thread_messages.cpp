// Thread messages: one abstract-namespace datagram socket per receiving
// thread, named after the user and the thread id.
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Deadline.h"
#include "win_messages.h"

namespace win {
namespace {

constexpr uint32_t kMagic = 0x57544d31;  // "WTM1"

struct Datagram {
  uint32_t magic;
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
};

socklen_t queue_address(ThreadId thread, sockaddr_un &addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // Leading NUL: abstract namespace, nothing on disk to clean up.
  int n = std::snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "corvane-thread-queue/%u/%u",
                        static_cast<unsigned>(getuid()), static_cast<unsigned>(thread));
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

}  // namespace

ThreadId GetCurrentThreadId() { return static_cast<ThreadId>(syscall(SYS_gettid)); }

bool PostThreadMessage(ThreadId thread, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (thread == 0) return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr;
  socklen_t len = queue_address(thread, addr);
  Datagram d{kMagic, msg, static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam)};
  // The kernel keeps only a few datagrams per socket; a sender waits for
  // room up to a second, then the post fails (a full queue, as on Windows).
  timeval limit{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0 &&
            send(fd, &d, sizeof d, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof d);
  close(fd);
  return ok;
}

ThreadMessageQueue::ThreadMessageQueue() {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int on = 1;
  sockaddr_un addr;
  socklen_t len = queue_address(GetCurrentThreadId(), addr);
  if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
}

ThreadMessageQueue::~ThreadMessageQueue() {
  if (fd_ >= 0) close(fd_);
}

bool ThreadMessageQueue::get(Msg &out, int timeout_ms) {
  if (fd_ < 0) return false;
  // One limit for the whole call: a signal or a stray datagram neither ends
  // the wait early nor starts its time again.
  const threads::Deadline deadline(timeout_ms);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, deadline.remaining_ms());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    Datagram d;
    iovec iov{&d, sizeof d};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd_, &m, MSG_DONTWAIT);
    if (n < 0) continue;
    // Only whole datagrams from our own user count.
    bool own_user = false;
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred cred;
        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        own_user = cred.uid == getuid();
      }
    if (n != static_cast<ssize_t>(sizeof d) || (m.msg_flags & MSG_TRUNC) || d.magic != kMagic || !own_user) continue;
    out = Msg{d.message, static_cast<uintptr_t>(d.wParam), static_cast<intptr_t>(d.lParam)};
    return true;
  }
}

}  // namespace win
