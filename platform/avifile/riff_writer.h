// RIFF AVI 1.0 file with one video stream, written front to back; headers
// and the idx1 index are completed by finish().
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "avifile.h"

namespace avi::detail {

class RiffWriter {
 public:
  ~RiffWriter();
  // Writes into a temporary file beside path; finish() moves it there.
  bool open(const std::string &path);
  // Header fields: the stream description and the stored format.
  bool start(const AVISTREAMINFO &info, const BITMAPINFOHEADER &stored, bool compressed);
  // One frame chunk ('00db' or '00dc'); size 0 is an empty (dropped) frame.
  bool write_frame(const void *data, uint32_t size, bool key);
  // Index, header counts, move into place.  Frames after the last good one
  // (a failed write) are cut off first.
  bool finish();
  uint32_t frames() const { return static_cast<uint32_t>(index_.size()); }
  bool started() const { return started_; }

 private:
  struct Entry {
    uint32_t flags, offset, size;
  };
  bool put(const void *data, size_t size);
  bool put32_at(long position, uint32_t value);

  std::FILE *file_ = nullptr;
  std::string path_, temp_;
  bool started_ = false;
  uint32_t chunk_id_ = 0;
  AVISTREAMINFO info_{};
  std::vector<Entry> index_;
  uint64_t good_end_ = 0;
  uint32_t largest_ = 0;
};

}  // namespace avi::detail
