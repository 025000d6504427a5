// The converter's input: a text file of key/value lines naming raw pixel
// files and the header texts of the DICOM file to write.
#pragma once

#include <cstdio>
#include <string>

#include "DicomHeaderFields.h"
#include "PtStdy.h"

// Reads one line into key and value; false when the end of the file came
// before a line break (that last line is not used).
bool ReadSpecLine(std::FILE *file, std::string &key, std::string &value);

// Fills header and the geometry from the spec file, checks the geometry and
// loads every pixel file into a new CImageTemp appended to images.
// Returns 0, or 4 (geometry), 5 (no memory), 6 (pixel file missing).
int ParseSpecFile(std::FILE *file, DicomHeaderFields &header, int &width, int &height, int &bits, int &components,
                  CImageList &images);

// The largest pixel byte count one image may have.
constexpr long long kMaxImageBytes = 1LL << 30;
