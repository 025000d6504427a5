/*
 * Loads a small file into memory and takes it apart from a moving position, much as scanf would.
 * The scanner keeps its own copy of the text, and its reads continue from pos_, answering Ok,
 * Mismatch or End. Words and numbers skip leading white space first, while lines, runs and single
 * characters start exactly at the position. Callers therefore have to read in the order of the
 * file.
 */
#include "text_scanner.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <system_error>

namespace reportview {

namespace {

// isspace is undefined for negative values, which bytes from 0x80 up are where char is signed.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// No input of the viewer comes near this; a larger file is refused rather
// than read into memory.
constexpr long kMaxFileBytes = 8L * 1024 * 1024;

}  // namespace

TextScanner::TextScanner(std::string_view text) {
  text_.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before LF is dropped; a lone CR stays in the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    text_.push_back(text[i]);
  }
}

void TextScanner::skip_space() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
}

TextScanner::Result TextScanner::literal(std::string_view pattern) {
  for (char p : pattern) {
    // A blank in the pattern matches any amount of white space, even none. After a mismatch, what
    // matched so far stays consumed.
    if (is_space(p)) {
      skip_space();
      continue;
    }
    if (at_end()) return Result::End;
    if (text_[pos_] != p) return Result::Mismatch;
    ++pos_;
  }
  return Result::Ok;
}

TextScanner::Result TextScanner::line(std::string *out) {
  if (at_end()) return Result::End;
  const size_t end = text_.find('\n', pos_);
  const size_t stop = end == std::string::npos ? text_.size() : end;
  out->assign(text_, pos_, stop - pos_);
  // The newline is consumed but not returned, and an empty line is Ok. rest_of_line differs in
  // both: it leaves the newline and calls an empty rest a Mismatch.
  pos_ = end == std::string::npos ? text_.size() : end + 1;
  return Result::Ok;
}

TextScanner::Result TextScanner::word(std::string *out) {
  skip_space();
  if (at_end()) return Result::End;
  const size_t start = pos_;
  while (pos_ < text_.size() && !is_space(text_[pos_])) ++pos_;
  out->assign(text_, start, pos_ - start);
  return Result::Ok;
}

TextScanner::Result TextScanner::rest_of_line(std::string *out) {
  if (at_end()) return Result::End;
  const size_t start = pos_;
  while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
  if (pos_ == start) return Result::Mismatch;
  out->assign(text_, start, pos_ - start);
  return Result::Ok;
}

TextScanner::Result TextScanner::run_of(std::string_view set, std::string *out) {
  if (at_end()) return Result::End;
  const size_t start = pos_;
  while (pos_ < text_.size() && set.find(text_[pos_]) != std::string_view::npos) ++pos_;
  if (pos_ == start) return Result::Mismatch;
  out->assign(text_, start, pos_ - start);
  return Result::Ok;
}

TextScanner::Result TextScanner::character(char *out) {
  if (at_end()) return Result::End;
  *out = text_[pos_++];
  return Result::Ok;
}

namespace {

// A number in the C locale's form after skipping white space; a leading '+'
// is allowed as formatted input allows it.
template <typename T, typename... Format>
TextScanner::Result parse_number(const std::string &text, size_t &pos, T *out, Format... format) {
  if (pos >= text.size()) return TextScanner::Result::End;
  const char *first = text.data() + pos;
  const char *last = text.data() + text.size();
  // from_chars takes no leading '+', so it is skipped here. A second sign is refused, or "+-5"
  // would pass as -5.
  if (*first == '+' && ++first < last && (*first == '+' || *first == '-')) return TextScanner::Result::Mismatch;
  const auto [ptr, ec] = std::from_chars(first, last, *out, format...);
  // A number too large for the type also ends here, and pos stays at its start.
  if (ec != std::errc()) return TextScanner::Result::Mismatch;
  pos = static_cast<size_t>(ptr - text.data());
  return TextScanner::Result::Ok;
}

}  // namespace

TextScanner::Result TextScanner::integer(int *out) {
  skip_space();
  return parse_number(text_, pos_, out);
}

TextScanner::Result TextScanner::number(float *out) {
  skip_space();
  return parse_number(text_, pos_, out, std::chars_format::general);
}

FileRead read_small_file(const std::string &path, std::string *contents) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return FileRead::CannotOpen;
  contents->clear();
  char buffer[65536];
  bool failed = false;
  for (;;) {
    const size_t got = std::fread(buffer, 1, sizeof buffer, f);
    contents->append(buffer, got);
    // Checked after each block, so at most one block beyond the limit is held.
    if (static_cast<long>(contents->size()) > kMaxFileBytes) {
      failed = true;
      break;
    }
    // A short read means end of file or an error; ferror tells which.
    if (got < sizeof buffer) {
      failed = std::ferror(f) != 0;
      break;
    }
  }
  if (std::fclose(f) != 0) return FileRead::CloseError;
  return failed ? FileRead::ReadError : FileRead::Ok;
}

std::string bounded(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  // text[cut] is the first byte dropped. With "aé", bytes 61 C3 A9, and max 2 it is A9, so the cut
  // moves back to 1 and leaves "a".
  size_t cut = max;
  // Step back over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

}  // namespace reportview
