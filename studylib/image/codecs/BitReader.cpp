/*
 * Reads the wavelet stream's integer codes, the non-negative and signed forms being built on
 * ReadPositiveInteger. Its length limit also ends the endless zeros read past the data.
 */
#include "BitReader.h"

#include "BrondiException.h"

void ThrowInvalidWaveletData(const char *what)
{
    ThrowBrondiException("WaveletCodec::Decode", __LINE__, what, "Invalid wavelet data");
}

std::int32_t ReadPositiveInteger(BitReader &bits)
{
    int length = 1;
    while (bits.NextBit() == 0) {
        // 31 bits is the longest value a 32-bit signed integer holds.
        if (++length > 31)
            ThrowInvalidWaveletData("Integer code too long");
    }
    // The 1 that ended the loop is the leading bit: 00101 gives length 3 and value 5.
    std::uint32_t value = 1;
    for (int i = 1; i < length; ++i)
        value = (value << 1) | static_cast<std::uint32_t>(bits.NextBit());
    return static_cast<std::int32_t>(value);
}

std::int32_t ReadNonNegativeInteger(BitReader &bits)
{
    return ReadPositiveInteger(bits) - 1;
}

std::int32_t ReadSignedInteger(BitReader &bits)
{
    if (bits.NextBit() == 0)
        return ReadNonNegativeInteger(bits);
    return -ReadPositiveInteger(bits);
}
