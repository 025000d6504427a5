// The JPEG libraries of the image readers: 8-bit JPEG through libjpeg-turbo
// and 12-bit JPEG through DCMTK's 12-bit IJG build. Each opens the file named
// by path itself and decodes the JPEG stream that starts at `offset`.
// 0 on success, 1 when the stream cannot be decoded (the library's errors,
// and for 8 bits the warnings about damaged scan data), when the picture is
// larger than the buffer or the file cannot be opened; 2, with errno telling
// why, when a read of the opened file fails (an I/O error: a share's client
// that still opens a file another computer moved away).  Files are read into
// buffers of their own, never mapped.  Nothing is written past `size` bytes.
#pragma once

// What a three-component picture holds, as the file around the stream says
// (a DICOM data set's Photometric Interpretation).  It counts only for a
// stream that says nothing of its colours itself: no JFIF marker, no Adobe
// marker and component IDs other than 1, 2, 3 (JFIF's) and 'R', 'G', 'B'.
// The library would take such a stream as YCbCr.
enum JpegColours { kJpegColoursUnknown = 0, kJpegColoursRGB = 1, kJpegColoursYCbCr = 2 };

extern "C" {
// 8-bit samples; colour pictures as interleaved RGB.
int JPEG8_readFile(const char *path, long offset, void *buffer, long size);
// As JPEG8_readFile, with what the file around the stream says of its colours.
int JPEG8_readFileColours(const char *path, long offset, void *buffer, long size, JpegColours colours);
// The picture's width, height, sample precision and number of components.
int JPEG8_GetInfoFile(const char *path, long offset, int *width, int *height, int *bits, int *components);
// 12-bit samples in 16-bit elements (machine order); colour as interleaved RGB.
int JPEG12_readFile(const char *path, long offset, void *buffer, long size);
}
