// The main job's own DICOM node: dcmqrscp on loopback with a configuration of
// its own, started and stopped by process id.
#pragma once

#include <sys/types.h>

#include <string>

namespace studyroad {

class DicomNode {
 public:
  DicomNode() = default;
  ~DicomNode() { stop(); }
  DicomNode(const DicomNode &) = delete;
  DicomNode &operator=(const DicomNode &) = delete;

  // Writes folder/dcmqrscp.cfg (storage under folder/db, AE title ae, the
  // receiver receiver_ae at 127.0.0.1:receiver_port as move destination),
  // starts the node on a free loopback port and waits until it answers.
  // False (reason in error) when it could not be started.
  bool start(const std::string &folder, const std::string &ae, const std::string &receiver_ae, int receiver_port,
             std::string &error);
  void stop();
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A free TCP port on 127.0.0.1 (0 when none could be had).
int free_loopback_port();
// True once something accepts connections on 127.0.0.1:port within timeout_ms.
bool wait_for_port(const std::string &host, int port, int timeout_ms);

// One connection attempt to host (name or address):port, given up after
// timeout_ms; false with the reason in error.
bool reachable(const std::string &host, int port, int timeout_ms, std::string &error);

// The node's process id for the signal handler of the main job: a run that
// is interrupted still stops its node.  Only async-signal-safe work inside.
void stop_node_on_signals();

}  // namespace studyroad
