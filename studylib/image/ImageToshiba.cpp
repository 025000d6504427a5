/*
 * Reads single raw frames of an image whose time slots lie among those of the study's other
 * images. ICImageToshiba sets the geometry and the distance between slots; GetRawImage turns the
 * frame number into a file position, reads m_FrameSize bytes and swaps them if the file is
 * big-endian.
 */
#include "ImageToshiba.h"

#include "CameraFrame.h"

IMPLEMENT_DYNCREATE(CImageToshiba, CImage)

CImageToshiba::~CImageToshiba() { CheckFileClosed("CImageToshiba::~CImageToshiba"); }

void CImageToshiba::ICImageToshiba(int n, const char *path, int columns, int rows, int bits, bool bigEndian,
                                   long long dataOffset, int timeSlots, int imageTotal)
{
    ClearFields();
    InitGeometry(n, path, nullptr, columns, rows, bits, 1, timeSlots, bigEndian, 0);
    m_PixelCount = columns * rows;
    m_DataOffset = static_cast<int>(dataOffset);
    m_ByteOrder = bigEndian ? 1 : 0;
    // Computed in 64 bits, as whole slots can be large: 128 x 128 at 16 bits is 32768 bytes, and
    // 10 images make a stride of 327680.
    m_FrameStride = static_cast<long long>(m_FrameSize) * imageTotal;
}

void CImageToshiba::GetRawImage(int frame, void *destination)
{
    static const CameraFrameTexts texts{"CImageToshiba::GetRawImage", "Reading image from disk",
                                        "While opening image file: ", "While seeking image file: ",
                                        "While reading image file: ", false};
    try {
        const long long at = CameraFrameOffset(frame, m_Frames, m_DataOffset, m_FrameStride, texts.context);
        ReadCameraFrame(*this, m_Path, at, destination, static_cast<size_t>(m_FrameSize), texts);
    } catch (...) {
        FreePackBuf();
        throw;
    }
    if (m_ByteOrder && (m_Depth == 16 || m_Depth == 32))
        SwapBuf(destination, m_PixelCount, m_Depth);
    FreePackBuf();
    // Reached only after a successful read.
    m_SelectedFrame = static_cast<std::int16_t>(frame);
}
