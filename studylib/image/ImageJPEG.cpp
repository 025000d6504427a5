/*
 * Decodes a JPEG study's single picture through the 8-bit or 12-bit JPEG library, grey into the
 * caller's memory and colour into a cached RGB buffer. ICImageJPEG records the size and the
 * study's bits, and those bits decide which read call is accepted. Both go through DoDecompress,
 * which hands the library a path rather than an open file.
 */
#include "ImageJPEG.h"

#include <cerrno>
#include <cstdlib>

#include "BrondiException.h"
#include "ImageBuffers.h"
#include "jpeglibs.h"

IMPLEMENT_DYNCREATE(CImageJPEG, CImage)

CImageJPEG::~CImageJPEG() { CheckFileClosed("CImageJPEG::~CImageJPEG"); }

void CImageJPEG::ICImageJPEG(int index, const char *path, CPtStdy *study, int width, int height, int bits)
{
    if (index != 0)
        ThrowBrondiException("CImageJPEG::ICImageJPEG", __LINE__,
                             "Asked to create an image object for non existant image", "Sanity check");
    // Bits round up to whole bytes: 12 gives (12 + 7) / 8 * 8 = 16, 24 stays 24, and 0 is taken as
    // 8.
    const int depth = bits == 0 ? 8 : (bits + 7) / 8 * 8;
    m_StudyBits = bits;
    InitGeometry(index, path, study, width, height, depth, 1, 1, false, 0);
    m_FrameSize = SizeFits(width, height, depth, 1) ? width * height * (depth / 8) : 0;
    m_RawSize = m_FrameSize;
}

void CImageJPEG::OpenAndRewind(const char *context)
{
    m_File = std::fopen(m_Path ? m_Path : "", "rb");
    if (!m_File)
        ThrowWindowsError(context, __LINE__, errno, "Opening image file");
    if (std::fseek(m_File, 0, SEEK_SET) != 0) {
        const int error = errno;
        std::fclose(m_File);
        m_File = nullptr;
        ThrowWindowsError(context, __LINE__, error, "Reading image data");
    }
}

int CImageJPEG::Getcinfo(JpegHeaderInfo *out)
{
    OpenAndRewind("CImageJPEG::Getcinfo");
    // The open only proves the file can be reached, so that a failure is reported with its errno;
    // the library is given the path.
    std::fclose(m_File);
    m_File = nullptr;
    JpegHeaderInfo info;
    const int result = JPEG8_GetInfoFile(m_Path, 0, &info.width, &info.height, &info.precision, &info.components);
    if (result == 2)
        ThrowWindowsError("CImageJPEG::Getcinfo", __LINE__, errno, "Reading image data");
    // A refused header leaves out untouched.
    if (result != 0)
        return 1;
    if (out)
        *out = info;
    return 0;
}

void CImageJPEG::DoDecompress(void *area, long size, bool twelveBit)
{
    OpenAndRewind("CImageJPEG::DoDecompress");
    std::fclose(m_File);
    m_File = nullptr;
    // GetRawImage asks for the 12-bit library when the study has 16 bits, since 12-bit samples are
    // counted as 16.
    const int failed = twelveBit ? JPEG12_readFile(m_Path, 0, area, size) : JPEG8_readFile(m_Path, 0, area, size);
    if (failed == 2)
        ThrowWindowsError("CImageJPEG::DoDecompress", __LINE__, errno, "Reading image data");
    if (failed)
        ThrowBrondiException("CImageJPEG::DoDecompress", __LINE__, "JPEG decompression error.", "");
}

void CImageJPEG::GetRawImage(int, void *destination)
{
    if (m_StudyBits == 24)
        ThrowBrondiException("CImageJPEG::GetRawImage", __LINE__, "This shouldn't be called for reading a color image",
                             "Programming Error");
    if (m_StudyBits != 8 && m_StudyBits != 16)
        ThrowBrondiException("CImageJPEG::GetRawImage", __LINE__, "This pixel depth not supported yet", "");
    DoDecompress(destination, m_FrameSize, m_StudyBits == 16);
}

std::uint8_t *CImageJPEG::GetImageRGB(int)
{
    if (m_RGBBuf)
        return m_RGBBuf;
    if (m_StudyBits != 24)
        ThrowBrondiException("CImageJPEG::GetImageRGB", __LINE__, "We don't convert from monochrome to RGB yet", "");
    if (m_PixelCount <= 0)
        ThrowBrondiException("CImageJPEG::GetImageRGB", __LINE__, "Can't read image", "");
    // Three bytes per pixel, so 512 x 512 needs 786432 bytes.
    m_FrameSize = 3 * m_PixelCount;
    m_RGBBuf = AllocPixels(static_cast<size_t>(m_FrameSize));
    try {
        // The library hands colour out interleaved already.
        DoDecompress(m_RGBBuf, m_FrameSize, false);
    } catch (...) {
        // Clearing the pointer matters as much as freeing: the test at the top would otherwise
        // return the freed buffer on the next call.
        std::free(m_RGBBuf);
        m_RGBBuf = nullptr;
        throw;
    }
    return m_RGBBuf;
}
