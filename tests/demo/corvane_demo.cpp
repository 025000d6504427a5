// The main job: walks the toolbox road on the bundled synthetic gated stress
// and rest study and leaves its results in an output folder.
// Usage: corvane_demo <output folder>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "road.h"

int main(int argc, char **argv) {
  road::Options options;
  options.out_dir = argc > 1 ? argv[1] : "out";
  // On the user's own display (scripts/run.sh says so) the report window
  // stays open; on a virtual display it is closed once its text is saved.
  const char *keep = std::getenv("CORVANE_KEEP_VIEWER");
  options.keep_viewer = keep && std::string(keep) == "1";
  // The crypto layer keeps its key container under the settings root; unless
  // the user chose one, the main job keeps it in its own output folder.
  const std::string settings = options.out_dir + "/work/settings";
  setenv("QTX_SETTINGS_DIR", settings.c_str(), 0);
  road::Results results;
  const int rc = road::run(options, results, std::cout);
  std::cout << "\n" << road::summary(results);
  std::cout << (rc == 0 ? "results in " : "stopped; partial results in ") << options.out_dir << std::endl;
  return rc;
}
