// libUNZIP32.so: the UnZip 5.42 library entry point on Debian's unzip
// program.  Member names are checked before anything is extracted.
#include <sstream>
#include <string>
#include <vector>

#include "RoutineGuard.h"
#include "infozip.h"
#include "member_names.h"
#include "program_output.h"

#define UNZIP_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr int PK_BADERR = 3;
constexpr int PK_MEM = 4;
constexpr int PK_PARAM = 10;

void print(USERFUNCTIONS *uf, std::string text) {
  if (uf->print && !text.empty()) uf->print(text.data(), static_cast<unsigned long>(text.size()));
}

}  // namespace

UNZIP_API const InfoZipVersion InfoZipVersionInfo = {"5.42", "Info-ZIP"};

namespace {

int single_entry_unzip(int ifnc, int xfnc, DCL *dcl, USERFUNCTIONS *uf) {
  if (!dcl || !uf || !dcl->lpszZipFN || !*dcl->lpszZipFN || ifnc != 0 || xfnc != 0) return PK_PARAM;
  if (dcl->nvflag) {
    print(uf, "listing archives is not supported here\n");
    return PK_PARAM;
  }
  const std::string archive = infozip::not_an_option(dcl->lpszZipFN);

  // Every member name first: one that would leave the target refuses all.
  const auto listing = infozip::run_program("unzip", {"-Z1", archive}, "", false);
  if (!listing.started) return PK_BADERR;
  if (listing.status_lost) {
    print(uf, "unzip ran, but its exit status could not be collected\n");
    return PK_BADERR;
  }
  if (listing.code > 1) {  // 1 is a warning: extraction reports it again
    print(uf, infozip::run_program("unzip", {"-Z1", archive}, "").output);
    return listing.code;
  }
  std::istringstream names(listing.output);
  std::string name;
  while (std::getline(names, name))
    if (!infozip::safe_member_name(name)) {
      print(uf, "refused: member \"" + name + "\" would leave the target folder\n");
      return PK_BADERR;
    }

  std::vector<std::string> args{dcl->noflag ? "-o" : "-n"};  // no one to ask
  if (!dcl->ndflag) args.push_back("-j");
  if (dcl->fQuiet >= 2)
    args.push_back("-qq");
  else if (dcl->fQuiet == 1)
    args.push_back("-q");
  args.push_back(archive);
  if (dcl->lpszExtractDir && *dcl->lpszExtractDir) {
    args.push_back("-d");
    args.push_back(dcl->lpszExtractDir);
  }
  const auto result = infozip::run_program("unzip", args, "");
  print(uf, result.output);
  if (result.status_lost) print(uf, "unzip ran, but its exit status could not be collected\n");
  return result.started && !result.status_lost ? result.code : PK_BADERR;
}

}  // namespace

// Short of memory the call gives UnZip's own PK_MEM; anything else thrown is a
// bad error.  Either is told through the application's print callback.
UNZIP_API int Wiz_SingleEntryUnzip(int ifnc, char **, int xfnc, char **, DCL *dcl, USERFUNCTIONS *uf) {
  return boundary::guarded<int>(
      "Wiz_SingleEntryUnzip", {PK_MEM, PK_BADERR},
      [uf](const char *line) {
        if (uf) print(uf, std::string(line) + "\n");
      },
      [&] { return single_entry_unzip(ifnc, xfnc, dcl, uf); });
}
