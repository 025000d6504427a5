// Writers of hand-built wavelet streams for tests: bits most significant
// first, the integer codes, and an arithmetic encoder matching the decoder's
// 16-bit registers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FrequencyModel.h"

// Produces the bit strings that the wavelet tests feed to the decoder. TestBitWriter packs single
// bits and integer codes into bytes; TestArithmeticEncoder narrows a range by a model's counts and
// sends each settled bit to such a writer, so headers and coded data can share one stream. The
// encoder leaves the model unchanged: the caller updates it after each Encode, and calls Finish
// last.
class TestBitWriter {
public:
    void Bit(int b)
    {
        if (m_count % 8 == 0)
            m_bytes.push_back(0);
        if (b)
            m_bytes.back() |= static_cast<std::uint8_t>(0x80 >> (m_count % 8));
        ++m_count;
    }
    void Bits(const std::string &text)
    {
        for (char c : text)
            Bit(c == '1');
    }
    void Positive(std::uint32_t v)
    {
        int n = 0;
        while ((v >> n) > 1)
            ++n;
        for (int i = 0; i < n; ++i)
            Bit(0);
        for (int i = n; i >= 0; --i)
            Bit((v >> i) & 1);
    }
    void NonNegative(std::uint32_t v) { Positive(v + 1); }
    void Signed(std::int32_t v)
    {
        Bit(v < 0);
        if (v < 0)
            Positive(static_cast<std::uint32_t>(-v));
        else
            NonNegative(static_cast<std::uint32_t>(v));
    }
    std::size_t Count() const { return m_count; }
    const std::vector<std::uint8_t> &Bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_count = 0;
};

class TestArithmeticEncoder {
public:
    explicit TestArithmeticEncoder(TestBitWriter &out) : m_out(out) {}
    void Encode(int symbol, const FrequencyModel &model)
    {
        const std::int32_t range = m_high - m_low + 1;
        const std::int32_t total = model.Total();
        const std::int32_t c = model.LowCount(symbol);
        const std::int32_t f = model.Frequency(symbol);
        // Both bounds derive from the old m_low, so m_high has to be computed before m_low
        // changes.
        m_high = m_low + (c + f) * range / total - 1;
        m_low = m_low + c * range / total;
        for (;;) {
            if (m_high < 0x8000) {
                Emit(0);
            } else if (m_low >= 0x8000) {
                Emit(1);
                m_low -= 0x8000;
                m_high -= 0x8000;
            } else if (m_low >= 0x4000 && m_high < 0xC000) {
                // The range straddles the middle, so the next bit is still open, but the one after
                // it will be its opposite. Count it here; Emit writes it later.
                ++m_pending;
                m_low -= 0x4000;
                m_high -= 0x4000;
            } else {
                break;
            }
            m_low = 2 * m_low;
            m_high = 2 * m_high + 1;
        }
    }
    void Finish()
    {
        // Two differing bits select a quarter that lies wholly inside the range, so whatever is
        // read after them still decodes correctly.
        ++m_pending;
        Emit(m_low < 0x4000 ? 0 : 1);
    }

private:
    void Emit(int bit)
    {
        m_out.Bit(bit);
        for (; m_pending > 0; --m_pending)
            m_out.Bit(!bit);
    }
    TestBitWriter &m_out;
    std::int32_t m_low = 0;
    std::int32_t m_high = 0xFFFF;
    int m_pending = 0;
};
