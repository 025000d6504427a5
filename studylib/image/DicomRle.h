// DICOM RLE (PS3.5 annex G): a 64-byte header of segment offsets, then one
// PackBits segment per byte plane, most significant byte of each sample first.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes one coded frame into `output` (outputBytes bytes) holding `pixels`
// pixels of `samples` samples of `bytesPerSample` bytes each, in machine
// (little-endian) order, the samples interleaved (planar false) or one plane
// after another (planar true).  Every read and write is bounded; output the
// segments do not cover is zero.  0 decoded, 2 a null pointer, 3 a bad header
// (segment count outside 1 to 15, offsets not ascending from 64 inside the data).
int DecodeDicomRLE(const std::uint8_t *coded, std::size_t codedLength, std::uint8_t *output, std::size_t outputBytes,
                   int pixels, int samples, int bytesPerSample, bool planar);
