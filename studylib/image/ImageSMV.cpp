/*
 * Reads one image of a study whose time slots all lie in a single file, each slot holding the same
 * number of images. ICImageSMV derives the image's offset in the first slot and the distance
 * between slots; GetRawImage combines them with the frame number, reads, and then fixes byte order
 * and colour planes.
 */
#include "ImageSMV.h"

#include "BrondiException.h"
#include "CameraFrame.h"

IMPLEMENT_DYNCREATE(CImageSMV, CImage)

CImageSMV::~CImageSMV() { CheckFileClosed("CImageSMV::~CImageSMV"); }

void CImageSMV::ICImageSMV(int n, const char *path, CPtStdy *study, const Layout &layout)
{
    if (n < 0 || n >= layout.imagesPerSlot)
        ThrowBrondiException("CImageSMV::ICImageSMV", __LINE__,
                             "Asked to create an image object for non existant image", "Sanity check");
    InitGeometry(n, path, study, layout.columns, layout.rows, layout.bits, 1, layout.timeSlots, true, 0);
    m_PixelCount = layout.columns * layout.rows;
    m_DataOffset = static_cast<int>(kDataOffset + static_cast<long long>(n) * m_FrameSize);
    // Consecutive frames of one image are a whole slot apart: 16 images of 8192 bytes make a
    // stride of 131072.
    m_FrameStride = static_cast<long long>(m_FrameSize) * layout.imagesPerSlot;
    m_ColourPlanes = layout.colourPlanes;
    m_Real = layout.real;
    m_Unsigned = layout.isUnsigned;
    m_SelectedFrame = -1;
}

void CImageSMV::GetRawImage(int frame, void *destination)
{
    static const CameraFrameTexts texts{"CImageSMV::GetRawImage", "", "While opening image file: ", "While seeking: ",
                                        "While reading image: ", false};
    try {
        const long long at = CameraFrameOffset(frame, m_Frames, m_DataOffset, m_FrameStride, texts.context);
        ReadCameraFrame(*this, m_Path, at, destination, static_cast<size_t>(m_FrameSize), texts);
    } catch (...) {
        // The pack buffer is released on failure as well as on success.
        FreePackBuf();
        throw;
    }
    SwapBuf(destination, m_PixelCount, m_Depth);
    // Only 8-bit pixels fit the 256-entry table.
    if (m_Depth == 8 && m_ColourPlanes > 1) {
        std::uint8_t table[256];
        MakeColourPlaneLookup(table, m_ColourPlanes);
        ApplyLookup(static_cast<std::uint8_t *>(destination), static_cast<size_t>(m_PixelCount), table);
    }
    FreePackBuf();
    m_SelectedFrame = static_cast<std::int16_t>(frame);
}
