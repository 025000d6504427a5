/*
 * Opens an AVI file by parsing it once into tables in memory, then answers questions from those
 * tables. Parser walks the RIFF tree, collects the headers and formats of the streams, and gives
 * each stream a list of frame offsets and sizes. After that, AVIStreamRead is the call that goes
 * back to the disk, for the bytes of one frame. The ReadFile owns its streams; a stream handle
 * counts as a reference on the file too, so the file and its streams go together when the file's
 * count reaches zero.
 */
#include "avireader.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

namespace avi {

// Frame n of a stream is entry n of its table. The size leaves out the 8-byte chunk header and the
// pad byte.
struct FrameEntry {
  uint64_t offset;  // of the chunk's data in the file
  uint32_t size;
};

struct ReadStream {
  ReadFile *file = nullptr;
  AVISTREAMINFO info{};
  std::vector<uint8_t> format;
  std::vector<FrameEntry> frames;
  // The first reference stands for the owning file, so once the caller has released every handle
  // it got, AVIStreamRelease returns 1 and the stream lives on until the file goes.
  int references = 1;
};

struct ReadFile {
  std::FILE *fp = nullptr;
  uint64_t size = 0;
  uint32_t avih[14] = {};
  std::vector<ReadStream *> streams;
  int references = 1;
  ~ReadFile() {
    for (ReadStream *s : streams) delete s;
    if (fp) std::fclose(fp);
  }
};

namespace {

// The top byte is widened to unsigned first, since shifting a value of 128 or more by 24 would run
// into the sign bit of an int.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Seeks from the start of the file on every call, so callers may read in any order. A short read
// counts as failure.
bool read_at(std::FILE *fp, uint64_t at, void *out, size_t n) {
  return std::fseek(fp, static_cast<long>(at), SEEK_SET) == 0 && std::fread(out, 1, n, fp) == n;
}

// Stream number of a chunk id "nnxx", or -1.
int chunk_stream(uint32_t id) {
  // The first character of an id sits in its lowest byte: "12dc" gives a = 1 and b = 2, stream 12.
  // Ids that don't start with two digits, such as "LIST", give -1.
  const int a = static_cast<int>(id & 0xFF) - '0', b = static_cast<int>((id >> 8) & 0xFF) - '0';
  if (a < 0 || a > 9 || b < 0 || b > 9) return -1;
  return a * 10 + b;
}

// Accepts "db" and "dc" chunks, uncompressed and compressed pictures. Others, such as the "wb"
// chunks of sound, get no frame entry.
bool is_frame_chunk(uint32_t id) {
  const char c = static_cast<char>((id >> 16) & 0xFF), d = static_cast<char>(id >> 24);
  return (c == 'd' && (d == 'b' || d == 'c'));
}

// Works in two passes: walk() gathers the streams and notes where movi and idx1 lie, and frames
// are entered afterwards, because add_frame checks stream numbers against the finished list.
class Parser {
 public:
  explicit Parser(ReadFile &f) : f_(f) {}

  bool parse() {
    uint8_t head[12];
    if (!read_at(f_.fp, 0, head, 12) || le32(head) != fourcc("RIFF") || le32(head + 8) != fourcc("AVI ")) return false;
    // The RIFF size counts from byte 8, hence the 8 added. A file cut short ends the walk at its
    // real size instead.
    const uint64_t end = std::min<uint64_t>(f_.size, 8ull + le32(head + 4));
    walk(12, end, 0);
    if (f_.streams.empty()) return true;
    // The movi walk is the fallback for an index that is missing, empty or unreadable. An index
    // that was read but yielded no frames is still taken as it is.
    if (!index_from_idx1()) walk_movi(movi_start_, movi_end_, 0);
    return true;
  }

