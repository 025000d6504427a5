/*
 * Runs a dcmqrscp process through qrtest::QrNode and tests whether a TCP service answers.
 * DicomNode owns the process; start publishes its pid in g_node_pid and stop clears it again. The
 * signal handler reads that pid, because a process ended by a signal runs no destructors and would
 * leave the node behind. There is one such slot per process, so run one started DicomNode at a
 * time.
 */
#include "dicom_node.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "support/qr_test_support.h"

namespace studyroad {

namespace {

// The running node, for the signal handler.
std::atomic<pid_t> g_node_pid{-1};

void on_signal(int sig) {
  const pid_t pid = g_node_pid.load();
  // The test matters: kill with pid -1 would signal every process the user may signal.
  if (pid > 0) kill(pid, SIGKILL);
  signal(sig, SIG_DFL);
  // The signal is blocked while its handler runs, so the raised one takes effect on return, now
  // with the default action.
  raise(sig);
}

}  // namespace

int free_loopback_port() { return qrtest::FreeLoopbackPort(); }

bool reachable(const std::string &host, int port, int timeout_ms, std::string &error) {
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
    error = "cannot find the host " + host + ": " + gai_strerror(rc);
    return false;
  }
  error = "nothing answers at " + host + ":" + std::to_string(port);
  bool up = false;
  // Each address the name resolves to is tried in turn, and timeout_ms applies to each one. The
  // error text is already set, so go by the return value alone.
  for (addrinfo *a = found; a && !up; a = a->ai_next) {
    const int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (s < 0) continue;
    if (connect(s, a->ai_addr, a->ai_addrlen) == 0) {
      up = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      // A refused connection also makes the socket writable, so SO_ERROR decides. If poll times
      // out, err stays 0, which selects the message below.
      if (poll(&p, 1, timeout_ms) == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
        up = true;
      else if (err == 0)
        error += " (no answer within " + std::to_string(timeout_ms / 1000) + " s)";
    }
    close(s);
  }
  freeaddrinfo(found);
  return up;
}

void stop_node_on_signals() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

// Defined here, where QrNode is a complete type, as the unique_ptr member needs for deleting it.
DicomNode::DicomNode() = default;
DicomNode::~DicomNode() { stop(); }

bool DicomNode::start(const std::string &folder, const std::string &receiver_ae, int receiver_port,
                      std::string &error) {
  stop();
  if (qrtest::FindProgram("dcmqrscp").empty()) {
    error = "dcmqrscp is not installed (Debian package dcmtk)";
    return false;
  }
  node_ = std::make_unique<qrtest::QrNode>(folder, std::vector<qrtest::MoveDestination>{{receiver_ae, receiver_port}});
  if (!node_->ok()) {
    node_.reset();
    error = "dcmqrscp did not start or answer (see " + folder + "/dcmqrscp.log.err)";
    return false;
  }
  g_node_pid = node_->pid();
  return true;
}

void DicomNode::stop() {
  if (!node_) return;
  node_->Stop();
  node_.reset();
  g_node_pid = -1;
}

int DicomNode::port() const { return node_ ? node_->port() : 0; }
int DicomNode::pid() const { return node_ ? node_->pid() : -1; }

}  // namespace studyroad
