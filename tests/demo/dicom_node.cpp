#include "dicom_node.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "process.h"

extern char **environ;

namespace studyroad {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The running node, for the signal handler.
std::atomic<pid_t> g_node_pid{-1};

void on_signal(int sig) {
  const pid_t pid = g_node_pid.load();
  if (pid > 0) kill(pid, SIGKILL);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

int free_loopback_port() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  socklen_t len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(s);
  return port;
}

bool wait_for_port(const std::string &host, int port, int timeout_ms) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return false;
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool up = s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (s >= 0) close(s);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (Clock::now() < end);
  return false;
}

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
  for (addrinfo *a = found; a && !up; a = a->ai_next) {
    const int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (s < 0) continue;
    if (connect(s, a->ai_addr, a->ai_addrlen) == 0) {
      up = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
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

bool DicomNode::start(const std::string &folder, const std::string &ae, const std::string &receiver_ae,
                      int receiver_port, std::string &error) {
  stop();
  const std::string program = proc::find_in_path("dcmqrscp");
  if (program.empty()) {
    error = "dcmqrscp is not installed (Debian package dcmtk)";
    return false;
  }
  const fs::path db = fs::path(folder) / "db";
  fs::create_directories(db);
  port_ = free_loopback_port();
  if (port_ == 0) {
    error = "no free loopback port";
    return false;
  }
  const std::string config = (fs::path(folder) / "dcmqrscp.cfg").string();
  {
    std::ofstream cfg(config, std::ios::trunc);
    cfg << "NetworkTCPPort  = " << port_ << "\n"
        << "MaxPDUSize      = 16384\n"
        << "MaxAssociations = 16\n"
        << "HostTable BEGIN\n"
        << "corvane = (" << receiver_ae << ", 127.0.0.1, " << receiver_port << ")\n"
        << "HostTable END\n"
        << "VendorTable BEGIN\nVendorTable END\n"
        << "AETable BEGIN\n"
        << ae << " " << db.string() << " RW (100, 1024mb) ANY\n"
        << "AETable END\n";
    if (!cfg.flush()) {
      error = "cannot write " + config;
      return false;
    }
  }
  // The node forks a child per association; its children end with theirs.
  const std::string log = (fs::path(folder) / "dcmqrscp.log").string();
  std::vector<std::string> args = {program, "-c", config, std::to_string(port_)};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = "cannot start " + program;
    return false;
  }
  pid_ = pid;
  g_node_pid = pid;
  if (!wait_for_port("127.0.0.1", port_, 10000)) {
    stop();
    error = "dcmqrscp did not answer on port " + std::to_string(port_) + " (see " + log + ")";
    return false;
  }
  return true;
}

void DicomNode::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  const auto end = Clock::now() + std::chrono::seconds(3);
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  g_node_pid = -1;
  pid_ = -1;
}

}  // namespace studyroad
