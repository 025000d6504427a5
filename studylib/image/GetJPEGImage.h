// Baseline and extended JPEG pictures inside the files of other formats
// (DICOM, Interfile, transfer files), decoded through the JPEG libraries.
#pragma once

#include <cstdio>

#include "jpeglibs.h"

// Decodes the JPEG stream at `offset` of the file at `path` into `buffer`
// (`size` bytes): 12-bit samples in 16-bit elements for depths 16, 36 and 48,
// 8-bit samples otherwise; colour as interleaved RGB. `colours` is what the
// file says of an 8-bit colour stream's colours, for a stream that does not
// say itself (jpeglibs.h). 0 decoded, 1 the library failed. The open `stream`
// is only checked and positioned; a missing stream, a failed seek or a read
// of the file that fails (the system's reason) is thrown
// (CBrondiException, context "GetJPEGImage").
int GetJPEGImage(std::FILE *stream, long offset, void *buffer, long size, int depth, const char *path,
                 JpegColours colours = kJpegColoursUnknown);
