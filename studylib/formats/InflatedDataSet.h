// The data set of a deflated DICOM file (its elements after the file meta
// group are one raw deflate stream): inflated into memory so that the
// element reader can take its header apart like any other.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

// Inflates the raw deflate stream that starts at the stream's position, up
// to `limit` bytes of output (what lies beyond is not needed for a header).
// Empty when the data do not inflate at all.
std::vector<unsigned char> InflateDataSet(std::FILE *stream, std::size_t limit);
