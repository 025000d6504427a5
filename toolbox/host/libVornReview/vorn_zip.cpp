// VornZip and VornUnZip: archives through the Info-ZIP libraries.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "guarded_routine.h"
#include "idl_runtime.h"
#include "infozip.h"
#include "zip_callbacks.h"
#include "zip_library.h"

using namespace vornreview;

namespace {

constexpr const char *kUnzipLibrary = "libUNZIP32.so";
constexpr const char *kZipLibrary = "libZIP32.so";

// Kept between calls; every field a call sets is set again by the next.
ZPOPT zip_options;

using idl::text_of;

void say(const std::string &text) { idl::message(text.c_str()); }

template <class T>
struct Freed {
  T *p;
  ~Freed() { std::free(p); }
};

}  // namespace

// Arguments: folder list (where libUNZIP32.so is looked for), archive name,
// target folder.  1 on success; UnZip's code when extraction fails (-1 for
// its warning code 1, which must not read as success); 0 on set-up failures.
GUARDED_CALL_EXTERNAL(VornUnZip, 0, idl::message)(int32_t argc, void *argv[]) {
  if (argc < 3 || !argv) {
    say("Not enough arguments sent to VornUnZip.");
    return 0;
  }
  Freed<DCL> dcl{static_cast<DCL *>(std::calloc(1, sizeof(DCL)))};
  if (!dcl.p) {
    say("Unable to allocate memory for hDCL.");
    return 0;
  }
  Freed<USERFUNCTIONS> uf{static_cast<USERFUNCTIONS *>(std::calloc(1, sizeof(USERFUNCTIONS)))};
  if (!uf.p) {
    say("Unable to allocate memory for hUF.");
    return 0;
  }
  uf.p->print = print_callback;
  uf.p->replace = replace_callback;
  uf.p->password = password_callback;
  uf.p->SendApplicationMessage = listing_callback;

  ZipLibrary library;
  if (!library.load(text_of(argv[0]), kUnzipLibrary, "5.42", true)) return 0;
  auto unzip = reinterpret_cast<WizSingleEntryUnzipFn>(library.entry("Wiz_SingleEntryUnzip"));
  if (!unzip) {
    say(std::string("Could not get entry point to ") + kUnzipLibrary);
    return 0;
  }
  const std::string archive = text_of(argv[1]);
  const std::string target = text_of(argv[2]);
  dcl.p->ndflag = 1;
  dcl.p->noflag = 1;
  dcl.p->lpszZipFN = archive.c_str();
  dcl.p->lpszExtractDir = target.c_str();
  const int code = unzip(0, nullptr, 0, nullptr, dcl.p, uf.p);
  if (code == 0) return 1;
  say("UnZip Archive error: " + std::to_string(code));
  return code == 1 ? -1 : code;
}

// Arguments: folder list (where libZIP32.so is looked for), archive name,
// file names (one IDL string when the count is 1, else an array), file count
// (INT).  1 on success; Zip's code when archiving fails; 0 on set-up
// failures, including a count below 1 or an empty name in the list.
GUARDED_CALL_EXTERNAL(VornZip, 0, idl::message)(int32_t argc, void *argv[]) {
  if (argc < 4 || !argv) {
    say("Not enough arguments sent to VornZip.");
    return 0;
  }
  Freed<ZIPUSERFUNCTIONS> uf{static_cast<ZIPUSERFUNCTIONS *>(std::calloc(1, sizeof(ZIPUSERFUNCTIONS)))};
  if (!uf.p) {
    say("Unable to allocate ZIPUSERFUNCTIONS.");
    return 0;
  }
  uf.p->print = print_callback;
  uf.p->comment = comment_callback;
  uf.p->password = password_callback;

  const int count = *static_cast<const int16_t *>(argv[3]);
  std::vector<std::string> names;
  const auto *list = static_cast<const idl::String *>(argv[2]);
  for (int i = 0; i < count && list; ++i) names.push_back(text_of(&list[i]));
  bool names_ok = count >= 1;
  for (const auto &n : names) names_ok = names_ok && !n.empty();
  if (!names_ok) {
    say("The file count does not match the list of file names.");
    return 0;
  }

  ZipLibrary library;
  if (!library.load(text_of(argv[0]), kZipLibrary, "2.3", false)) return 0;
  auto archive_fn = reinterpret_cast<ZpArchiveFn>(library.entry("ZpArchive"));
  auto options_fn = reinterpret_cast<ZpSetOptionsFn>(library.entry("ZpSetOptions"));
  if (!archive_fn || !options_fn) {
    say(std::string("Could not get entry point to ") + kZipLibrary);
    return 0;
  }
  auto init_fn = reinterpret_cast<ZpInitFn>(library.entry("ZpInit"));
  if (!init_fn) {
    say("Cannot get address of ZpInit in Zip dll.");
    return 0;
  }
  if (!init_fn(uf.p)) {
    say("Application functions not set up properly.");
    return 0;
  }

  static char root[4096];
  if (!getcwd(root, sizeof root)) root[0] = '\0';
  zip_options = ZPOPT{};
  zip_options.szRootDir = root;
  zip_options.fJunkDir = 1;
  zip_options.fGrow = 1;
  const std::string archive = text_of(argv[1]);
  std::vector<char *> fnv;
  for (auto &n : names) fnv.push_back(n.data());
  ZCL zcl{count, archive.c_str(), fnv.data()};
  options_fn(&zip_options);
  const int code = archive_fn(zcl);
  if (code == 0) return 1;
  say(std::string("Zip Archive error: ") + zip_error_text(code));
  return code == 1 ? -1 : code;
}
