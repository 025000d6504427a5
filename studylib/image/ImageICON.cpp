/*
 * Reads one frame per time slot from a single file, at offsets taken from a table. ICImageICON
 * stores the table and the byte order, and GetRawImage looks up the slot, reads the frame and
 * swaps its bytes if needed.
 */
#include "ImageICON.h"

#include "BrondiException.h"
#include "CameraFrame.h"

IMPLEMENT_DYNCREATE(CImageICON, CImage)

CImageICON::~CImageICON() { CheckFileClosed("CImageICON::~CImageICON"); }

void CImageICON::ICImageICON(int n, const char *path, int columns, int rows, int bits, bool bigEndian,
                             const std::vector<std::int32_t> &offsets, const std::vector<std::int32_t> &sizes)
{
    // Without a table the image counts as one slot at offset 0.
    const int slots = offsets.empty() ? 1 : static_cast<int>(offsets.size());
    InitGeometry(n, path, nullptr, columns, rows, bits, 1, slots, bigEndian, offsets.empty() ? 0 : offsets[0]);
    m_PixelCount = columns * rows;
    m_ByteOrder = bigEndian ? 1 : 0;
    m_FrameOffsets = offsets;
    m_FrameSizes = sizes;
}

void CImageICON::GetRawImage(int frame, void *destination)
{
    static const CameraFrameTexts texts{"CImageICON::GetRawImage", "", "", "While seeking: ", "While reading: ", false};
    if (m_FrameSize <= 0)
        ThrowBrondiException(texts.context, __LINE__, "Impossible image size", "");
    CameraFrameOffset(frame, m_Frames, 0, 0, texts.context);
    // Frame 0, negative frames and slots beyond the table use the image's own offset, which is the
    // table's first entry.
    const long long at = frame >= 1 && frame < static_cast<int>(m_FrameOffsets.size())
                             ? m_FrameOffsets[static_cast<size_t>(frame)]
                             : m_DataOffset;
    ReadCameraFrame(*this, m_Path, at, destination, static_cast<size_t>(m_FrameSize), texts);
    // Single-byte pixels have no byte order, so only 16 and 32 bits are swapped.
    if (m_ByteOrder && (m_Depth == 16 || m_Depth == 32))
        SwapBuf(destination, m_PixelCount, m_Depth);
    FreePackBuf();
    m_SelectedFrame = static_cast<std::int16_t>(frame);
}
