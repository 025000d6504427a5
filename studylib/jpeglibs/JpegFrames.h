// Baseline and extended JPEG streams already in memory (a DICOM data set's
// coded frame), decoded exactly as the file readers of jpeglibs.h decode the
// same stream read from its file: taken through its end marker, with the
// same refusals, and the same samples out (8-bit, or 12-bit in 16-bit
// elements; colour as interleaved RGB).  Each gives an empty string when
// the picture was decoded into `buffer` (`size` bytes, never written past),
// else the reason it was not (the library's message where it gave one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "jpeglibs.h"

std::string DecodeJpeg8InMemory(const std::uint8_t *data, std::size_t length, void *buffer, long size,
                                JpegColours colours);
std::string DecodeJpeg12InMemory(const std::uint8_t *data, std::size_t length, void *buffer, long size);
