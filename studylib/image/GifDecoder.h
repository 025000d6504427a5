// The first image of a GIF 87a/89a file, as 8-bit grey: each colour becomes
// the length of its (r, g, b) vector scaled so that white stays 255.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct GifPicture {
    int width = 0, height = 0;
};

// Reads up to the first image descriptor. false: not a GIF file, cut short
// or a bogus code size.
bool ReadGifHeader(const std::uint8_t *data, std::size_t size, GifPicture &picture);

// Decodes the first image into out (width x height bytes, rows from the
// top). Pixels after the end of the coded data stay 0. false as above.
bool DecodeGifGrey(const std::uint8_t *data, std::size_t size, std::vector<std::uint8_t> &out, GifPicture &picture);

// The grey value of one colour-table entry.
std::uint8_t GifGrey(std::uint8_t r, std::uint8_t g, std::uint8_t b);
