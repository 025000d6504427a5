/*
 * Holds images whose pixels are made in memory. ICImageTemp resets the object and sets its size;
 * the first GetImage allocates one block for all frames, has the owner's orthogonal views fill it
 * if the view kind asks for that, and leaves choosing the frame to CImage. GetImageRGB keeps a
 * separate colour buffer.
 */
#include "ImageTemp.h"

#include <cstdlib>

#include "BrondiException.h"
#include "ImageAd.h"
#include "ImageBuffers.h"
#include "OrthView.h"
#include "PtStdy.h"

IMPLEMENT_SERIAL(CImageTemp, CImage, 100)
IMPLEMENT_SERIAL(CImageAd, CObject, 100)

CImageTemp::CImageTemp() : m_IsReal(0), m_IsUnsigned(0), m_ViewKind(0), m_RGBMade(0) {}

CImageTemp::~CImageTemp() = default;

void CImageTemp::ICImageTemp(int index, CImage *templ, int rows, int columns, int depth, int, int viewKind,
                             int frames)
{
    ReleaseAll();
    ClearFields();
    m_ImageIndex = index;
    m_Height = rows;
    m_Width = columns;
    m_Depth = m_CurDepth = depth;
    // Fewer than one frame counts as one. If the size does not fit, the frame size becomes 0 and
    // GetImage throws.
    const bool fits = SizeFits(columns, rows, depth, frames < 1 ? 1 : frames);
    m_PixelCount = fits ? rows * columns : 0;
    m_FrameSize = fits ? static_cast<int>(RawBytes(1, m_PixelCount, depth)) : 0;
    const ImageRect whole{0, 0, static_cast<std::int16_t>(rows), static_cast<std::int16_t>(columns)};
    m_Clip = m_ScanRect = whole;
    m_DispWidth = columns;
    m_DispHeight = rows;
    // Without a template there is no owner, so GetImage finds no views to fill the frames from.
    m_Owner = templ ? templ->GetOwner() : nullptr;
    m_IsReal = templ && templ->IsFloat() ? 1 : 0;
    m_IsUnsigned = templ && templ->IsUnsigned() ? 1 : 0;
    m_Frames = frames < 1 ? 1 : frames;
    m_SelectedFrame = FRAME_KEEP_CURRENT;
    m_ViewKind = viewKind;
    m_SamplesPerPixel = 1;
    m_RGBMade = 0;
}

void *CImageTemp::GetImage(std::int16_t frame)
{
    if (m_FrameSize <= 0 || !SizeFits(m_Width, m_Height, m_Depth, m_Frames))
        ThrowBrondiException("CImageTemp::GetImage", __LINE__, "Can't calculate image size", "Sanity check");
    if (!m_RawBuf) {
        m_PixelCount = m_Width * m_Height;
        const size_t frameBytes = RawBytes(1, m_PixelCount, m_Depth);
        m_RawBuf = AllocPixels(RawBytes(m_Frames, m_PixelCount, m_Depth));
        COrthView *views = m_Owner ? m_Owner->m_OrthView : nullptr;
        if ((m_ViewKind == kVerticalView || m_ViewKind == kHorizontalView) && views) {
            for (int i = 0; i < m_Frames; ++i) {
                // Points the image at frame i while the views write into it. With 64 x 64 pixels
                // at 16 bits a frame takes 8192 bytes, so frame 2 starts at byte 16384.
                m_CurBuf = m_RawBuf + static_cast<size_t>(i) * frameBytes;
                m_CurDepth = m_Depth;
                ResetPixelAccess();
                if (m_ViewKind == kVerticalView)
                    views->GetVertImagePixels(m_ImageIndex, this, i);
                else
                    views->GetHorzImagePixels(m_ImageIndex, this, i);
            }
            // The pointer still names the last frame filled, not the one requested.
            m_CurBuf = nullptr;
        }
        m_RGBMade = 0;
    }
    return CImage::GetImage(frame);
}

std::uint8_t *CImageTemp::GetImageRGB(int)
{
    if (!SizeFits(m_Width, m_Height, m_Depth, 3))
        ThrowBrondiException("CImageTemp::GetImageRGB", __LINE__, "Can't calculate image size", "Sanity check");
    const size_t frameBytes = RawBytes(1, m_Width * m_Height, m_Depth);
    m_FrameSize = static_cast<int>(3 * frameBytes);
    // The frame number plays no part: later calls return the same buffer with whatever the caller
    // has put in it.
    if (!m_RGBBuf) {
        m_RGBBuf = AllocPixels(3 * frameBytes);
        m_RGBMade = 1;
    }
    return m_RGBBuf;
}
