// Corvane: sets the environment of the IDL application and runs the IDL
// runtime program with it.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "launcher.h"

int main(int argc, char **argv) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : "";
  const int code = corvane::launch(argc, argv, path);
  std::fflush(stdout);
  return code;
}
