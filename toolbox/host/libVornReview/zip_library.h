// Finding, checking and loading the Info-ZIP shim libraries.
#pragma once

#include <string>

namespace vornreview {

class ZipLibrary {
 public:
  // Looks for file only in the semicolon-separated folder list, loads it and
  // checks its version record (file version and company "Info-ZIP", without
  // regard to case).  A missing record fails the check unless
  // missing_version_passes.  Each failure prints its message.
  bool load(const std::string &folders, const char *file, const char *version, bool missing_version_passes);
  void *entry(const char *name) const;
  ~ZipLibrary();

 private:
  void *handle_ = nullptr;
};

}  // namespace vornreview
