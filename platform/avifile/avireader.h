// Reading AVI movies the AVIFile way: open a file, ask for its information
// and its first video stream, read the stream's format and its frames.
//
// The file is a RIFF AVI file; frames are found through its idx1 index, or
// by a walk of its movi list when there is none.  Files that also carry an
// OpenDML index (as ffmpeg writes) open through their idx1 or their movi list.
#pragma once

#include <cstdint>

#include "avifile.h"

namespace avi {

inline constexpr uint32_t OF_READ = 0x0000;
inline constexpr HRESULT AVIERR_NODATA = make_avierr(112);
inline constexpr HRESULT AVIERR_FILEREAD = make_avierr(109);

struct AVIFILEINFO {
  uint32_t dwMaxBytesPerSec;
  uint32_t dwFlags;
  uint32_t dwCaps;
  uint32_t dwStreams;
  uint32_t dwSuggestedBufferSize;
  uint32_t dwWidth;
  uint32_t dwHeight;
  uint32_t dwScale;
  uint32_t dwRate;
  uint32_t dwLength;
  uint32_t dwEditCount;
  char szFileType[64];
};
static_assert(sizeof(AVIFILEINFO) == 108);

inline constexpr uint32_t AVIFILECAPS_CANREAD = 0x1;
inline constexpr uint32_t AVIFILECAPS_ALLKEYFRAMES = 0x10;
inline constexpr uint32_t AVIFILECAPS_NOCOMPRESSION = 0x20;

struct ReadFile;
struct ReadStream;
using PAVIREADFILE = ReadFile *;
using PAVIREADSTREAM = ReadStream *;

HRESULT AVIFileOpenA(PAVIREADFILE *file, const char *path, uint32_t mode);
HRESULT AVIFileInfoA(PAVIREADFILE file, AVIFILEINFO *info, int32_t size);
// The index-th stream of the type (0: any type); AVIERR_NODATA when none.
HRESULT AVIFileGetStream(PAVIREADFILE file, PAVIREADSTREAM *stream, uint32_t type, int32_t index);
// The stream's format (strf); with format null only its size in *size.
HRESULT AVIStreamReadFormat(PAVIREADSTREAM stream, int32_t position, void *format, int32_t *size);
HRESULT AVIStreamInfoA(PAVIREADSTREAM stream, AVISTREAMINFO *info, int32_t size);
int32_t AVIStreamStart(PAVIREADSTREAM stream);
int32_t AVIStreamLength(PAVIREADSTREAM stream);
// One frame at position into buffer: *bytes its size; a frame larger than
// the buffer gives AVIERR_BUFFERTOOSMALL with *bytes set; beyond the end 0 bytes.
inline constexpr HRESULT AVIERR_BUFFERTOOSMALL = make_avierr(116);
HRESULT AVIStreamRead(PAVIREADSTREAM stream, int32_t position, int32_t samples, void *buffer, int32_t bufferSize,
                      int32_t *bytes, int32_t *samplesRead);
uint32_t AVIStreamRelease(PAVIREADSTREAM stream);
uint32_t AVIFileRelease(PAVIREADFILE file);

}  // namespace avi