 private:
  // The chunks of [at, end): hdrl, strl, movi lists and their pieces.
  void walk(uint64_t at, uint64_t end, int depth) {
    // A chunk needs its 8 header bytes inside the range, and the depth limit bounds the recursion
    // on deeply nested lists.
    while (at + 8 <= end && depth < 8) {
      uint8_t ck[12];
      if (!read_at(f_.fp, at, ck, 8)) return;
      const uint32_t id = le32(ck), size = le32(ck + 4);
      // Chunks start on even offsets: a size of 5 moves on by 6 bytes of data. The sum is 64-bit,
      // so a huge size cannot wrap and send the walk backwards.
      const uint64_t data = at + 8, next = data + size + (size & 1);
      // A chunk that claims more than its parent holds is cut at the parent's end, so stop - data
      // below is never negative.
      const uint64_t stop = std::min<uint64_t>(data + size, end);
      if (id == fourcc("LIST") && stop >= data + 4 && read_at(f_.fp, data, ck + 8, 4)) {
        const uint32_t type = le32(ck + 8);
        if (type == fourcc("movi")) {
          // Points at the "movi" fourcc itself, the place idx1 offsets usually count from. The
          // list is not entered here, and a later movi list would replace this one.
          movi_start_ = data;
          movi_end_ = stop;
        } else {
          if (type == fourcc("strl")) {
            auto *stream = new ReadStream;
            stream->file = &f_;
            // Added before its list is walked, so that the strh and strf chunks inside find their
            // stream at the back.
            f_.streams.push_back(stream);
          }
          walk(data + 4, stop, depth + 1);
        }
      } else if (id == fourcc("avih")) {
        // Starts zeroed, so fields missing from a shorter chunk read as 0.
        uint8_t b[56] = {};
        if (read_at(f_.fp, data, b, std::min<uint64_t>(56, stop - data)))
          for (int i = 0; i < 14; ++i) f_.avih[i] = le32(b + 4 * i);
      } else if (id == fourcc("strh") && !f_.streams.empty()) {
        uint8_t b[56] = {};
        if (read_at(f_.fp, data, b, std::min<uint64_t>(56, stop - data))) {
          AVISTREAMINFO &s = f_.streams.back()->info;
          s.fccType = le32(b);
          s.fccHandler = le32(b + 4);
          s.dwFlags = le32(b + 8);
          s.wPriority = static_cast<uint16_t>(b[12] | b[13] << 8);
          s.wLanguage = static_cast<uint16_t>(b[14] | b[15] << 8);
          s.dwInitialFrames = le32(b + 16);
          s.dwScale = le32(b + 20);
          s.dwRate = le32(b + 24);
          s.dwStart = le32(b + 28);
          s.dwLength = le32(b + 32);
          s.dwSuggestedBufferSize = le32(b + 36);
          s.dwQuality = le32(b + 40);
          s.dwSampleSize = le32(b + 44);
          // The frame rectangle is stored as 16-bit signed numbers: bytes FF FF become -1.
          const auto word = [&](int o) { return static_cast<int16_t>(b[o] | b[o + 1] << 8); };
          s.rcFrame = RECT{word(48), word(50), word(52), word(54)};
        }
      } else if (id == fourcc("strf") && !f_.streams.empty()) {
        // A format larger than any bitmap header with a palette is cut.
        std::vector<uint8_t> &format = f_.streams.back()->format;
        format.resize(std::min<uint64_t>(stop - data, 4096));
        if (!read_at(f_.fp, data, format.data(), format.size())) format.clear();
      } else if (id == fourcc("idx1")) {
        idx1_at_ = data;
        idx1_size_ = stop - data;
      }
      at = next;
    }
  }

  void add_frame(uint32_t id, uint64_t data, uint32_t size) {
    const int n = chunk_stream(id);
    // Entries for unknown streams or other kinds of chunk are passed over and take up no frame
    // position.
    if (n < 0 || n >= static_cast<int>(f_.streams.size()) || !is_frame_chunk(id)) return;
    // The offset is tested first, so the subtraction cannot wrap below zero.
    if (data > f_.size || size > f_.size - data) return;  // beyond the file: not a frame
    f_.streams[n]->frames.push_back(FrameEntry{data, size});
  }

