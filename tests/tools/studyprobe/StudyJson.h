// One study as the probe tool prints it: a JSON object on one line with the
// file, the format's class, the header result, every study-info field and
// every image with the MD5 of each frame's samples.
#pragma once

#include <string>

class CPtStdy;

// JSON text of s (quoted); bytes outside ASCII are kept as \u00XX.
std::string JsonString(const std::string &s);
// The object for a study opened from file (header read, images listed and
// loaded); throws the library's exception when an image cannot be read.
std::string StudyJson(const std::string &file, CPtStdy &study);
// MD5 (hex) of count samples of bits each, written little-endian.
std::string SamplesMd5(const void *samples, int count, int bits);
