/*
 * Answers the zip libraries' callbacks without keeping any state between calls: text goes straight
 * to stdout, a question about a name gets the fixed answer 1, and a comment request gets an empty
 * string. listing_callback only prints what listing_line builds, so the same line can be had as a
 * string without any output. The result texts come from a constant table indexed by the code
 * itself.
 */
#include "zip_callbacks.h"

#include <cstdio>

namespace vornreview {

int print_callback(char *text, unsigned long length) {
  // The length bounds the text, so it need not end in a zero byte, though printf still stops early
  // at one. A null text prints nothing, yet the full length is returned.
  if (text) std::printf("%.*s", static_cast<int>(length), text);
  std::fflush(stdout);
  return static_cast<int>(length);
}

int replace_callback(char *) { return 1; }

// The buffer is left untouched; the caller gets nothing but the code 1.
int password_callback(char *, int, const char *, const char *) { return 1; }

int comment_callback(char *comment) {
  // Needs room for at least one byte.
  if (comment) comment[0] = '\0';
  return 1;
}

std::string listing_line(unsigned long ucsize, unsigned long csize, unsigned cfactor, unsigned mo, unsigned dy,
                         unsigned yr, unsigned hh, unsigned mm, char c, const char *filename) {
  char ratio[16];
  // 100 has no sign column, so it still fits the four characters of %4s. Factor 25 gives "-25%"
  // for ucsize 80 and csize 100, and " 25%" with the sizes swapped.
  if (cfactor == 100)
    std::snprintf(ratio, sizeof ratio, "100%%");
  else
    std::snprintf(ratio, sizeof ratio, "%c%d%%", ucsize < csize ? '-' : ' ', cfactor);
  char line[1024];
  // A line longer than 1023 characters is cut, which drops the end of a long file name.
  std::snprintf(line, sizeof line, "%7lu  %7lu %4s  %02u-%02u-%02u  %02u:%02u  %c%s", ucsize, csize, ratio, mo, dy,
                yr, hh, mm, c, filename ? filename : "");
  return line;
}

void listing_callback(unsigned long ucsize, unsigned long csize, unsigned cfactor, unsigned mo, unsigned dy,
                      unsigned yr, unsigned hh, unsigned mm, char c, const char *filename, const char *,
                      unsigned long, char) {
  std::printf("%s\n", listing_line(ucsize, csize, cfactor, mo, dy, yr, hh, mm, c, filename).c_str());
}

const char *zip_error_text(int code) {
  static const char *const texts[] = {"",
                                      "",
                                      "Unexpected end of zip file",
                                      "Zip file structure invalid",
                                      "Out of memory",
                                      "Internal logic error",
                                      "Entry too big to split",
                                      "Invalid comment format",
                                      "Zip file invalid or could not spawn unzip",
                                      "Interrupted",
                                      "Temporary file failure",
                                      "Input file read failure",
                                      "Nothing to do!",
                                      "Missing or empty zip file",
                                      "Output file write failure",
                                      "Could not create output file",
                                      "Invalid command arguments",
                                      "",
                                      "File not found or no read permission"};
  // Checked before indexing, since the order of the entries is the numbering: 12 gives "Nothing to
  // do!", while 19 and -1 fall outside.
  if (code < 0 || code >= static_cast<int>(sizeof texts / sizeof texts[0])) return "Unknown zip error";
  return texts[code];
}

}  // namespace vornreview