  bool index_from_idx1() {
    if (!idx1_size_ || !movi_start_) return false;
    const size_t count = static_cast<size_t>(idx1_size_ / 16);
    if (count == 0) return false;
    std::vector<uint8_t> all;
    all.resize(count * 16);
    if (!read_at(f_.fp, idx1_at_, all.data(), count * 16)) return false;
    // Offsets count from the movi fourcc, or (some writers) from the file's start.
    const uint32_t first = le32(all.data() + 8);
    // The first entry decides for the whole index. With movi at 220, a first offset of 4 is
    // relative and leads to data at 220 + 4 + 8 = 232; a first offset of 224 is absolute and leads
    // to the same 232.
    const uint64_t base = first >= movi_start_ ? 0 : movi_start_;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t *e = all.data() + 16 * i;
      add_frame(le32(e), base + le32(e + 8) + 8, le32(e + 12));
    }
    return true;
  }

  void walk_movi(uint64_t at, uint64_t end, int depth) {
    if (!at) return;
    at += 4;  // the list type
    while (at + 8 <= end && depth < 4) {
      uint8_t ck[12];
      if (!read_at(f_.fp, at, ck, 8)) return;
      const uint32_t id = le32(ck), size = le32(ck + 4);
      // A nested list groups chunks inside movi. The position passed on is that of its list type,
      // just as movi_start_ is for the outer call.
      if (id == fourcc("LIST"))
        walk_movi(at + 8, std::min<uint64_t>(at + 8 + size, end), depth + 1);
      else
        add_frame(id, at + 8, size);
      at += 8 + size + (size & 1);
    }
  }

  ReadFile &f_;
  uint64_t movi_start_ = 0, movi_end_ = 0, idx1_at_ = 0, idx1_size_ = 0;
};

}  // namespace

HRESULT AVIFileOpenA(PAVIREADFILE *file, const char *path, uint32_t mode) {
  if (!file || !path) return AVIERR_BADPARAM;
  *file = nullptr;
  if (mode & (OF_WRITE | OF_CREATE)) return AVIERR_BADFLAGS;  // reading only
  auto *f = new ReadFile;
  f->fp = std::fopen(path, "rb");
  if (!f->fp) {
    delete f;
    return AVIERR_FILEOPEN;
  }
  if (std::fseek(f->fp, 0, SEEK_END) == 0) f->size = static_cast<uint64_t>(std::ftell(f->fp));
  // Deleting the file on failure also closes it and frees the streams parsed so far.
  if (!Parser(*f).parse()) {
    delete f;
    return AVIERR_BADFORMAT;
  }
  *file = f;
  return AVIERR_OK;
}

HRESULT AVIFileInfoA(PAVIREADFILE file, AVIFILEINFO *info, int32_t size) {
  if (!file || !info || size < static_cast<int32_t>(sizeof(AVIFILEINFO))) return AVIERR_BADPARAM;
  std::memset(info, 0, sizeof *info);
  // The words of the avih chunk stand in the order in which RiffWriter::start lays them out.
  const uint32_t *h = file->avih;
  info->dwMaxBytesPerSec = h[1];
  info->dwFlags = h[3];
  info->dwCaps = AVIFILECAPS_CANREAD | AVIFILECAPS_ALLKEYFRAMES | AVIFILECAPS_NOCOMPRESSION;
  info->dwStreams = static_cast<uint32_t>(file->streams.size());
  info->dwSuggestedBufferSize = h[7];
  info->dwWidth = h[8];
  info->dwHeight = h[9];
  for (ReadStream *s : file->streams)
    if (s->info.fccType == streamtypeVIDEO) {
      info->dwScale = s->info.dwScale;
      info->dwRate = s->info.dwRate;
      // The larger count wins: a header that still says 0 with 40 indexed frames gives 40.
      info->dwLength = std::max<uint32_t>(s->info.dwLength, static_cast<uint32_t>(s->frames.size()));
      break;
    }
  if (!info->dwLength) info->dwLength = h[4];
  std::strcpy(info->szFileType, "AVI");
  return AVIERR_OK;
}

