// The frames of encapsulated pixel data for the newer codings (IsNewerCoding),
// taken strictly: by the extended offset table, else the basic offset table,
// else one fragment per frame, else split where a fragment starts a
// codestream.  A table that does not fit the fragments or the frame count is
// refused with its reason rather than guessed at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PtStdy.h"

struct EncapsulatedPixelData {
    std::vector<CPtStdy::Piece> fragments;      // item values, after the basic offset table
    std::vector<bool> startsCodestream;         // per fragment
    std::vector<std::uint32_t> basicOffsets;    // from the first fragment's item header
    std::vector<std::uint64_t> extendedOffsets;  // the same, 64-bit
    std::vector<std::uint64_t> extendedLengths;
};

// Fills `table` with `frames` lists of fragments; on a mismatch returns its
// reason and leaves `table` with `frames` empty lists.
std::string BuildStrictFrameTable(const EncapsulatedPixelData &data, int frames,
                                  std::vector<std::vector<CPtStdy::Piece>> &table);
