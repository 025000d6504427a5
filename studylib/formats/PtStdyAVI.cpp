/*
 * Presents the first video stream of an AVI file as a study with one image per frame. ReadHead
 * takes the frame size, depth and bitmap header from the stream and works out the raw size of a
 * frame. InitImage opens the file again for each image and accepts a frame whose byte count equals
 * that raw size. GetNumImages goes by the images that could be made, and corrects the summary when
 * the stream header gave another count.
 */
#include "PtStdyAVI.h"

#include <cstring>
#include <memory>

#include "ImageAVI.h"
#include "ImageBuffers.h"
#include "PictureStudyInfo.h"
#include "StudySaver.h"

namespace {
// Releases the reading handles however a read ends.
struct AviHandles {
    avi::PAVIREADFILE file = nullptr;
    avi::PAVIREADSTREAM stream = nullptr;
    ~AviHandles()
    {
        // The stream came from the file, so it is released first. Either handle may still be null
        // here when opening stopped partway.
        avi::AVIStreamRelease(stream);
        avi::AVIFileRelease(file);
    }
};

// Reads a little-endian 32-bit value from the bitmap header, or 0 when the header ends before it.
// The top byte is widened to unsigned before the shift, as 24 places could otherwise reach the
// sign bit of an int.
std::uint32_t FormatValue(const std::vector<std::uint8_t> &format, size_t at)
{
    if (format.size() < at + 4)
        return 0;
    return format[at] | format[at + 1] << 8 | format[at + 2] << 16 | static_cast<std::uint32_t>(format[at + 3]) << 24;
}

// Opens the file and its first video stream; false when it has none.
bool OpenVideo(const char *path, AviHandles &h)
{
    if (avi::AVIFileOpenA(&h.file, path, avi::OF_READ) != avi::AVIERR_OK)
        ThrowBrondiException("CPtStdyAVI::GetHead", __LINE__, "Can't open AVI file", "Reading image data");
    return avi::AVIFileGetStream(h.file, &h.stream, avi::streamtypeVIDEO, 0) == avi::AVIERR_OK;
}
}  // namespace

int CPtStdyAVI::ProbeSignature(CFile &file)
{
    char head[64];
    if (file.Read(head, sizeof head) < sizeof head)
        return 2;
    if (std::memcmp(head, "RIFF", 4) != 0)
        return 3;
    // The AVI reader opens the path by itself, so the study's own file is closed before the header
    // is read.
    CloseStdyFile();
    return GetHead();
}

std::int16_t CPtStdyAVI::ReadHead()
{
    AviHandles h;
    try {
        if (!OpenVideo(m_Path.GetString(), h))
            return 6;
    } catch (CException *e) {
        e->Delete();
        return 4;
    }
    avi::AVIFileInfoA(h.file, &m_FileInfo, sizeof m_FileInfo);
    m_Caps.clear();
    if (m_FileInfo.dwCaps & 0x1) m_Caps += "Read ";
    if (m_FileInfo.dwCaps & 0x2) m_Caps += "Write ";
    if (m_FileInfo.dwCaps & 0x10) m_Caps += "All Key Frms ";
    if (m_FileInfo.dwCaps & 0x20) m_Caps += "Uncompressed";
    std::int32_t size = 108;
    // The size goes in as the room available and comes back as the bytes of the format. Cutting
    // the buffer to it, within 0 to 108, matters later: FormatValue and the mask test both judge
    // by the vector's length.
    m_Format.assign(108, 0);
    avi::AVIStreamReadFormat(h.stream, 0, m_Format.data(), &size);
    m_Format.resize(static_cast<size_t>(std::min<std::int32_t>(std::max(size, 0), 108)));
    avi::AVIStreamInfoA(h.stream, &m_StreamInfo, sizeof m_StreamInfo);
    // The depth is the upper half of the value at 12: bytes 01 00 18 00 read as 0x00180001, which
    // gives 24 bits.
    const int bits = static_cast<int>(FormatValue(m_Format, 12) >> 16);
    const int width = static_cast<int>(m_FileInfo.dwWidth), height = static_cast<int>(m_FileInfo.dwHeight);
    if (!SizeFits(width, height, 24, 1))
        return 5;
    m_MatrixWidth = width;
    m_MatrixHeight = height;
    m_BitsPerPixel = bits;
    // Widened before multiplying so that a large frame can't overflow an int; 320 x 240 at 24 bits
    // gives 230400 bytes.
    m_RawSize = static_cast<long long>(width) * height * bits / 8;
    return 0;
}