HRESULT AVIFileGetStream(PAVIREADFILE file, PAVIREADSTREAM *stream, uint32_t type, int32_t index) {
  if (!file || !stream) return AVIERR_BADPARAM;
  *stream = nullptr;
  // The index is counted down on streams of the wanted type alone, so index 1 with the video type
  // means the second video stream, wherever it stands in the file.
  for (ReadStream *s : file->streams)
    if ((type == 0 || s->info.fccType == type) && index-- == 0) {
      ++s->references;
      ++file->references;
      *stream = s;
      return AVIERR_OK;
    }
  return AVIERR_NODATA;
}

HRESULT AVIStreamReadFormat(PAVIREADSTREAM stream, int32_t, void *format, int32_t *size) {
  if (!stream || !size) return AVIERR_BADPARAM;
  const auto have = static_cast<int32_t>(stream->format.size());
  // A short buffer gets the part that fits and the call still succeeds: with 40 offered and 44
  // held, 40 bytes are copied and *size becomes 44.
  const auto copy = static_cast<size_t>(std::min(have, std::max(*size, 0)));
  if (format && copy) std::memcpy(format, stream->format.data(), copy);
  *size = have;
  return AVIERR_OK;
}

HRESULT AVIStreamInfoA(PAVIREADSTREAM stream, AVISTREAMINFO *info, int32_t size) {
  if (!stream || !info || size < static_cast<int32_t>(sizeof(AVISTREAMINFO))) return AVIERR_BADPARAM;
  *info = stream->info;
  // The index is what the file holds: the header's length may say otherwise.
  info->dwLength = static_cast<uint32_t>(stream->frames.size());
  return AVIERR_OK;
}

int32_t AVIStreamStart(PAVIREADSTREAM stream) { return stream ? static_cast<int32_t>(stream->info.dwStart) : -1; }

int32_t AVIStreamLength(PAVIREADSTREAM stream) {
  return stream ? static_cast<int32_t>(stream->frames.size()) : -1;
}

HRESULT AVIStreamRead(PAVIREADSTREAM stream, int32_t position, int32_t, void *buffer, int32_t bufferSize,
                      int32_t *bytes, int32_t *samplesRead) {
  if (!stream) return AVIERR_BADHANDLE;
  if (bytes) *bytes = 0;
  if (samplesRead) *samplesRead = 0;
  // Positions count from the stream's start: with dwStart 10, position 12 is frame 2. The 64-bit
  // difference keeps positions before the start negative.
  const int64_t n = static_cast<int64_t>(position) - stream->info.dwStart;
  if (n < 0 || n >= static_cast<int64_t>(stream->frames.size())) return AVIERR_OK;  // nothing there
  const FrameEntry &e = stream->frames[static_cast<size_t>(n)];
  if (bytes) *bytes = static_cast<int32_t>(e.size);
  if (!buffer) return AVIERR_OK;
  if (bufferSize < 0 || e.size > static_cast<uint32_t>(bufferSize)) return AVIERR_BUFFERTOOSMALL;
  if (!read_at(stream->file->fp, e.offset, buffer, e.size)) return AVIERR_FILEREAD;
  // An empty frame also gives 0 bytes, but with one sample read; a position outside the stream
  // gives 0 samples.
  if (samplesRead) *samplesRead = 1;
  return AVIERR_OK;
}

uint32_t AVIStreamRelease(PAVIREADSTREAM stream) {
  if (!stream) return 0;
  const auto left = static_cast<uint32_t>(--stream->references);
  // Comes last, with the count already saved, because it may delete the file and this stream with
  // it.
  AVIFileRelease(stream->file);
  return left;
}

uint32_t AVIFileRelease(PAVIREADFILE file) {
  if (!file) return 0;
  const auto left = static_cast<uint32_t>(--file->references);
  if (left == 0) delete file;
  return left;
}

}  // namespace avi
