/*
 * Turns the result codes of AVI calls into the line shown to the user. avi_error_line asks
 * avi_result_text for the wording and adds a number worked out from the code itself, so a code
 * without a known text still shows its number.
 */
#include "avi_result_text.h"

#include <cstdio>

#include "avifile.h"

namespace vornavi {

const char *avi_result_text(int32_t code) {
  if (code == 0) return "Success";
  if (code == avi::REGDB_E_CLASSNOTREG) return "REGDB_E_CLASSNOTREG: file type not recognised";
  struct Entry {
    int n;
    const char *text;
  };
  static const Entry table[] = {
      {101, "AVIERR_UNSUPPORTED: compression is not supported for this type of data"},
      {102, "AVIERR_BADFORMAT: corrupt file or unrecognized format"},
      {103, "AVIERR_MEMORY: insufficient memory"},
      {104, "AVIERR_INTERNAL: internal error"},
      {105, "AVIERR_BADFLAGS"},
      {106, "AVIERR_BADPARAM"},
      {107, "AVIERR_BADSIZE"},
      {108, "AVIERR_BADHANDLE"},
      {109, "AVIERR_FILEREAD: disk error while reading file"},
      {110, "AVIERR_FILEWRITE: disk error while writing file"},
      {111, "AVIERR_FILEOPEN: disk error while opening file"},
      {112, "AVIERR_COMPRESSOR"},
      {113, "AVIERR_NOCOMPRESSOR: a suitable compressor could not be found"},
      {114, "AVIERR_READONLY: file is read-only"},
      {116, "AVIERR_BUFFERTOOSMALL"},
      {117, "AVIERR_CANTCOMPRESS"},
      {198, "AVIERR_USERABORT"},
      {199, "AVIERR_ERROR"},
  };
  for (const Entry &e : table)
    if (code == avi::make_avierr(e.n)) return e.text;
  return "unknown avi result code";
}

std::string avi_error_line(int32_t code) {
  char text[200];
  std::snprintf(text, sizeof text, "%s", avi_result_text(code));  // cut at 199
  char line[300];
  // The low 16 bits less 0x4000 give back the n of make_avierr(n). Other codes go negative when
  // their low word is below 0x4000: 0 prints as -16384. The cast to int comes before the
  // subtraction so that it stays signed.
  std::snprintf(line, sizeof line, "AVI Creation Error:  %d  [%s]",
                static_cast<int>(static_cast<uint32_t>(code) & 0xffff) - 0x4000, text);
  return line;
}

}  // namespace vornavi
