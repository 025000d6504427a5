// The coded frames of one data set, shared by the images of its study, and
// the frames decoded ahead of a load's asking.  A decoder that takes several
// frames a call (the decoder program's batches, codecs/DecoderProgram.h)
// decodes the frames after the one asked with it, and they wait here, by
// data-set frame, for the next asks, whichever image makes them.  Each is
// handed out once and then released; a new batch releases the rest.  A frame
// whose decode failed is not held: asked for, it is decoded alone and fails
// with its own reason.  Threads take turns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "PtStdy.h"

class FramesAhead {
public:
    using Fragments = std::vector<CPtStdy::Piece>;

    explicit FramesAhead(std::vector<Fragments> table) : m_table(std::move(table)) {}

    // The fragments of each data-set frame.
    const std::vector<Fragments> &Table() const { return m_table; }

    // Holds frames[i] as the decoded bytes of data-set frame numbers[i]
    // (empty: its decode failed), in place of any held before.
    void Hold(const std::vector<int> &numbers, std::vector<std::vector<std::uint8_t>> frames)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_held.clear();
        for (std::size_t i = 0; i < numbers.size() && i < frames.size(); ++i)
            m_held.push_back({numbers[i], std::move(frames[i])});
    }
    // Copies data-set frame `number` to out (its bytes) and releases it;
    // false when it is not held.
    bool Take(int number, std::uint8_t *out)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (Held &h : m_held)
            if (h.number == number && !h.bytes.empty()) {
                std::memcpy(out, h.bytes.data(), h.bytes.size());
                std::vector<std::uint8_t>().swap(h.bytes);
                return true;
            }
        return false;
    }
    // Whether data-set frame `number` failed in the last batch.
    bool Failed(int number)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const Held &h : m_held)
            if (h.number == number && h.failed)
                return true;
        return false;
    }

private:
    struct Held {
        Held(int n, std::vector<std::uint8_t> b) : number(n), bytes(std::move(b)), failed(bytes.empty()) {}
        int number;
        std::vector<std::uint8_t> bytes;
        bool failed;
    };

    const std::vector<Fragments> m_table;
    std::mutex m_lock;
    std::vector<Held> m_held;
};
