// Memory a batch of frames uses, kept for the next batch: a fresh buffer of
// a megabyte is mapped anew by malloc each time, and its pages faulted in
// and given back batch after batch (64 x 64 frames: a fifth of the decode).
// Never zero-filled: every byte handed out is written first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class BatchBuffer {
public:
    // At least `bytes`, its contents lost when it grows.
    std::uint8_t *Get(std::size_t bytes)
    {
        if (bytes > m_size || !m_data) {
            m_data.reset(new std::uint8_t[bytes > 0 ? bytes : 1]);
            m_size = bytes;
        }
        return m_data.get();
    }
    std::uint8_t *Data() const { return m_data.get(); }

private:
    std::unique_ptr<std::uint8_t[]> m_data;
    std::size_t m_size = 0;
};
