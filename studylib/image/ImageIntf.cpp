/*
 * Reads one Interfile image, stored plain, as JPEG or as wavelet data, into a buffer of
 * m_FrameSize bytes. ICImageIntf turns the header into an offset, a stored size and rescale
 * values. GetImage passes the stored size and rescale values to GetImageRescaled, and GetRawImage
 * does the reading. GetRawImage owns the open file: ReadJpeg and ReadWavelet expect m_File to be
 * open and leave the closing to it.
 */
#include "ImageIntf.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "BrondiException.h"
#include "GetJPEGImage.h"
#include "FrameDecoder.h"
#include "jpeglibs.h"

IMPLEMENT_DYNCREATE(CImageIntf, CImage)

namespace {
const char *const kRead = "CImageIntf::GetRawImage";
}

CImageIntf::~CImageIntf() { CheckFileClosed("CImageIntf::~CImageIntf"); }

void CImageIntf::ICImageIntf(int n, const IntfHeader *header)
{
    const char *context = "CImageIntf::ICImageIntf";
    if (!header || !header->dataPath)
        ThrowBrondiException(context, __LINE__, "No data file to create image object", "Sanity check");
    // The upper bound counts only for two or more images. Below that any n from 0 up is accepted,
    // since the offset then doesn't depend on n.
    if (n < 0 || (n >= header->numImages && header->numImages >= 2))
        ThrowBrondiException(context, __LINE__, "Asked to create an image object for non existant image",
                             "Sanity check");
    // A gathered single-image study's image lies at its own header's offset.
    const long long offset = header->numImages < 2
                                 ? header->dataOffset
                                 : static_cast<long long>(n) * header->imageSize + header->dataOffset;
    // The offset is worked out in long long and kept as an int, so one past 2147483647 must be
    // refused before the cast. Image 3 of 8192 bytes each, with data at 512, lies at 25088.
    if (offset > 0x7fffffffLL)
        ThrowBrondiException(context, __LINE__, "Image data offset out of range", "Sanity check");
    InitGeometry(n, header->dataPath, nullptr, header->columns, header->rows, header->bytesPerPixel * 8, 1, 1,
                 header->byteOrder == 2, static_cast<int>(offset));
    // The frame size comes from the header and not from the pixel dimensions; ReadWavelet checks
    // that the two agree.
    m_FrameSize = m_StoredFrameSize = header->imageSize;
    // Depth and frame size as stored are kept apart, so that GetImage can hand over the file's own
    // values each time.
    m_StoredDepth = m_Depth;
    m_PixelCount = header->columns * header->rows;
    m_ByteOrder = header->byteOrder;
    m_NumberFormat = header->numberFormat;
    m_Compressed = header->compressed;
    m_CompressionKind = header->compressionKind;
    m_RescaleSlope = header->rescaleSlope;
    m_RescaleIntercept = header->rescaleIntercept;
}

void *CImageIntf::GetImage(std::int16_t frame)
{
    // The stored depth and size are passed on, not m_Depth and m_FrameSize, so the call describes
    // the pixels as they are in the file.
    return GetImageRescaled(frame, m_StoredDepth, m_StoredFrameSize, m_RescaleSlope, m_RescaleIntercept);
}

