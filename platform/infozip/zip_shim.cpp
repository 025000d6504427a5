// libZIP32.so: the Zip 2.3 library entry points on Debian's zip program.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "infozip.h"
#include "program_output.h"

#define ZIP_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr int ZE_LOGIC = 5;
constexpr int ZE_CREAT = 15;
constexpr int ZE_PARMS = 16;

ZIPUSERFUNCTIONS callbacks{};
bool initialised = false;

struct Options {
  std::string root;
  bool junk_dirs = false, grow = false, verbose = false, quiet = false, recurse = false;
  char level = 0;
} options;

void print(std::string text) {
  if (callbacks.print && !text.empty()) callbacks.print(text.data(), static_cast<unsigned long>(text.size()));
}

}  // namespace

#ifndef INFOZIP_TEST_VERSION
#define INFOZIP_TEST_VERSION "2.3"
#endif
ZIP_API const InfoZipVersion InfoZipVersionInfo = {INFOZIP_TEST_VERSION, "Info-ZIP"};

ZIP_API int ZpInit(ZIPUSERFUNCTIONS *functions) {
  if (!functions || !functions->print) return 0;
  callbacks = *functions;
  initialised = true;
  return 1;
}

ZIP_API int ZpSetOptions(ZPOPT *o) {
  if (!o) return 0;
  options.root = o->szRootDir ? o->szRootDir : "";
  options.junk_dirs = o->fJunkDir != 0;
  options.grow = o->fGrow != 0;
  options.verbose = o->fVerbose != 0;
  options.quiet = o->fQuiet != 0;
  options.recurse = o->fRecurse != 0;
  options.level = o->fLevel;
  return 1;
}

ZIP_API int ZpArchive(ZCL archive) {
  if (!initialised) return ZE_LOGIC;
  if (!archive.lpszZipFN || !*archive.lpszZipFN || archive.argc < 1 || !archive.FNV) return ZE_PARMS;
  std::vector<std::string> args{"-nw"};  // names are names, not patterns
  if (options.junk_dirs) args.push_back("-j");
  if (options.recurse) args.push_back("-r");
  if (options.quiet) args.push_back("-q");
  if (options.level >= '0' && options.level <= '9') args.push_back(std::string("-") + options.level);
  std::string target = archive.lpszZipFN;
  // A new archive is built beside the old one and replaces it when done.
  std::string fresh;
  if (!options.grow) {
    fresh = target + ".new-" + std::to_string(getpid());
    std::remove(fresh.c_str());
  }
  args.push_back(infozip::not_an_option(fresh.empty() ? target : fresh));
  for (int i = 0; i < archive.argc; ++i) {
    if (!archive.FNV[i] || !*archive.FNV[i]) return ZE_PARMS;
    args.push_back(infozip::not_an_option(archive.FNV[i]));
  }
  const auto result = infozip::run_program("zip", args, options.root);
  print(result.output);
  if (!result.started) return ZE_CREAT;
  if (!fresh.empty()) {
    const std::string from = options.root.empty() || fresh[0] == '/' ? fresh : options.root + "/" + fresh;
    const std::string to = options.root.empty() || target[0] == '/' ? target : options.root + "/" + target;
    if (result.code != 0 || std::rename(from.c_str(), to.c_str()) != 0) {
      std::remove(from.c_str());
      return result.code != 0 ? result.code : ZE_CREAT;
    }
  }
  return result.code;
}
