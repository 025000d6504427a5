// Stand-in for the IDL runtime program, installed by tests as
// <root>/bin/bin.x86/idlrt.  Writes <root>/record.txt ("arg <text>" and
// "env <assignment>" lines), copies <root>/version.txt to $VORNVERFILE when
// both exist, and exits with the number in <root>/exit_code (default 0).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern char **environ;
namespace fs = std::filesystem;

int main(int argc, char **argv) {
  const fs::path root = fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
  std::ofstream record(root / "record.txt");
  for (int i = 0; i < argc; ++i) record << "arg " << argv[i] << "\n";
  for (char **e = environ; *e; ++e) record << "env " << *e << "\n";
  record.close();
  const char *version_file = std::getenv("VORNVERFILE");
  if (version_file && fs::exists(root / "version.txt")) fs::copy_file(root / "version.txt", version_file);
  int code = 0;
  std::ifstream(root / "exit_code") >> code;
  return code;
}
