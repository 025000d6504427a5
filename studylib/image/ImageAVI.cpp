/*
 * Converts the DIB pixels of a movie frame into an interleaved RGB buffer that the image owns.
 * ICImageAVI converts at once, so later RGB requests are answered from m_RGBBuf by the base class.
 * When that buffer has been freed, GetImageRGB has the owning study make the same image again and
 * takes over its pixels.
 */
#include "ImageAVI.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "BrondiException.h"
#include "ImageBuffers.h"
#include "PtStdy.h"

IMPLEMENT_DYNCREATE(CImageAVI, CImage)

CImageAVI::~CImageAVI() { CheckFileClosed("CImageAVI::~CImageAVI"); }

void CImageAVI::ICImageAVI(int index, CPtStdy *study, const std::uint8_t *frame, int width, int height,
                           int bitCount, std::uint32_t compression, const std::uint32_t *masks)
{
    const bool topDown = height < 0;
    const int rows = topDown ? -height : height;
    if (bitCount != 15 && bitCount != 16 && bitCount != 24)
        ThrowBrondiException("CImageAVI::ICImageAVI", __LINE__, "Unsupported pixel depth", "Sanity check");
    // Checked before the multiplications below, which it keeps within int.
    if (!SizeFits(width, rows, 24, 1))
        ThrowBrondiException("CImageAVI::ICImageAVI", __LINE__, "Invalid image dimensions", "Sanity check");
    InitGeometry(index, "", study, width, rows, 8, 1, 1, false, 0);
    m_PixelCount = width * rows;
    // The depth given above is 8 bits a sample, so the frame size is set here for three samples a
    // pixel.
    m_FrameSize = 3 * m_PixelCount;
    if (!m_RGBBuf)
        m_RGBBuf = AllocPixels(static_cast<size_t>(m_FrameSize));
    // 5-6-5 only for bit fields that say so; plain 16-bit DIBs are 5-5-5.
    const bool is565 = compression == 3 && masks && masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F;
    const int bytes = bitCount == 24 ? 3 : 2;
    for (int i = 0; i < rows; ++i) {
        // Rows are stored bottom-up unless the height is negative.
        const int y = topDown ? i : rows - 1 - i;
        const std::uint8_t *in = frame + static_cast<size_t>(i) * width * bytes;
        std::uint8_t *out = m_RGBBuf + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x, out += 3) {
            if (bytes == 3) {
                // DIB pixels are stored blue first; the output is red first.
                out[0] = in[3 * x + 2];
                out[1] = in[3 * x + 1];
                out[2] = in[3 * x];
            } else {
                const unsigned w = in[2 * x] | in[2 * x + 1] << 8;
                if (is565) {
                    // The low bits stay zero: white, 0xFFFF, becomes 248, 252, 248 and not 255
                    // throughout.
                    out[0] = static_cast<std::uint8_t>((w >> 8) & 0xF8);
                    out[1] = static_cast<std::uint8_t>((w >> 3) & 0xFC);
                    out[2] = static_cast<std::uint8_t>((w << 3) & 0xFF);
                } else {
                    // Five bits each, with bit 15 masked away: 0x7C00 becomes 248, 0, 0.
                    out[0] = static_cast<std::uint8_t>((w >> 7) & 0xF8);
                    out[1] = static_cast<std::uint8_t>((w >> 2) & 0xF8);
                    out[2] = static_cast<std::uint8_t>((w << 3) & 0xF8);
                }
            }
        }
    }
}

std::uint8_t *CImageAVI::GetImageRGB(int frame)
{
    if (m_RGBBuf || !m_Owner)
        return CImage::GetImageRGB(frame);
    // The study makes a fresh image of the same frame; its pixels become ours.
    CImage *made = nullptr;
    m_Owner->InitImage(m_ImageIndex, &made);
    std::unique_ptr<CImage> again(made);
    if (!again || !again->m_RGBBuf || again->GetWidth() != m_Width || again->GetHeight() != m_Height)
        ThrowBrondiException("CImageAVI::GetImageRGB", __LINE__, "The movie no longer holds this frame",
                             "Reading image data");
    // The swap moves ownership without a copy: the temporary image is destroyed on return holding
    // our null pointer.
    std::swap(m_RGBBuf, again->m_RGBBuf);
    return m_RGBBuf;
}
