// Bits of the wavelet stream, most significant first, from the coded bytes
// in memory; bits past the end of the data read as 0. The integer codes of
// the stream's size and subband headers are read from it.
#pragma once

#include <cstddef>
#include <cstdint>

class BitReader {
public:
    BitReader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}

    int NextBit()
    {
        if (m_bitsLeft == 0) {
            m_current = m_next < m_size ? m_data[m_next] : 0;
            ++m_next;
            m_bitsLeft = 8;
        }
        --m_bitsLeft;
        return (m_current >> m_bitsLeft) & 1;
    }
    // Bits taken so far.
    std::size_t BitsRead() const { return m_next * 8 - m_bitsLeft; }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_next = 0;
    unsigned m_current = 0;
    int m_bitsLeft = 0;
};

// Elias gamma: n bits up to and including the first 1, then n - 1 bits.
// A code too long for a 32-bit value is thrown as invalid wavelet data.
std::int32_t ReadPositiveInteger(BitReader &bits);
// A positive integer less 1.
std::int32_t ReadNonNegativeInteger(BitReader &bits);
// A sign bit, then a non-negative integer (0) or a positive one to negate (1).
std::int32_t ReadSignedInteger(BitReader &bits);

// Throws the wavelet decoder's failure for a stream that breaks its rules.
[[noreturn]] void ThrowInvalidWaveletData(const char *what);
