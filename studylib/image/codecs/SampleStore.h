// Writing decoded samples as a native frame holds them: one sample at a
// time into 8- or 16-bit machine-order storage, interleaved or planar, signed
// samples of fewer bits than stored sign-extended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FrameDecoder.h"

class SampleStore {
public:
    SampleStore(const FrameLayout &layout, std::uint8_t *out)
        : m_Out(out), m_Bytes(layout.bitsAllocated / 8), m_Samples(layout.samples), m_Planar(layout.planar),
          m_Pixels(static_cast<std::size_t>(layout.columns) * layout.rows)
    {
    }
    // Sample `component` of pixel `pixel` (row by row).
    void Put(std::size_t pixel, int component, std::int32_t value)
    {
        const std::size_t index = m_Planar ? component * m_Pixels + pixel : pixel * m_Samples + component;
        if (m_Bytes == 1) {
            m_Out[index] = static_cast<std::uint8_t>(value);
        } else {
            const auto v = static_cast<std::uint16_t>(value);
            std::memcpy(m_Out + 2 * index, &v, 2);
        }
    }

private:
    std::uint8_t *m_Out;
    int m_Bytes;
    int m_Samples;
    bool m_Planar;
    std::size_t m_Pixels;
};

// A value of `bits` bits read as two's complement.
inline std::int32_t SignExtend(std::int32_t value, int bits)
{
    if (bits <= 0 || bits >= 32)
        return value;
    const std::uint32_t mask = (1u << bits) - 1;
    const std::uint32_t v = static_cast<std::uint32_t>(value) & mask;
    return (v & (1u << (bits - 1))) ? static_cast<std::int32_t>(v | ~mask) : static_cast<std::int32_t>(v);
}
