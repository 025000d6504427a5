/*
 * Loads one picture of a transfer file into memory, either copied raw or decoded from an 8-bit
 * JPEG stream. ICImageSTF only notes size, place and compression; the first GetImage opens the
 * file, lets ReadPixels fill a new buffer, closes the file and keeps the buffer in m_CurBuf for
 * later calls. ReadPixels reports failure by throwing, so closing and freeing stay with GetImage.
 */
#include "ImageSTF.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BrondiException.h"
#include "GetJPEGImage.h"
#include "ImageBuffers.h"
#include "StfFile.h"

IMPLEMENT_DYNCREATE(CImageSTF, CImage)

namespace {
constexpr const char *kGetImage = "CImageSTF::GetImage";
}

CImageSTF::~CImageSTF() { CheckFileClosed("CImageSTF::~CImageSTF"); }

void CImageSTF::ICImageSTF(int n, const CStfImageEntry &entry, const CStfFile &description, const char *path)
{
    // Added in 64 bits, so the range test below sees the true sum. A place outside 0 to INT32_MAX
    // becomes -1, which ReadPixels turns into an error at the first request.
    const std::int64_t offset = static_cast<std::int64_t>(description.GetHeaderSize()) + entry.GetOffset();
    InitGeometry(n, path, nullptr, description.GetMatrixSize1(), description.GetMatrixSize2(),
                 description.GetBitsPerPixel(), 1, 1, description.IsBigEndian(),
                 offset < 0 || offset > INT32_MAX ? -1 : static_cast<int>(offset));
    // A size that does not fit leaves the count at 0, and GetImage then throws before it
    // allocates.
    m_PixelCount = SizeFits(m_Width, m_Height, m_Depth, 1) ? m_Width * m_Height : 0;
    m_ByteOrder = description.IsBigEndian() ? 1 : 0;
    m_CompressionCode = static_cast<std::int16_t>(description.GetCompression());
    m_Compressed = m_CompressionCode != CStfFile::COMPRESSION_NONE ? 1 : 0;
}

void *CImageSTF::GetImage(std::int16_t)
{
    if (m_CurBuf)
        return m_CurBuf;
    if (m_PixelCount <= 0 || (m_Depth != 8 && m_Depth != 16 && m_Depth != 32))
        ThrowBrondiException("CImage::GetImage", __LINE__, "Invalid image dimensions",
                             "Reading Image or Allocating buffers");
    // Cleared so that the error paths below do not report a stale code from earlier work.
    errno = 0;
    if (!m_File) {
        m_File = std::fopen(m_Path ? m_Path : "", "rb");
        if (!m_File)
            ThrowWindowsError(kGetImage, __LINE__, errno ? errno : ENOENT, "Opening file");
    }
    std::uint8_t *buffer = AllocPixels(static_cast<size_t>(m_FrameSize));
    try {
        ReadPixels(buffer);
    } catch (...) {
        std::fclose(m_File);
        m_File = nullptr;
        std::free(buffer);  // a later request reads again
        throw;
    }
    std::fclose(m_File);
    m_File = nullptr;
    // Set only after a complete read, so a half-filled buffer is not handed out.
    m_CurBuf = buffer;
    m_CurDepth = m_Depth;
    ResetPixelAccess();
    FreePackBuf();
    return m_CurBuf;
}

void CImageSTF::ReadPixels(std::uint8_t *buffer)
{
    const size_t bytes = static_cast<size_t>(m_FrameSize);
    if (!m_Compressed) {
        if (m_DataOffset < 0 || std::fseek(m_File, m_DataOffset, SEEK_SET) != 0)
            ThrowWindowsError(kGetImage, __LINE__, errno ? errno : EINVAL, "getting uncompressed pixel data");
        if (std::fread(buffer, 1, bytes, m_File) != bytes)
            ThrowBrondiException(kGetImage, __LINE__, errno ? std::strerror(errno) : "Unexpected end of file",
                                 "getting uncompressed pixel data");
        if (m_Depth == 16 || m_Depth == 32)
            SwapBuf(buffer, m_PixelCount, m_Depth);
        return;
    }
    if (m_CompressionCode != CStfFile::COMPRESSION_JPEG)
        ThrowBrondiException(kGetImage, __LINE__, "Can only work with 8-bit JPEG images",
                             "Unknown image compression type");
    if (m_Depth != 8)
        ThrowBrondiException(kGetImage, __LINE__, "Can only work with 8-bit JPEG images", "Feature not implemented");
    SetLocked(true);
    // Starts as a failure: a negative offset skips the decoder and still ends in the decompression
    // error.
    int result = 1;
    try {
        if (m_DataOffset >= 0)
            result = GetJPEGImage(m_File, m_DataOffset, buffer, static_cast<long>(bytes), 8, m_Path);
    } catch (CException *e) {
        e->Delete();
        result = 1;
    }
    // The handler above turns a CException into result 1 instead of passing it on, so the lock is
    // released before the error is thrown.
    SetLocked(false);
    if (result != 0)
        ThrowBrondiException(kGetImage, __LINE__, "Decompression Error", "");
    // The last two rows of these pictures are not image data.
    for (int row = m_Height >= 2 ? m_Height - 2 : 0; row < m_Height; ++row)
        std::memset(buffer + static_cast<size_t>(row) * m_Width, 0, static_cast<size_t>(m_Width));
}
