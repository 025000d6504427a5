// Integer arithmetic decoder with 16-bit registers over the wavelet stream's
// bit reader; it starts at the reader's next bit.
#pragma once

#include <cstdint>

#include "BitReader.h"
#include "FrequencyModel.h"

class ArithmeticDecoder {
public:
    explicit ArithmeticDecoder(BitReader &bits);
    // The next symbol under the model (the model is not updated here). A
    // stream whose code leaves the model's range is thrown as invalid.
    int Decode(const FrequencyModel &model);

private:
    BitReader &m_bits;
    std::int32_t m_low = 0;
    std::int32_t m_high = 0xFFFF;
    std::int32_t m_code = 0;
};