void CImageIntf::ReadJpeg(void *destination)
{
    if (m_Depth != 8 && m_Depth != 16)
        ThrowBrondiException(kRead, __LINE__, "Can only work with 8-bit or 12-bit JPEG images",
                             "Parameter verification");
    int width = 0, height = 0, bits = 0, components = 0;
    // The stream's own header is read first, because the decoder writes straight into destination
    // for grey images. A stream of another size or depth is refused before anything is written.
    const bool known = JPEG8_GetInfoFile(m_Path, m_DataOffset, &width, &height, &bits, &components) == 0;
    // Grey streams match the depth (12 bits in 16); colour streams of 8 bits
    // become 16-bit grey values, so they need two bytes per pixel.
    const bool grey = components == 1 && (bits == m_Depth || (bits == 12 && m_Depth == 16));
    const bool colour = components == 3 && bits == 8 && m_Depth == 16;
    if (!known || width != m_Width || height != m_Height || !(grey || colour))
        ThrowBrondiException(kRead, __LINE__, "Interfile image dimensions do not match JPEG coding",
                             "Consistency check");
    int result = 1;
    try {
        if (grey) {
            result = GetJPEGImage(m_File, m_DataOffset, destination, m_FrameSize, m_Depth, m_Path);
        } else {
            // Colour pixels take 3 bytes and the destination has 2 for each, so they are decoded
            // into a temporary buffer and then reduced to grey one at a time.
            const std::size_t count = static_cast<std::size_t>(width) * height;
            std::unique_ptr<std::uint8_t[]> rgb(new std::uint8_t[count * 3]);
            result = GetJPEGImage(m_File, m_DataOffset, rgb.get(), static_cast<long>(count * 3), 24, m_Path);
            if (result == 0) {
                auto *out = static_cast<std::uint16_t *>(destination);
                for (std::size_t i = 0; i < count; ++i)
                    out[i] = ColorToGrey(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
            }
        }
    } catch (CException *e) {
        // MFC exceptions are caught by pointer and have to be released with Delete. The failure
        // becomes a result code, so that it is reported by the same throw as a decoder error.
        e->Delete();
        result = 1;
    }
    if (result != 0)
        ThrowBrondiException(kRead, __LINE__, "Exception received from JPEG decompressor", "Reading compressed image");
    if (m_Height >= 2) {
        const std::size_t rowBytes = static_cast<std::size_t>(m_Width) * (m_Depth / 8);
        std::memset(static_cast<std::uint8_t *>(destination) + rowBytes * (m_Height - 2), 0, rowBytes);
    }
}

void CImageIntf::ReadWavelet(void *destination)
{
    // The coded image runs from the data offset to the end of the file.
    if (std::fseek(m_File, 0, SEEK_END) != 0)
        ThrowWindowsError(kRead, __LINE__, errno, "Reading image data");
    const long end = std::ftell(m_File);
    if (end < 0)
        ThrowWindowsError(kRead, __LINE__, errno, "Reading image data");
    // From here on the length end - m_DataOffset is above 0.
    if (end <= m_DataOffset)
        ThrowBrondiException(kRead, __LINE__, "End of file while reading image data", "Reading image");
    std::vector<std::uint8_t> coded;
    try {
        coded.resize(static_cast<std::size_t>(end - m_DataOffset));
    } catch (const std::bad_alloc &) {
        ThrowBrondiException(kRead, __LINE__, "Memory allocation error", "Getting buffers");
    }
    if (std::fseek(m_File, m_DataOffset, SEEK_SET) != 0)
        ThrowWindowsError(kRead, __LINE__, errno, "Reading image data");
    // A short read has two causes: ferror tells a device error, reported with errno, from a file
    // that simply ended.
    if (std::fread(coded.data(), 1, coded.size(), m_File) != coded.size()) {
        if (std::ferror(m_File))
            ThrowWindowsError(kRead, __LINE__, errno, "Reading image");
        ThrowBrondiException(kRead, __LINE__, "End of file while reading image data", "Reading image");
    }
    FrameLayout layout;
    layout.columns = m_Width;
    layout.rows = m_Height;
    layout.bitsAllocated = m_Depth;
    // The decoder is given no size for destination, only the layout. The layout must therefore
    // come to exactly m_FrameSize bytes before decoding starts.
    if (layout.FrameBytes() != static_cast<std::size_t>(m_FrameSize))
        ThrowBrondiException(kRead, __LINE__, "Interfile image size does not match its pixels", "Consistency check");
    const std::unique_ptr<FrameDecoder> decoder = MakeFrameDecoder(kCodingWavelet);
    const std::string reason =
        decoder->Decode(coded.data(), coded.size(), layout, static_cast<std::uint8_t *>(destination));
    // The decoder reports by text: an empty reason means success, and anything else is passed on
    // as the error message.
    if (!reason.empty())
        ThrowBrondiExceptionStr(kRead, __LINE__, reason, "Invalid wavelet data");
}

void CImageIntf::GetRawImage(int frame, void *destination)
{
    (void)frame;  // one frame per Interfile image
    // Cleared so that an error reported below doesn't carry a value left by an earlier call.
    errno = 0;
    if (!m_File) {
        m_File = std::fopen(m_Path, "rb");
        if (!m_File)
            ThrowWindowsError(kRead, __LINE__, errno, "Opening File");
    }
    // A failure is held back until the file has been closed, then thrown on unchanged. Without
    // this a failed read would leave m_File open, and the destructor checks that it is closed.
    std::exception_ptr failure;
    try {
        if (!m_Compressed) {
            if (std::fseek(m_File, m_DataOffset, SEEK_SET) != 0)
                ThrowBrondiException(kRead, __LINE__, "seek error", "Reading image data");
            if (std::fread(destination, 1, static_cast<std::size_t>(m_FrameSize), m_File)
                != static_cast<std::size_t>(m_FrameSize))
                ThrowBrondiException(kRead, __LINE__, "read error", "Reading image data");
            // Only plain data is swapped here, where a byte order of 2 marks big-endian files. The
            // compressed branches take their pixels as the decoders deliver them.
            if ((m_Depth == 16 || m_Depth == 32) && m_ByteOrder == 2)
                SwapBuf(destination, m_PixelCount, m_Depth);
        } else if (m_CompressionKind == 1) {
            // The lock covers just the JPEG read and is released on both ways out, before the
            // exception goes on.
            SetLocked(true);
            try {
                ReadJpeg(destination);
            } catch (...) {
                SetLocked(false);
                throw;
            }
            SetLocked(false);
        } else if (m_CompressionKind == 2) {
            ReadWavelet(destination);
        } else {
            ThrowBrondiException(kRead, __LINE__, "Unknown image compression type", "Consistency check");
        }
    } catch (...) {
        failure = std::current_exception();
    }
    std::fclose(m_File);
    m_File = nullptr;
    if (failure)
        std::rethrow_exception(failure);
}
