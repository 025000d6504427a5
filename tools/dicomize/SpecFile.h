// The converter's input: a text file of key/value lines naming raw pixel
// files and the header texts of the DICOM file to write.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "DicomHeaderFields.h"
#include "PtStdy.h"

// Reads one line into key and value; false when the end of the file came
// before a line break (that last line is not used).
bool ReadSpecLine(std::FILE *file, std::string &key, std::string &value);

// Fills header and the geometry from the spec file, checks the geometry and
// loads every pixel file into a new CImageTemp appended to images.
// Returns 0, or 4 (geometry or too many images, checked before any pixel file
// is read), 5 (no memory), 6 (pixel file missing).
int ParseSpecFile(std::FILE *file, DicomHeaderFields &header, int &width, int &height, int &bits, int &components,
                  CImageList &images);

// The largest pixel byte count one image may have.
constexpr long long kMaxImageBytes = 1LL << 30;
// The image classes keep rows and columns in 16-bit rectangles.
constexpr int kMaxImageSide = 32767;
// The Page Number Vector "1\2\...\n" of a multi-frame file must fit one
// explicit-VR value (65534 bytes): 12773 pages give 65531 bytes, 12774 give
// 65537.  The frame increment pointer needs the vector, so more images are
// refused rather than written without it.
constexpr size_t kMaxImages = 12773;
