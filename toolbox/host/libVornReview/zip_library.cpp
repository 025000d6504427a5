/*
 * Searches a folder list for a shared library, opens it with dlopen and keeps the handle only if
 * the version check passes. Symbols are then fetched through entry, which returns null while no
 * handle is held. The object owns the handle and closes it on destruction, so pointers got from
 * entry must not outlive it.
 */
#include "zip_library.h"

#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "idl_runtime.h"
#include "infozip.h"

namespace vornreview {
namespace {

std::string find_in_folders(const std::string &folders, const std::string &file) {
  size_t start = 0;
  // The last part ends at size(), which puts start one past it and ends the loop. Empty parts are
  // skipped, so "a;;b" tries a, then b.
  while (start <= folders.size()) {
    size_t end = folders.find(';', start);
    if (end == std::string::npos) end = folders.size();
    std::string dir = folders.substr(start, end - start);
    if (!dir.empty()) {
      if (dir.back() != '/' && dir.back() != '\\') dir += '/';
      const std::string candidate = dir + file;
      struct stat st;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    start = end + 1;
  }
  return "";
}

void say(const std::string &text) { idl::message(text.c_str()); }

}  // namespace

bool ZipLibrary::load(const std::string &folders, const char *file, const char *version, bool missing_version_passes) {
  const std::string path = find_in_folders(folders, file);
  if (path.empty()) {
    say(std::string("Cannot find ") + file +
        ". The Dll must be in the application directory, the path, the Windows directory or the Windows System "
        "directory.");
    return false;
  }
  // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL keeps
  // the symbols from libraries loaded later.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    say(std::string("Could not load ") + file);
    return false;
  }
  const auto *record = static_cast<const InfoZipVersion *>(dlsym(handle_, kInfoZipVersionSymbol));
  // The flag counts only when there is no record; a record with a null or different string fails
  // regardless.
  const bool passes = record ? record->file_version && record->company &&
                                   strcasecmp(record->file_version, version) == 0 &&
                                   strcasecmp(record->company, "Info-ZIP") == 0
                             : missing_version_passes;
  if (!passes) {
    say(std::string(file) +
        " has the wrong version number. Insure that you have the correct dll's installed, and that an older dll is "
        "not in your path or Windows System directory.");
    dlclose(handle_);
    // Without this reset the destructor would close the handle a second time.
    handle_ = nullptr;
    return false;
  }
  return true;
}

void *ZipLibrary::entry(const char *name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

ZipLibrary::~ZipLibrary() {
  if (handle_) dlclose(handle_);
}

}  // namespace vornreview
