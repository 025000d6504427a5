// Reads the viewer's input files the way formatted input reads them: blanks and
// line ends in a pattern match any run of white space, conversions of words and
// numbers skip leading white space, and only the end of the file fails a read.
// Every field is bounded by its caller; CR LF line ends read as LF.
#pragma once

#include <string>
#include <string_view>

namespace reportview {

class TextScanner {
 public:
  explicit TextScanner(std::string_view text);

  enum class Result { Ok, Mismatch, End };

  bool at_end() const { return pos_ >= text_.size(); }
  void skip_space();
  // Matches a literal pattern; stops silently at the first differing character
  // (Mismatch, the character is left unread) and reports End only when the
  // file ends before the pattern does.
  Result literal(std::string_view pattern);
  // One line without its line end; End when nothing is left.
  Result line(std::string *out);
  // The white-space-delimited word after skipping white space.
  Result word(std::string *out);
  // A run of characters up to (not including) the line end; Mismatch when empty.
  Result rest_of_line(std::string *out);
  // A run of characters from the set; Mismatch when empty.
  Result run_of(std::string_view set, std::string *out);
  // One character, white space included.
  Result character(char *out);
  // A decimal integer or a float after skipping white space; Mismatch when the
  // text there is not a number (or does not fit).
  Result integer(int *out);
  Result number(float *out);

 private:
  std::string text_;
  size_t pos_ = 0;
};

// Reads a whole file into memory.  False when it cannot be opened or read, or
// is larger than any input the viewer expects.
enum class FileRead { Ok, CannotOpen, ReadError, CloseError };
FileRead read_small_file(const std::string &path, std::string *contents);

// Cuts a text to at most max bytes without splitting a UTF-8 character.
std::string bounded(std::string_view text, size_t max);

}  // namespace reportview
