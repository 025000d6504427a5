// The coded bytes of a load's next frames read with one seek and one read
// when they lie together in the file, as a multi-frame object's fragments
// do: a seek and a read a frame cost more than a small frame's share of its
// decode (64 x 64 HTJ2K frames: 8 us a frame of 65).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "BatchBuffer.h"
#include "PtStdy.h"

class FramesReadTogether {
public:
    using Fragments = std::vector<CPtStdy::Piece>;

    // Reads every frame's fragments (those of positive length) when they
    // follow each other in the file with at most small gaps between them
    // (the items' tags) and span at most maxBytes; false, holding nothing,
    // when they do not or the file does not hold them all.  The bytes go
    // to `span`, which must outlive their use.
    bool Read(std::FILE *file, const std::vector<const Fragments *> &frames, std::size_t maxBytes,
              BatchBuffer &span);

    // Frame i's coded bytes, until the next Read or span's next use.
    const std::uint8_t *Coded(std::size_t i) const { return m_at[i]; }
    std::size_t Length(std::size_t i) const { return m_length[i]; }

private:
    std::vector<std::vector<std::uint8_t>> m_joined;  // frames of several fragments
    std::vector<const std::uint8_t *> m_at;
    std::vector<std::size_t> m_length;
};
