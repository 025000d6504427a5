/*
 * Writes an AVI file with one video stream under a work name and publishes it under its real name
 * when finished. start() lays down a header of fixed size with zeros for what is not known yet,
 * write_frame() appends chunks and remembers their index entries, and finish() adds the index and
 * fills in the header. good_end_ marks the end of the last complete chunk and moves on after a
 * chunk has been written and flushed, so the remains of a failed write are overwritten or cut off.
 * A writer destroyed without finish() leaves no movie.
 */
#include "riff_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "FileSteps.h"
#include "PublishWritten.h"
#include "StagedFiles.h"

namespace avi::detail {
namespace {

// Fixed offsets of the header we write (one stream, 40-byte format).
constexpr long kRiffSize = 4;
// The avih chunk starts at 24, after the 12-byte RIFF and hdrl headers. Its own header takes 8,
// and the frame count is its fifth word, so 48.
constexpr long kAvihFrames = 24 + 8 + 16;
constexpr long kAvihBuffer = 24 + 8 + 28;
constexpr long kAvihMaxBytes = 24 + 8 + 4;
// The strh chunk starts at 100: avih ends at 24 + 8 + 56 = 88 and the strl list header takes 12.
constexpr long kStrhLength = 100 + 8 + 32;
constexpr long kStrhBuffer = 100 + 8 + 36;
// The strf chunk runs from 164 to 212, where the movi list begins; its size field follows the
// "LIST" fourcc.
constexpr long kMoviSize = 216;
constexpr uint32_t kMoviStart = 220;  // the 'movi' fourcc; idx1 offsets count from here
constexpr uint32_t kDataStart = 224;
constexpr uint64_t kMaxFile = 0x7fffffffu;  // readers take RIFF sizes as signed

// Collects values low byte first whatever the machine's byte order: 0x01020304 becomes 04 03 02
// 01.
struct Bytes {
  std::vector<uint8_t> b;
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void u16(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  void cc(const char *c) { u32(fourcc(c)); }
};

}  // namespace

RiffWriter::~RiffWriter() {
  // Still open means finish() did not run, so the work file is discarded.
  if (file_) {
    std::fclose(file_);
    std::remove(temp_.c_str());
  }
}

bool RiffWriter::open(const std::string &path) {
  path_ = path;
  // Written under a work name beside the movie; a killed writer's is
  // cleared by the next writer (or reader) of that folder.
  fileio::RecoverFolder(fileio::FolderPart(path));
  int fd = fileio::CreateTemporaryBeside(path, 0644, &temp_);
  if (fd < 0) return false;
  file_ = fdopen(fd, "wb");
  // Until fdopen succeeds the descriptor is ours to close; afterwards fclose does it.
  if (!file_) {
    close(fd);
    std::remove(temp_.c_str());
    return false;
  }
  return true;
}

bool RiffWriter::put(const void *data, size_t size) {
  // An empty frame comes with a null pointer, so size 0 succeeds without calling fwrite.
  return size == 0 || std::fwrite(data, 1, size, file_) == size;
}

bool RiffWriter::put32_at(long position, uint32_t value) {
  Bytes v;
  v.u32(value);
  return std::fseek(file_, position, SEEK_SET) == 0 && put(v.b.data(), 4);
}

bool RiffWriter::start(const AVISTREAMINFO &info, const BITMAPINFOHEADER &stored, bool compressed) {
  info_ = info;
  chunk_id_ = fourcc(compressed ? "00dc" : "00db");
  Bytes h;
  h.cc("RIFF"); h.u32(0); h.cc("AVI ");
  h.cc("LIST"); h.u32(192); h.cc("hdrl");
  h.cc("avih"); h.u32(56);
  // Microseconds per frame: scale 1 and rate 25 give 40000. Computed in double because the product
  // can exceed 32 bits.
  h.u32(info.dwRate ? static_cast<uint32_t>(1000000.0 * info.dwScale / info.dwRate) : 0);
  h.u32(0);     // max bytes per second, set at the end
  h.u32(0);     // padding granularity
  h.u32(0x10);  // AVIF_HASINDEX
  h.u32(0);     // total frames, set at the end
  h.u32(0);     // initial frames
  h.u32(1);     // streams
  h.u32(0);     // suggested buffer, set at the end
  h.u32(static_cast<uint32_t>(stored.biWidth));
  h.u32(static_cast<uint32_t>(stored.biHeight));
  for (int i = 0; i < 4; ++i) h.u32(0);
  h.cc("LIST"); h.u32(116); h.cc("strl");
  h.cc("strh"); h.u32(56);
  h.u32(info.fccType);
  h.u32(info.fccHandler);
  h.u32(info.dwFlags);
  h.u16(info.wPriority);
  h.u16(info.wLanguage);
  h.u32(info.dwInitialFrames);
  h.u32(info.dwScale);
  h.u32(info.dwRate);
  h.u32(info.dwStart);
  h.u32(0);  // length, set at the end
  h.u32(info.dwSuggestedBufferSize);
  h.u32(info.dwQuality);
  h.u32(info.dwSampleSize);
  h.u16(static_cast<uint16_t>(info.rcFrame.left));
  h.u16(static_cast<uint16_t>(info.rcFrame.top));
  h.u16(static_cast<uint16_t>(info.rcFrame.right));
  h.u16(static_cast<uint16_t>(info.rcFrame.bottom));
  h.cc("strf"); h.u32(40);
  h.u32(stored.biSize);
  h.u32(static_cast<uint32_t>(stored.biWidth));
  h.u32(static_cast<uint32_t>(stored.biHeight));
  h.u16(stored.biPlanes);
  h.u16(stored.biBitCount);
  h.u32(stored.biCompression);
  h.u32(stored.biSizeImage);
  h.u32(static_cast<uint32_t>(stored.biXPelsPerMeter));
  h.u32(static_cast<uint32_t>(stored.biYPelsPerMeter));
  h.u32(stored.biClrUsed);
  h.u32(stored.biClrImportant);
  h.cc("LIST"); h.u32(0); h.cc("movi");
  // The size check ties the fields above to the fixed offsets: a field added or dropped makes
  // start() fail before finish() could patch the wrong bytes. The writer then stays unstarted and
  // takes no frames.
  if (h.b.size() != kDataStart || !put(h.b.data(), h.b.size()) || std::fflush(file_) != 0) return false;
  good_end_ = kDataStart;
  // Begins at the caller's suggested size and can only grow, so small packets do not lower it.
  largest_ = info.dwSuggestedBufferSize;
  started_ = true;
  return true;
}

bool RiffWriter::write_frame(const void *data, uint32_t size, bool key) {
  // The chunk header takes 8 bytes and odd data gets a pad byte: 5 bytes of data take up 14. The
  // size field and the index still say 5.
  const uint64_t end = good_end_ + 8 + size + (size & 1);
  // Room for this chunk and the index that follows it.
  if (!started_ || end + 8 + 16ull * (index_.size() + 1) > kMaxFile) return false;
  // The index entry's room first: short of memory, nothing has been written.
  index_.reserve(index_.size() + 1);
  Bytes h;
  h.u32(chunk_id_);
  h.u32(size);
  const uint8_t pad = 0;
  // Seeks to the end of the last good chunk, not to wherever a failed write stopped. The flush
  // brings a full disk to light at this frame, before it is indexed.
  if (std::fseek(file_, static_cast<long>(good_end_), SEEK_SET) != 0 || !put(h.b.data(), 8) || !put(data, size) ||
      ((size & 1) && !put(&pad, 1)) || std::fflush(file_) != 0)
    return false;
  // Offsets count from the "movi" fourcc, so the first frame, at 224, gets 4. If it holds 5 bytes,
  // the next one gets 18.
  index_.push_back({key ? AVIIF_KEYFRAME : 0u, static_cast<uint32_t>(good_end_ - kMoviStart), size});
  good_end_ = end;
  if (size > largest_) largest_ = size;
  return true;
}

bool RiffWriter::finish() {
  if (!file_) return false;
  bool ok = started_;
  if (ok) {
    Bytes idx;
    idx.cc("idx1");
    idx.u32(static_cast<uint32_t>(16 * index_.size()));
    for (const Entry &e : index_) {
      idx.u32(chunk_id_);
      idx.u32(e.flags);
      idx.u32(e.offset);
      idx.u32(e.size);
    }
    const uint64_t file_end = good_end_ + idx.b.size();
    // 50 frames at scale 1 and rate 25 last 2 seconds. A movie without frames gives 0 here, and
    // the rate below is then 0 instead of a division by zero.
    const double seconds = info_.dwRate ? static_cast<double>(frames()) * info_.dwScale / info_.dwRate : 0;
    const auto bytes_per_second =
        static_cast<uint32_t>(seconds > 0 ? static_cast<double>(good_end_ - kDataStart) / seconds : 0);
    // The index goes over anything a failed frame left behind, and ftruncate cuts what sticks out
    // beyond it. The flush has to come first, as ftruncate works on the descriptor and knows
    // nothing of buffered bytes. The header is patched last.
    ok = std::fseek(file_, static_cast<long>(good_end_), SEEK_SET) == 0 && put(idx.b.data(), idx.b.size()) &&
         std::fflush(file_) == 0 && ftruncate(fileno(file_), static_cast<off_t>(file_end)) == 0 &&
         put32_at(kRiffSize, static_cast<uint32_t>(file_end - 8)) &&
         put32_at(kMoviSize, static_cast<uint32_t>(good_end_ - kMoviStart)) &&
         put32_at(kAvihFrames, frames()) && put32_at(kAvihBuffer, largest_) &&
         put32_at(kAvihMaxBytes, bytes_per_second) && put32_at(kStrhLength, frames()) &&
         put32_at(kStrhBuffer, largest_);
  }
  // ok stands on the right here and below, so the flush and the close run even after an earlier
  // failure.
  ok = std::fflush(file_) == 0 && ok;
  ok = std::fclose(file_) == 0 && ok;
  // Tells the destructor there is nothing left to close or remove, and makes a second finish()
  // return false.
  file_ = nullptr;
  if (ok && fileio::PublishWrittenFile(temp_, path_) == 0) return true;
  std::remove(temp_.c_str());
  return false;
}

}  // namespace avi::detail
