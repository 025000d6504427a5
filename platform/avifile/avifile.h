// Writing AVI movies the AVIFile way: a file, a video stream on it, a
// compressed stream on that, a format, then frames.
//
// The file is a RIFF AVI 1.0 file (avih, strh, strf, movi, idx1).  Headers
// and index are completed when the file is released; a failed write closes
// the movie at its last good frame with a valid index.  Compressors come
// from libavcodec: "MSVC"/"CRAM" Microsoft Video 1, "cvid" Cinepak, "MJPG"
// Motion JPEG; handler 0 or "DIB " stores uncompressed frames.  Every frame
// is a key frame.
#pragma once

#include <cstdint>
#include <vector>

namespace avi {

using HRESULT = int32_t;
inline constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT make_avierr(int n) { return static_cast<HRESULT>(0x80044000u + static_cast<uint32_t>(n)); }
inline constexpr HRESULT AVIERR_UNSUPPORTED = make_avierr(101);
inline constexpr HRESULT AVIERR_BADFORMAT = make_avierr(102);
inline constexpr HRESULT AVIERR_MEMORY = make_avierr(103);
inline constexpr HRESULT AVIERR_INTERNAL = make_avierr(104);
inline constexpr HRESULT AVIERR_BADFLAGS = make_avierr(105);
inline constexpr HRESULT AVIERR_BADPARAM = make_avierr(106);
inline constexpr HRESULT AVIERR_BADSIZE = make_avierr(107);
inline constexpr HRESULT AVIERR_BADHANDLE = make_avierr(108);
inline constexpr HRESULT AVIERR_FILEWRITE = make_avierr(110);
inline constexpr HRESULT AVIERR_FILEOPEN = make_avierr(111);
inline constexpr HRESULT AVIERR_NOCOMPRESSOR = make_avierr(113);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

inline constexpr uint32_t OF_WRITE = 0x0001;
inline constexpr uint32_t OF_CREATE = 0x1000;
inline constexpr uint32_t AVIIF_KEYFRAME = 0x10;

constexpr uint32_t fourcc(const char c[4]) {
  return static_cast<uint8_t>(c[0]) | static_cast<uint8_t>(c[1]) << 8 | static_cast<uint8_t>(c[2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(c[3])) << 24;
}
inline constexpr uint32_t streamtypeVIDEO = fourcc("vids");

struct RECT {
  int32_t left, top, right, bottom;
};

struct AVISTREAMINFO {
  uint32_t fccType;
  uint32_t fccHandler;
  uint32_t dwFlags;
  uint32_t dwCaps;
  uint16_t wPriority;
  uint16_t wLanguage;
  uint32_t dwScale;
  uint32_t dwRate;
  uint32_t dwStart;
  uint32_t dwLength;
  uint32_t dwInitialFrames;
  uint32_t dwSuggestedBufferSize;
  uint32_t dwQuality;
  uint32_t dwSampleSize;
  RECT rcFrame;
};

struct AVICOMPRESSOPTIONS {
  uint32_t fccType;
  uint32_t fccHandler;
  uint32_t dwKeyFrameEvery;
  uint32_t dwQuality;
  uint32_t dwBytesPerSecond;
  uint32_t dwFlags;
};

// The 40-byte BITMAPINFOHEADER, little-endian on disk.
struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// A compressor this layer can use, as a compression options dialog lists it.
struct CompressorChoice {
  uint32_t handler;
  const char *name;
};
// "Cinepak" ("cvid"), "Microsoft Video 1" ("MSVC") and "Motion JPEG" ("MJPG"),
// in this order, each where libavcodec has its encoder.
std::vector<CompressorChoice> AVIInstalledCompressors();

struct File;
struct Stream;
using PAVIFILE = File *;
using PAVISTREAM = Stream *;

void AVIFileInit();
void AVIFileExit();
HRESULT AVIFileOpen(PAVIFILE *file, const char *path, uint32_t mode);
HRESULT AVIFileCreateStream(PAVIFILE file, PAVISTREAM *stream, const AVISTREAMINFO *info);
// options null or handler 0 / "DIB ": uncompressed.
HRESULT AVIMakeCompressedStream(PAVISTREAM *compressed, PAVISTREAM source, const AVICOMPRESSOPTIONS *options);
// The input format: a 24-bit uncompressed bottom-up BITMAPINFOHEADER.
HRESULT AVIStreamSetFormat(PAVISTREAM stream, int32_t position, const void *format, int32_t size);
// One frame of image-size bytes in the set format, at position (>= the frames
// written so far; a gap is filled with empty frames that repeat the last).
HRESULT AVIStreamWrite(PAVISTREAM stream, int32_t position, int32_t samples, const void *data, int32_t size,
                       uint32_t flags);
// Releasing the last reference of a file completes it on disk.
uint32_t AVIStreamRelease(PAVISTREAM stream);
uint32_t AVIFileRelease(PAVIFILE file);

}  // namespace avi
