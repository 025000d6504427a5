// The main job: the bundled synthetic gated stress and rest study goes from
// DICOM files through a DICOM node and the study library into the local study
// folder, and the toolbox road runs on the pixels read back; results go to an
// output folder.
// Usage: corvane_demo [--node HOST PORT CALLED-AE CALLING-AE] [--receive-port N] [output folder]
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "dicom_node.h"
#include "road.h"

namespace {

int usage(const std::string &why) {
  std::cerr << "corvane_demo: " << why << "\n"
            << "usage: corvane_demo [--node HOST PORT CALLED-AE CALLING-AE] [--receive-port N] [output folder]\n";
  return 2;
}

bool port_number(const std::string &text, int &port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::atoi(text.c_str());
  return port > 0 && port < 65536;
}

// DICOM AE titles: 1 to 16 printable characters, no backslash.
bool ae_title(const std::string &text) {
  if (text.empty() || text.size() > 16) return false;
  for (const char c : text)
    if (c < 0x20 || c > 0x7e || c == '\\') return false;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  road::Options options;
  options.out_dir = "out";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--node") {
      if (i + 4 >= argc) return usage("--node needs HOST PORT CALLED-AE CALLING-AE");
      options.own_node = true;
      options.node.host = argv[i + 1];
      if (!port_number(argv[i + 2], options.node.port)) return usage(std::string("not a port: ") + argv[i + 2]);
      options.node.called_ae = argv[i + 3];
      options.node.calling_ae = argv[i + 4];
      if (!ae_title(options.node.called_ae) || !ae_title(options.node.calling_ae))
        return usage("AE titles have 1 to 16 printable characters");
      i += 4;
    } else if (a == "--receive-port") {
      if (i + 1 >= argc || !port_number(argv[i + 1], options.node.receive_port))
        return usage("--receive-port needs a port number");
      ++i;
    } else if (!a.empty() && a[0] == '-') {
      return usage("unknown option " + a);
    } else {
      options.out_dir = a;
    }
  }
  // On the user's own display (scripts/run.sh says so) the report window
  // stays open; on a virtual display it is closed once its text is saved.
  const char *keep = std::getenv("CORVANE_KEEP_VIEWER");
  options.keep_viewer = keep && std::string(keep) == "1";
  // The library's settings and the crypto layer's key container live under
  // the settings root; unless the user chose one, the main job keeps it in
  // its own output folder.
  const std::string settings = options.out_dir + "/work/settings";
  setenv("QTX_SETTINGS_DIR", settings.c_str(), 0);
  studyroad::stop_node_on_signals();
  road::Results results;
  const int rc = road::run(options, results, std::cout);
  std::cout << "\n" << road::summary(results);
  std::cout << (rc == 0 ? "results in " : "stopped; partial results in ") << options.out_dir << std::endl;
  return rc;
}
