/*
 * Decodes symbols by narrowing the interval m_low to m_high in proportion to the model's counts,
 * then doubling it while its leading bits are settled. The constructor must load 16 bits first,
 * because m_code is compared at the interval's scale.
 */
#include "ArithmeticDecoder.h"

ArithmeticDecoder::ArithmeticDecoder(BitReader &bits) : m_bits(bits)
{
    for (int i = 0; i < 16; ++i)
        m_code = 2 * m_code + m_bits.NextBit();
}

int ArithmeticDecoder::Decode(const FrequencyModel &model)
{
    const std::int32_t range = m_high - m_low + 1;
    const std::int32_t total = model.Total();
    if (total <= 0)
        ThrowInvalidWaveletData("Empty frequency model");
    const std::int32_t target = ((m_code - m_low + 1) * total - 1) / range;
    const int symbol = target >= 0 && target < total ? model.Find(target) : -1;
    if (symbol < 0)
        ThrowInvalidWaveletData("Arithmetic code out of range");
    const std::int32_t low = model.LowCount(symbol);
    const std::int32_t frequency = model.Frequency(symbol);
    // m_high comes first because both lines need the old m_low. From 0 to 65535 with total 4, low
    // 1 and frequency 2, the interval becomes 16384 to 49151, which the loop widens back to 0 to
    // 65535.
    m_high = m_low + (low + frequency) * range / total - 1;
    m_low = m_low + low * range / total;
    for (;;) {
        if (m_high < 0x8000) {
        } else if (m_low >= 0x8000) {
            m_low -= 0x8000;
            m_high -= 0x8000;
            m_code -= 0x8000;
        } else if (m_low >= 0x4000 && m_high < 0xC000) {
            m_low -= 0x4000;
            m_high -= 0x4000;
            m_code -= 0x4000;
        } else {
            break;
        }
        m_low = 2 * m_low;
        m_high = 2 * m_high + 1;
        m_code = 2 * m_code + m_bits.NextBit();
    }
    return symbol;
}