void CPtStdyAVI::FillStdyInfo(StudyInfo &info)
{
    NameFromFile(info, m_Path.GetString());
    std::snprintf(info.patientId, sizeof info.patientId, "%dx%d %d bits", m_MatrixWidth, m_MatrixHeight,
                  m_BitsPerPixel);
    info.numFiles = 1;
    // The divisor of the ratio is never set: it shows the raw frame size.
    FillPictureSummary(info, {static_cast<int>(std::min<std::uint32_t>(m_StreamInfo.dwLength, kMaxStudyImages)),
                              m_MatrixWidth, m_MatrixHeight, m_BitsPerPixel, true, RatioOf(m_RawSize, m_Divisor),
                              "AVI"});
}

int CPtStdyAVI::GetNumImages()
{
    // A count of 0 is not remembered, so an empty list is looked at again on the next call.
    if (m_CountedImages > 0)
        return m_CountedImages;
    if (!m_Images)
        GetImageList(nullptr);
    GetStdyInfo(nullptr);
    const int count = static_cast<int>(m_Images->GetSize());
    // If the header promised 300 frames and 290 images were made, the summary becomes 290 and an
    // existing saver is rebuilt to match.
    if (count != m_Info.numImages) {
        m_Info.numImages = count;
        if (m_Saver)
            ReMakeSaver();
    }
    m_NumImages = m_CountedImages = count;
    return count;
}

std::int16_t CPtStdyAVI::InitImage(int n, CImage **out)
{
    if (!out)
        ThrowBrondiException("CPtStdyAVI::InitImage", __LINE__, "No place for the image object.", "Parameter check");
    *out = nullptr;
    GetStdyInfo(nullptr);
    AviHandles h;
    if (!OpenVideo(m_Path.GetString(), h))
        ThrowBrondiException("CPtStdyAVI::InitImage", __LINE__, "AVIStreamRead failed.", "");
    const std::int32_t start = avi::AVIStreamStart(h.stream), length = avi::AVIStreamLength(h.stream);
    // An n equal to the length passes this test; the zero byte count below then ends the call with
    // 1 instead of an exception.
    if (n < 0 || static_cast<long long>(start) + n > static_cast<long long>(start) + length)
        ThrowBrondiException("CPtStdyAVI::InitImage", __LINE__, "Invalid image requested.", "sanity check");
    const long long expected = m_RawSize;
    std::int32_t bytes = 0;
    // With no buffer this call asks just for the frame's size, which is checked before memory is
    // set aside for it.
    if (avi::AVIStreamRead(h.stream, start + n, 1, nullptr, 0, &bytes, nullptr) != avi::AVIERR_OK)
        ThrowBrondiException("CPtStdyAVI::InitImage", __LINE__, "AVIStreamRead failed.", "");
    if (bytes == 0)
        return 1;  // past the last frame: no image
    if (bytes != expected)
        ThrowBrondiException("CPtStdyAVI::InitImage", __LINE__, "Compressed AVI not supported yet",
                             "Unimplemented feature");
    std::vector<std::uint8_t> frame(static_cast<size_t>(bytes));
    if (avi::AVIStreamRead(h.stream, start + n, 1, frame.data(), bytes, &bytes, nullptr) != avi::AVIERR_OK)
        ThrowBrondiException("CPtStdyAVI::InitImage", __LINE__, "AVIStreamRead failed.", "");
    // A negative height in a bitmap header means the rows run top to bottom; the sign is handed on
    // with the matrix height so the image can tell the two orders apart.
    const int formatHeight = static_cast<int>(FormatValue(m_Format, 8));
    std::uint32_t masks[3] = {FormatValue(m_Format, 40), FormatValue(m_Format, 44), FormatValue(m_Format, 48)};
    // The three masks occupy bytes 40 to 51, so a plain 40-byte header passes null instead of
    // three zeros.
    const bool hasMasks = m_Format.size() >= 52;
    // Held by the unique_ptr until it is filled, so an exception frees it; release then hands it
    // to the caller. The frame buffer ends with this call, so the image must not keep a pointer
    // into it.
    auto image = std::make_unique<CImageAVI>();
    image->ICImageAVI(n, this, frame.data(), m_MatrixWidth, formatHeight < 0 ? -m_MatrixHeight : m_MatrixHeight,
                      m_BitsPerPixel, FormatValue(m_Format, 16), hasMasks ? masks : nullptr);
    *out = image.release();
    return 0;
}
