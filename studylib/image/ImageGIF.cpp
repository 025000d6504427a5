/*
 * Loads a GIF through a decoder that works on the whole file in memory. Getcinfo only reads the
 * header, to learn the picture's size, while GetImage decodes the pixels and fits them to the size
 * given to ICImageGIF. Both open the file, read it whole and close it before they look at the
 * bytes, so m_File is null again when they return or throw.
 */
#include "ImageGIF.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "BrondiException.h"
#include "ImageBuffers.h"
#include "ReadWholeFile.h"

IMPLEMENT_DYNCREATE(CImageGIF, CImage)

CImageGIF::~CImageGIF() { CheckFileClosed("CImageGIF::~CImageGIF"); }

void CImageGIF::ICImageGIF(int index, const char *path, CPtStdy *study, int width, int height)
{
    if (index != 0)
        ThrowBrondiException("CImageGIF::ICImageGIF", __LINE__,
                             "Asked to create an image object for non existant image", "Parameter verification");
    InitGeometry(index, path, study, width, height, 8, 1, 1, false, 0);
    m_RawSize = m_FrameSize;
}

int CImageGIF::Getcinfo(GifPicture *out)
{
    m_File = std::fopen(m_Path ? m_Path : "", "rb");
    if (!m_File)
        ThrowWindowsError("CImageGIF::Getcinfo", __LINE__, errno, "Opening image file");
    std::vector<std::uint8_t> bytes;
    const bool read = ReadWholeStream(m_File, bytes);
    // errno is kept before fclose, which may change it.
    const int error = errno;
    std::fclose(m_File);
    m_File = nullptr;
    if (!read)
        ThrowWindowsError("CImageGIF::Getcinfo", __LINE__, error, "Reading image data");
    GifPicture picture;
    // A refused header returns 1 and leaves out untouched; file errors throw instead.
    if (!ReadGifHeader(bytes.data(), bytes.size(), picture))
        return 1;
    if (out)
        *out = picture;
    return 0;
}

void *CImageGIF::GetImage(std::int16_t)
{
    // A decoded picture is reused, and the frame number plays no part.
    if (m_CurBuf)
        return m_CurBuf;
    const char *context = "CImageGIF::GetImage";
    // The size is checked before the product below, which could otherwise overflow an int.
    if (m_Width <= 0 || m_Height <= 0 || !SizeFits(m_Width, m_Height, 8, 1))
        ThrowBrondiException("CImage::GetImage", __LINE__, "Invalid image dimensions",
                             "Reading Image or Allocating buffers");
    m_PixelCount = m_Width * m_Height;
    m_FrameSize = m_PixelCount;
    // The buffer stays local until the picture is complete. After a failed decode m_CurBuf is
    // still null, so the next call tries again.
    auto *buffer = AllocPixels(static_cast<size_t>(m_FrameSize));
    m_File = std::fopen(m_Path ? m_Path : "", "rb");
    if (!m_File) {
        std::free(buffer);
        ThrowWindowsError(context, __LINE__, errno, "opening image file");
    }
    std::vector<std::uint8_t> bytes;
    const bool read = ReadWholeStream(m_File, bytes);
    const int error = errno;
    std::fclose(m_File);
    m_File = nullptr;
    if (!read) {
        std::free(buffer);
        ThrowWindowsError(context, __LINE__, error, "Can't seek to beginning");
    }
    std::vector<std::uint8_t> grey;
    GifPicture picture;
    if (!DecodeGifGrey(bytes.data(), bytes.size(), grey, picture)) {
        std::free(buffer);
        ThrowBrondiException(context, __LINE__, "GIF decompression error", "");
    }
    // Rows of the picture that fall inside the image; the rest stays 0.
    const int rows = std::min(picture.height, m_Height), columns = std::min(picture.width, m_Width);
    // Source and target rows differ in length. For a picture 100 wide in an image 80 wide, 80
    // bytes are copied per row while the source moves on by 100.
    for (int r = 0; r < rows; ++r)
        std::memcpy(buffer + static_cast<size_t>(r) * m_Width, grey.data() + static_cast<size_t>(r) * picture.width,
                    static_cast<size_t>(columns));
    m_CurBuf = buffer;
    m_CurDepth = 8;
    ResetPixelAccess();
    FreePackBuf();
    return m_CurBuf;
}
