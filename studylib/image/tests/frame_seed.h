// A seed of the frame fuzz programs (tests/fuzz/corpus/frame_<coding>/) as the
// tests read it: the first byte gives the data set's picture (bit 0 colour,
// bit 1 16 bits allocated, bit 2 signed, bit 3 planar), the next two its
// columns and rows less one; the rest is the codestream.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FrameDecoder.h"

struct FrameSeed {
    FrameLayout layout;
    std::vector<std::uint8_t> codestream;  // empty when the seed cannot be read
};

inline FrameSeed ReadFrameSeed(const std::string &folder, const std::string &name)
{
    std::ifstream in(std::string(FUZZ_CORPUS_DIR) + "/" + folder + "/" + name, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FrameSeed seed;
    if (bytes.size() < 3)
        return seed;
    seed.layout.samples = bytes[0] & 1 ? 3 : 1;
    seed.layout.bitsAllocated = bytes[0] & 2 ? 16 : 8;
    seed.layout.isSigned = (bytes[0] & 4) != 0;
    seed.layout.planar = (bytes[0] & 8) != 0;
    seed.layout.columns = bytes[1] + 1;
    seed.layout.rows = bytes[2] + 1;
    seed.codestream.assign(bytes.begin() + 3, bytes.end());
    return seed;
}
