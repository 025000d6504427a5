/*
 * Works out where the frames of one ADAC image lie in the study's file and reads them on request.
 * ICImageADAC reduces the study's layout to a first-frame offset and a stride between time slots;
 * GetRawImage needs both to find a frame, so ICImageADAC has to run first.
 */
#include "ImageADAC.h"

#include "BrondiException.h"
#include "CameraFrame.h"

IMPLEMENT_DYNCREATE(CImageADAC, CImage)

CImageADAC::~CImageADAC() { CheckFileClosed("CImageADAC::~CImageADAC"); }

void CImageADAC::ICImageADAC(int n, const char *path, CPtStdy *study, const Layout &layout)
{
    if (n < 0 || n >= layout.images)
        ThrowBrondiException("CImageADAC::ICImageADAC", __LINE__,
                             "Asked to create an image object for non existant image", "Sanity Check");
    const int slots = layout.timeSlots < 1 ? 1 : layout.timeSlots;
    InitGeometry(n, path, study, layout.columns, layout.rows, layout.bits, 1, slots, true, 0);
    m_PixelCount = layout.columns * layout.rows;
    // Held in 64 bits so that the offset products below are not computed in int.
    const long long frame = m_FrameSize;
    // With 4 images, 3 slots and 100-byte frames, image 1 starts 300 bytes in and steps by 100 in
    // the projection layout; otherwise it starts 100 bytes in and steps by 400.
    if (slots <= 1) {
        m_ImageOffset = layout.dataOffset + n * frame;
        m_FrameStride = frame;
    } else if (layout.projectionLayout) {
        m_ImageOffset = layout.dataOffset + n * frame * slots;
        m_FrameStride = frame;
    } else {
        m_ImageOffset = layout.dataOffset + n * frame;
        m_FrameStride = frame * layout.images;
    }
    m_DataOffset = static_cast<int>(m_ImageOffset);
    m_SelectedFrame = -1;
}

void CImageADAC::GetRawImage(int frame, void *destination)
{
    static const CameraFrameTexts texts{"CImageADAC::GetRawImage", "Reading data from disk", "Can't open image file: ",
                                        "Can't seek image file: ", "Can't read image file: ", true};
    const long long at = CameraFrameOffset(frame, m_Frames, m_ImageOffset, m_FrameStride, texts.context);
    ReadCameraFrame(*this, m_Path, at, destination, static_cast<size_t>(m_FrameSize), texts);
    if (m_Depth == 16 || m_Depth == 32)
        SwapBuf(destination, m_PixelCount, m_Depth);
    m_SelectedFrame = static_cast<std::int16_t>(frame);
}
