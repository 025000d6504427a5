#include "segment_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <cstdio>

namespace segout {
namespace {

constexpr const char *kSegmentNames[kSegments] = {
    "ald ", "asd ", "sad ", "sid ", "isd ", "ild ", "lid ", "lad ",  //
    "alp ", "asp ", "sap ", "sip ", "isp ", "ilp ", "lip ", "lap ",  //
    "alm ", "asm ", "sam ", "sim ", "ism ", "ilm ", "lim ", "lam ",  //
    "alb ", "asb ", "sab ", "sib ", "isb ", "ilb ", "lib ", "lab ",
};
constexpr size_t kNameColumns = 74;
constexpr size_t kNameLimit = 50;
constexpr size_t kIdLimit = 25;
constexpr const char *kLineEnd = "\r\n";

void put_int(std::string &out, const char *format, int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, v);
  out += buf;
  out += kLineEnd;
}

// "%s %f" without depending on the process locale.
void put_segment(std::string &out, int segment, float value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::fixed, 6);
  out += kSegmentNames[segment];
  out += ' ';
  out.append(buf, res.ptr);
  out += kLineEnd;
}

void put_block(std::string &out, const float values[kSegments]) {
  for (int s = 0; s < kSegments; ++s) put_segment(out, s, values[s]);
}

}  // namespace

std::string format_segment_file(const FileHeader &header, int defects, const DefectValues values[]) {
  std::string out;
  const std::string name = header.name.substr(0, kNameLimit);
  const std::string id = header.id.substr(0, kIdLimit);
  out += name;
  if (name.size() + id.size() < kNameColumns) out.append(kNameColumns - name.size() - id.size(), ' ');
  out += id;
  out += kLineEnd;
  put_int(out, "%2d", header.line2);
  out += header.male ? "male  " : "female";
  out += kLineEnd;
  put_int(out, "%1d", defects);

  if (defects == 0) {
    float unset[kSegments];
    std::fill(std::begin(unset), std::end(unset), -1.0f);
    for (int list = 0; list < 2; ++list) {
      out += "0";
      out += kLineEnd;
      put_block(out, unset);
    }
  }
  for (int d = 0; d < defects; ++d) {
    put_int(out, "%2d", values[d].own_count);
    put_block(out, values[d].own);
    put_int(out, "%2d", values[d].marker_count);
    put_block(out, values[d].marker);
  }
  return out;
}

bool replace_file(const std::string &path, const std::string &text) {
  static std::atomic<unsigned> serial{0};
  const std::string temp = path + ".part" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace segout
