// libZIP32.so: the Zip 2.3 library entry points on Debian's zip program.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FileSteps.h"
#include "PublishWritten.h"
#include "RoutineGuard.h"
#include "ScratchFolders.h"
#include "StagedFiles.h"
#include "WriterNames.h"
#include "infozip.h"
#include "program_output.h"

#define ZIP_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr int ZE_MEM = 4;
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

// The path as an absolute one: zip runs in its own working folder.
std::string absolute(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  char here[PATH_MAX];
  return ::getcwd(here, sizeof here) ? std::string(here) + "/" + path : path;
}

mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
  return 022;
}

void print(std::string text) {
  if (callbacks.print && !text.empty()) callbacks.print(text.data(), static_cast<unsigned long>(text.size()));
}

// A failure the guard caught, through the application's print callback.
void report(const char *line) { print(std::string(line) + "\n"); }

// Short of memory the entry points give Zip's own ZE_MEM; anything else thrown
// is a logic error.
constexpr boundary::Results<int> kThrown{ZE_MEM, ZE_LOGIC};

}  // namespace

#ifndef INFOZIP_TEST_VERSION
#define INFOZIP_TEST_VERSION "2.3"
#endif
ZIP_API const InfoZipVersion InfoZipVersionInfo = {INFOZIP_TEST_VERSION, "Info-ZIP"};

namespace {

int init_callbacks(ZIPUSERFUNCTIONS *functions) {
  if (!functions || !functions->print) return 0;
  callbacks = *functions;
  initialised = true;
  return 1;
}

}  // namespace

ZIP_API int ZpInit(ZIPUSERFUNCTIONS *functions) {
  return boundary::guarded<int>("ZpInit", 0, report, [&] { return init_callbacks(functions); });
}

namespace {

int set_options(ZPOPT *o) {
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

}  // namespace

ZIP_API int ZpSetOptions(ZPOPT *o) {
  return boundary::guarded<int>("ZpSetOptions", 0, report, [&] { return set_options(o); });
}

namespace {

int make_archive(ZCL archive) {
  if (!initialised) return ZE_LOGIC;
  if (!archive.lpszZipFN || !*archive.lpszZipFN || archive.argc < 1 || !archive.FNV) return ZE_PARMS;
  std::vector<std::string> args{"-nw"};  // names are names, not patterns
  if (options.junk_dirs) args.push_back("-j");
  if (options.recurse) args.push_back("-r");
  if (options.quiet) args.push_back("-q");
  if (options.level >= '0' && options.level <= '9') args.push_back(std::string("-") + options.level);
  const std::string target = archive.lpszZipFN;
  const std::string to = absolute(options.root.empty() || target[0] == '/' ? target : options.root + "/" + target);
  const std::string folder = fileio::FolderPart(to);
  struct stat before;
  const bool existed = ::stat(to.c_str(), &before) == 0;
  // zip's own temporary archive goes into a scratch folder of ours beside the
  // archive, and a new archive is built under a work name there: a killed
  // run's are cleared by the next reader of the folder.
  fileio::RecoverFolder(folder);
  std::string scratch;
  if (fileio::CreateScratchFolder(folder, fileio::FileNameOf(to), &scratch) == 0) {
    args.push_back("-b");
    args.push_back(scratch);
  }
  std::string fresh;
  if (!options.grow) {
    for (int n = 0; n < 1000 && fresh.empty(); ++n) {
      struct stat st;
      if (::lstat(fileio::TemporaryName(to, n).c_str(), &st) != 0) fresh = fileio::TemporaryName(to, n);
    }
    if (fresh.empty()) {
      if (!scratch.empty()) fileio::RemoveScratchFolder(scratch);
      return ZE_CREAT;
    }
  }
  args.push_back(infozip::not_an_option(fresh.empty() ? to : fresh));
  for (int i = 0; i < archive.argc; ++i) {
    if (!archive.FNV[i] || !*archive.FNV[i]) {
      if (!scratch.empty()) fileio::RemoveScratchFolder(scratch);
      return ZE_PARMS;
    }
    args.push_back(infozip::not_an_option(archive.FNV[i]));
  }
  const auto result = infozip::run_program("zip", args, options.root);
  if (!scratch.empty()) fileio::RemoveScratchFolder(scratch);
  print(result.output);
  if (result.status_lost) print("zip ran, but its exit status could not be collected\n");
  if (!result.started || result.status_lost) {
    if (!fresh.empty()) std::remove(fresh.c_str());
    return ZE_CREAT;
  }
  // zip gives an archive made away from its folder its temporary file's mode
  // (owner only); one it makes in place gets the usual one.
  if (result.code == 0 && !existed) ::chmod((fresh.empty() ? to : fresh).c_str(), 0666 & ~current_umask());
  if (!fresh.empty()) {
    if (result.code != 0 || fileio::PublishWrittenFile(fresh, to) != 0) {
      std::remove(fresh.c_str());
      return result.code != 0 ? result.code : ZE_CREAT;
    }
  } else if (result.code == 0 && (fileio::SyncFile(to) != 0 || fileio::SyncFolder(folder) != 0)) {
    return ZE_CREAT;
  }
  return result.code;
}

}  // namespace

ZIP_API int ZpArchive(ZCL archive) {
  return boundary::guarded<int>("ZpArchive", kThrown, report, [&] { return make_archive(archive); });
}
