/*
 * Hands out reference-counted files and streams and carries frames from the caller into a movie on
 * disk. A frame passes from AVIStreamWrite through write_sample, then through the stream's
 * compressor if it has one, into the RiffWriter of the file. A plain stream holds a reference on
 * its file and a compressed stream holds one on its source, so the movie is completed when the
 * last handle of that chain goes. The calls build on each other: open, create a stream, optionally
 * wrap it in a compressed one, set the format, write frames, release.
 */
#include "avifile.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "compressor.h"
#include "riff_writer.h"

namespace avi {

struct File {
  int references = 1;
  detail::RiffWriter writer;
  // Set by the first AVIFileCreateStream and not cleared when that stream is released, so a file
  // takes one stream in its lifetime.
  bool has_stream = false;
};

struct Stream {
  File *file = nullptr;
  Stream *source = nullptr;  // a compressed stream writes through its source
  AVISTREAMINFO info{};
  AVICOMPRESSOPTIONS options{};
  std::unique_ptr<detail::Compressor> compressor;
  BITMAPINFOHEADER input{};
  bool has_format = false;
  bool failed = false;  // a write failed: the movie ended at its last good frame
  int references = 1;
};

namespace {

uint32_t image_size(const BITMAPINFOHEADER &f) {
  // Rows of 3-byte pixels are padded to a multiple of 4 bytes: width 3 gives (72 + 31) / 32 = 3
  // words, 12 bytes a row, so a height of 2 gives 24.
  return ((24u * static_cast<uint32_t>(f.biWidth) + 31) / 32) * 4 * static_cast<uint32_t>(f.biHeight);
}

void release_file(File *file) {
  if (--file->references > 0) return;
  // The last reference writes the index and the final header values. If no format was ever set,
  // finish() removes the work file and no movie appears.
  file->writer.finish();
  delete file;
}

}  // namespace

std::vector<CompressorChoice> AVIInstalledCompressors() { return detail::installed_compressors(); }

void AVIFileInit() {}
void AVIFileExit() {}

HRESULT AVIFileOpen(PAVIFILE *file, const char *path, uint32_t mode) {
  if (!file || !path || !*path) return AVIERR_BADPARAM;
  *file = nullptr;
  if (!(mode & OF_WRITE) || !(mode & OF_CREATE)) return AVIERR_BADFLAGS;  // writing only
  auto f = std::make_unique<File>();
  if (!f->writer.open(path)) return AVIERR_FILEOPEN;
  *file = f.release();
  return AVIERR_OK;
}

HRESULT AVIFileCreateStream(PAVIFILE file, PAVISTREAM *stream, const AVISTREAMINFO *info) {
  if (!file || !stream || !info) return AVIERR_BADPARAM;
  if (info->fccType != streamtypeVIDEO) return AVIERR_UNSUPPORTED;
  if (file->has_stream) return AVIERR_UNSUPPORTED;  // one video stream per file
  // One frame lasts dwScale / dwRate seconds, such as 1 / 25, so neither may be zero.
  if (info->dwScale == 0 || info->dwRate == 0) return AVIERR_BADPARAM;
  auto *s = new Stream;
  s->file = file;
  s->info = *info;
  file->has_stream = true;
  // The stream keeps the file alive, so the caller may release the file handle first and go on
  // writing.
  ++file->references;
  *stream = s;
  return AVIERR_OK;
}

HRESULT AVIMakeCompressedStream(PAVISTREAM *compressed, PAVISTREAM source, const AVICOMPRESSOPTIONS *options) {
  if (!compressed || !source) return AVIERR_BADPARAM;
  *compressed = nullptr;
  const uint32_t handler = options ? options->fccHandler : 0;
  std::unique_ptr<detail::Compressor> compressor;
  // With no compressor made here, the null pointer later tells AVIStreamSetFormat and write_sample
  // to store the rows as they come.
  if (handler != 0 && handler != fourcc("DIB ")) {
    compressor = detail::Compressor::for_handler(handler);
    if (!compressor) return AVIERR_NOCOMPRESSOR;
  }
  auto *s = new Stream;
  s->file = source->file;
  s->source = source;
  s->info = source->info;
  if (options) s->options = *options;
  s->compressor = std::move(compressor);
  // The file's own count stays as it is: the source already holds a reference on the file, and
  // this one holds the source.
  ++source->references;
  *compressed = s;
  return AVIERR_OK;
}

HRESULT AVIStreamSetFormat(PAVISTREAM stream, int32_t position, const void *format, int32_t size) {
  if (!stream || !format || size < static_cast<int32_t>(sizeof(BITMAPINFOHEADER)) || position != 0)
    return AVIERR_BADPARAM;
  if (stream->has_format) return AVIERR_UNSUPPORTED;  // set once, from the first frame
  BITMAPINFOHEADER f;
  std::memcpy(&f, format, sizeof f);
  if (f.biSize != 40 || f.biWidth <= 0 || f.biHeight <= 0 || f.biPlanes != 1 || f.biBitCount != 24 ||
      f.biCompression != 0)
    return AVIERR_BADFORMAT;
  BITMAPINFOHEADER stored = f;
  stored.biSizeImage = image_size(f);
  // The quality of the compression options wins; zero there falls back to the one given with the
  // stream.
  const uint32_t quality = stream->options.dwQuality ? stream->options.dwQuality : stream->info.dwQuality;
  if (stream->compressor) {
    if (HRESULT r = stream->compressor->start(f, quality, stream->info.dwScale, stream->info.dwRate); r != AVIERR_OK)
      return r;
    stored = stream->compressor->stored_format();
  }
  AVISTREAMINFO info = stream->info;
  // The header names the tag the compressor stores, which may differ from the handler asked for:
  // "MSVC" ends up as "CRAM".
  info.fccHandler = stream->compressor ? stored.biCompression : fourcc("DIB ");
  info.dwQuality = quality ? quality : 0xffffffffu;  // -1: the compressor's default
  info.dwSuggestedBufferSize = image_size(f);
  if (!stream->file->writer.start(info, stored, stream->compressor != nullptr)) return AVIERR_FILEWRITE;
  stream->input = f;
  stream->has_format = true;
  return AVIERR_OK;
}

namespace {

HRESULT write_sample(PAVISTREAM stream, int32_t position, int32_t samples, const void *data, int32_t size) {
  if (!stream || !data || samples != 1) return AVIERR_BADPARAM;
  if (!stream->has_format) return AVIERR_BADFORMAT;
  if (stream->failed) return AVIERR_FILEWRITE;
  if (size < 0 || static_cast<uint32_t>(size) != image_size(stream->input)) return AVIERR_BADSIZE;
  detail::RiffWriter &writer = stream->file->writer;
  // With 3 frames written, position 2 is refused, 3 appends, and 5 first adds two empty frames as
  // 3 and 4.
  if (position < 0 || static_cast<uint32_t>(position) < writer.frames()) return AVIERR_BADPARAM;
  std::vector<uint8_t> packet;
  bool key = true;
  const void *bytes = data;
  uint32_t length = static_cast<uint32_t>(size);
  // Compression comes before the gap is filled, so a frame that fails to compress adds nothing to
  // the file.
  if (stream->compressor) {
    if (HRESULT r = stream->compressor->compress(static_cast<const uint8_t *>(data), packet, key); r != AVIERR_OK)
      return r;
    bytes = packet.data();
    length = static_cast<uint32_t>(packet.size());
  }
  // Skipped positions become empty frames, which players show as the last.
  while (writer.frames() < static_cast<uint32_t>(position))
    if (!writer.write_frame(nullptr, 0, false)) {
      stream->failed = true;
      return AVIERR_FILEWRITE;
    }
  if (!writer.write_frame(bytes, length, key)) {
    stream->failed = true;
    return AVIERR_FILEWRITE;
  }
  return AVIERR_OK;
}

}  // namespace

// A frame whose memory cannot be had fails with AVIERR_MEMORY; the movie keeps
// its frames so far.
HRESULT AVIStreamWrite(PAVISTREAM stream, int32_t position, int32_t samples, const void *data, int32_t size,
                       uint32_t) {
  // Running out of memory does not set the stream's failed flag, so a later write may still go
  // through.
  try {
    return write_sample(stream, position, samples, data, size);
  } catch (const std::bad_alloc &) {
    return AVIERR_MEMORY;
  }
}

uint32_t AVIStreamRelease(PAVISTREAM stream) {
  if (!stream) return 0;
  const uint32_t left = static_cast<uint32_t>(--stream->references);
  if (left == 0) {
    if (stream->source)
      AVIStreamRelease(stream->source);
    else
      release_file(stream->file);
    delete stream;
  }
  return left;
}

uint32_t AVIFileRelease(PAVIFILE file) {
  if (!file) return 0;
  // Taken beforehand, because release_file may delete the file.
  const auto left = static_cast<uint32_t>(file->references - 1);
  release_file(file);
  return left;
}

}  // namespace avi
