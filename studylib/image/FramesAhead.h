// The coded frames of one data set, shared by the images of its study, and
// the frames decoded ahead of a load's asking.  A decoder that takes several
// frames a call (the decoder program's batches, codecs/DecoderProgram.h)
// decodes the frames after the one asked with it, and they wait here, by
// data-set frame, for the next asks, whichever image makes them.  Each is
// handed out once; a new batch releases the rest and reuses their memory
// (kept while the study is: one batch, about 2 MB).  A frame
// whose decode failed is not held: asked for, it is decoded alone and fails
// with its own reason.  Threads take turns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "BatchBuffer.h"
#include "PtStdy.h"

class FramesAhead {
public:
    using Fragments = std::vector<CPtStdy::Piece>;

    explicit FramesAhead(std::vector<Fragments> table) : m_table(std::move(table)) {}

    // The fragments of each data-set frame.
    const std::vector<Fragments> &Table() const { return m_table; }

    // The memory of a batch: its decoded frames and its codestreams.
    struct Buffers {
        BatchBuffer decoded;
        BatchBuffer coded;
    };

    // The memory of the last batch, for the next one; the frames it held
    // are released.
    Buffers Release()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_held.clear();
        return std::move(m_buffers);
    }
    // Holds the decoded frames of data-set frames numbers[i], frame i at
    // buffers.decoded + i * frameBytes (failed[i]: its decode failed,
    // nothing held), in place of any held before.
    void Hold(const std::vector<int> &numbers, Buffers buffers, std::size_t frameBytes,
              const std::vector<bool> &failed)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_held.clear();
        for (std::size_t i = 0; i < numbers.size() && i < failed.size(); ++i)
            m_held.push_back({numbers[i], failed[i]});
        m_buffers = std::move(buffers);
        m_frameBytes = frameBytes;
    }
    // Copies data-set frame `number` to out (its bytes) and releases it;
    // false when it is not held.
    bool Take(int number, std::uint8_t *out)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (std::size_t i = 0; i < m_held.size(); ++i) {
            Held &h = m_held[i];
            if (h.number != number || h.failed || h.taken)
                continue;
            std::memcpy(out, m_buffers.decoded.Data() + i * m_frameBytes, m_frameBytes);
            h.taken = true;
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
        int number;
        bool failed;
        bool taken = false;
    };

    const std::vector<Fragments> m_table;
    std::mutex m_lock;
    std::vector<Held> m_held;
    Buffers m_buffers;
    std::size_t m_frameBytes = 0;
};
