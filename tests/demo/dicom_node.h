// The main job's own DICOM node: dcmqrscp on loopback (AE title "STORAGE")
// with a configuration of its own, started and stopped by process id, and
// the network checks of the road.
#pragma once

#include <memory>
#include <string>

namespace qrtest {
class QrNode;
}

namespace studyroad {

class DicomNode {
 public:
  DicomNode();
  ~DicomNode();
  DicomNode(const DicomNode &) = delete;
  DicomNode &operator=(const DicomNode &) = delete;

  static constexpr const char *kTitle = "STORAGE";

  // Writes folder/dcmqrscp.cfg (storage under folder/db, the receiver
  // receiver_ae at 127.0.0.1:receiver_port as move destination), starts the
  // node on a free loopback port and waits until it answers.  False (reason
  // in error) when it could not be started.
  bool start(const std::string &folder, const std::string &receiver_ae, int receiver_port, std::string &error);
  void stop();
  int port() const;
  int pid() const;

 private:
  std::unique_ptr<qrtest::QrNode> node_;
};

// A free TCP port on 127.0.0.1 (0 when none could be had).
int free_loopback_port();

// One connection attempt to host (name or address):port, given up after
// timeout_ms; false with the reason in error.
bool reachable(const std::string &host, int port, int timeout_ms, std::string &error);

// Stops the running node when the main job is interrupted (SIGINT, SIGTERM,
// SIGHUP), then ends as the signal would.
void stop_node_on_signals();

}  // namespace studyroad
