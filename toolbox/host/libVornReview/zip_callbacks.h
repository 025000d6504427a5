// Callbacks handed to the Info-ZIP libraries.
#pragma once

#include <string>

namespace vornreview {

int print_callback(char *text, unsigned long length);
int replace_callback(char *name);
int password_callback(char *buffer, int size, const char *prompt, const char *name);
int comment_callback(char *comment);
void listing_callback(unsigned long ucsize, unsigned long csize, unsigned cfactor, unsigned mo, unsigned dy,
                      unsigned yr, unsigned hh, unsigned mm, char c, const char *filename, const char *methbuf,
                      unsigned long crc, char fCrypt);
// The listing line without its line end.
std::string listing_line(unsigned long ucsize, unsigned long csize, unsigned cfactor, unsigned mo, unsigned dy,
                         unsigned yr, unsigned hh, unsigned mm, char c, const char *filename);
// Zip's result texts; codes beyond the table get a generic text.
const char *zip_error_text(int code);

}  // namespace vornreview
