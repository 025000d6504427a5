// Decoder of wavelet-coded grey-scale images: the image size, sixteen subband
// headers and the arithmetic-coded layers of the subbands, then a five-stage
// inverse transform with filter bank 5 (CDF 9/7). Only decoding exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class WaveletCodec {
public:
    static constexpr int kFilterBank = 5;
    static constexpr int kModelCapacity = 512;
    static constexpr int kMaxDimension = 65535;

    // Decodes the coded bytes into a W x H image of doubles. Invalid streams
    // are thrown (CBrondiException); an image that cannot be allocated is the
    // memory exception.
    void Decode(const std::uint8_t *data, std::size_t size);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const std::vector<double> &Image() const { return m_image; }
    // Bits taken from the stream by the last decode.
    std::size_t BitsRead() const { return m_bitsRead; }
    std::size_t HeaderBits() const { return m_headerBits; }

    // The stored value of a decoded sample: x + 0.5 truncated toward zero,
    // its low 16 bits.
    static std::uint16_t ToSample(double x);

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<double> m_image;
    std::size_t m_bitsRead = 0;
    std::size_t m_headerBits = 0;
};
