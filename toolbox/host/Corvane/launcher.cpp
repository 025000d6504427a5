/*
 * Starts the IDL runtime under the toolbox root and hands it its input through environment
 * variables. launch works out the root from the program's own path, then takes the version route
 * when some argument is -ver and the normal route otherwise. Both routes set their variables in
 * this process before run_runtime, because the child gets them by inheritance. The results -1 and
 * -2 are the launcher's own.
 */
#include "launcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "process.h"

namespace corvane {
namespace {

constexpr const char *kApplication = "corvane_app.sav";
constexpr const char *kVersionFile = "VornVer.txt";

// Sets one variable from its assignment text; prints the failure line.
bool set_variable(const std::string &assignment, const char *message_format) {
  // Only the first '=' splits, so VORNARGS=PELLARIN=a gives the name VORNARGS and the value
  // PELLARIN=a.
  const auto eq = assignment.find('=');
  const std::string name = assignment.substr(0, eq), value = assignment.substr(eq + 1);
  if (setenv(name.c_str(), value.c_str(), 1) == 0) return true;
  std::printf(message_format, assignment.c_str());
  return false;
}

int run_runtime(const std::string &root) {
  proc::Options options;
  options.inherit_output = true;
  const auto result = proc::run(root + "bin/bin.x86/idlrt", {"idlrt", "-em=" + root + "lib/" + kApplication}, options);
  return result.started ? result.exit_code : -1;
}

int version_mode(const std::string &root) {
  const std::string path = temp_folder() + "/" + kVersionFile;
  if (!set_variable("VORNVERFILE=" + path, "error setting VORNVERFILE: %s\n")) return -1;
  // A file left by an earlier run must not pass for this run's answer.
  unlink(path.c_str());
  const int code = run_runtime(root);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::printf("Corvane(TM) unable to determine version\n");
    return -2;
  }
  // At most 70 bytes go into the 80 zeroed ones, so the text stays terminated for %s. The loop
  // goes on after short reads; an error ends it like the end of the file.
  char text[80] = {};
  size_t got = 0;
  while (got < 70) {
    const ssize_t n = read(fd, text + got, 70 - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  std::printf("Corvane(TM) %s", text);
  close(fd);
  unlink(path.c_str());
  return code;
}

}  // namespace

std::optional<std::string> root_folder(const std::string &program_path) {
  if (program_path.empty() || program_path[0] != '/') return std::nullopt;
  const auto slash = program_path.rfind('/');  // end of the launcher's folder
  if (slash == 0) return std::nullopt;         // in "/": no folder above
  // For /opt/Tool/bin/Corvane slash is 13 and parent 9, so the first 10 characters, /opt/Tool/,
  // remain. A parent is always found because the path starts with '/'.
  const auto parent = program_path.rfind('/', slash - 1);
  return program_path.substr(0, parent + 1);
}

std::string temp_folder() {
  for (const char *name : {"TEMP", "TMPDIR"})
    if (const char *value = std::getenv(name); value && *value) return value;
  return "/tmp";
}

int launch(int argc, char **argv, const std::string &program_path) {
  if (argc == 1) {
    std::printf("\nCorvane.exe Version:");
    std::printf(" %s (Wait) 5.6, 20090303\n", "Pellarin");
    return -1;
  }
  const auto root = root_folder(program_path);
  if (!root) {
    std::printf("Corvane: cannot find the toolbox root folder above %s\n", program_path.c_str());
    return -1;
  }
  for (int i = 0; i < argc; ++i)
    if (std::strcmp(argv[i], "-ver") == 0) return version_mode(*root);

  std::string args = "VORNARGS=";
  if (argc > 0) args += "PELLARIN=";
  for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + " ";
  // The chain stops at the first variable that fails, and the runtime is then not started.
  if (!set_variable(args, "error setting vornargs: %s\n") ||
      !set_variable("VORNREVMODE=0", "error setting VORNREVMODE: %s\n") ||
      !set_variable("VORNPATH=" + *root, "error setting VORNPATH: %s\n") ||
      !set_variable("CORVANEPATH=" + *root + "lib/" + kApplication, "error setting CORVANEPATH: %s\n"))
    return -1;
  return run_runtime(*root);
}

}  // namespace corvane
