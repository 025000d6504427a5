/*
 * Hands out the images of two re-sliced stacks and fills their pixels from the slices. GetFrom
 * picks an image and drops its buffers when another frame is wanted. The two fill methods write a
 * frame in two steps: PrepareTarget supplies the buffer and has the study load the frame, then
 * CopyPixel moves one value at a time with bounds checks. Both fills place slices by the same
 * m_SliceOrder rule, so the stacking direction agrees between the views.
 */
#include "OrthView.h"

#include <cstring>

#include "BrondiException.h"
#include "ImageBuffers.h"
#include "ImageTemp.h"
#include "PtStdy.h"

COrthView::COrthView() = default;

COrthView::~COrthView()
{
    for (CImage *image : m_VertImages)
        delete image;
    for (CImage *image : m_HorzImages)
        delete image;
    delete m_VertNull;
    delete m_HorzNull;
}

void COrthView::GetStackSizes(int *vertical, int *horizontal) const
{
    if (vertical)
        *vertical = m_NumVert;
    if (horizontal)
        *horizontal = m_NumHorz;
}

void COrthView::GetFrom(int view, int index, CImage **image, int frame)
{
    const COrthImageList &stack = view == 1 ? m_VertImages : m_HorzImages;
    const int count = view == 1 ? m_NumVert : m_NumHorz;
    CImage *found = nullptr;
    // Both the configured count and the list's real size bound the index, so a count larger than
    // the list ends at the blank image and not past the list.
    if (index >= 0 && index < count && index < stack.GetSize())
        found = stack.GetAt(index);
    if (!found)
        found = m_GetNullImage(view);
    // Set on every request, blank image included, so a clip changed on the stack reaches an image
    // the next time it is fetched.
    found->SetClip(view == 1 ? m_VertClip : m_HorzClip);
    // FRAME_KEEP_CURRENT leaves frame and buffers alone. Otherwise the buffers go first, since
    // PrepareTarget reuses a buffer that is still present.
    if (frame != FRAME_KEEP_CURRENT && !found->IsCurrentFrame(frame)) {
        found->FreeBuffers(false);
        found->SetSelectedFrame(frame);
    }
    if (image)
        *image = found;
}

void COrthView::GetVertImage(int index, CImage **image, int frame) { GetFrom(1, index, image, frame); }

void COrthView::GetHorzImage(int index, CImage **image, int frame) { GetFrom(2, index, image, frame); }

// Made on the first request and then kept until the destructor, so later changes to the view's
// rows, columns or depth do not reach a blank image that already exists.
CImage *COrthView::m_GetNullImage(int view)
{
    if (view != 1 && view != 2)
        ThrowBrondiException("COrthView::m_GetNullImage", __LINE__, "Unknown view requested.", "Parameter Check");
    // A reference to the member, so that the assignment below stores the new image for the next
    // call.
    CImage *&blank = view == 1 ? m_VertNull : m_HorzNull;
    if (!blank) {
        CImage *first = m_Slices.IsEmpty() ? nullptr : m_Slices.GetAt(0);
        auto *made = new CImageTemp;
        made->ICImageTemp(-1, first, view == 1 ? m_VertRows : m_HorzRows, view == 1 ? m_VertCols : m_HorzCols,
                          m_ViewDepth, 0, view, first ? first->GetNumFrames() : 1);
        blank = made;
    }
    return blank;
}

int COrthView::SliceCount(int limit) const
{
    // The smallest of three numbers wins: with 40 slices configured, a limit of 32 and 36 in the
    // list, 32 take part. A negative count becomes 0 and the fill loops do nothing.
    int n = m_NumSlices < limit ? m_NumSlices : limit;
    if (n > m_Slices.GetSize())
        n = static_cast<int>(m_Slices.GetSize());
    return n < 0 ? 0 : n;
}

void COrthView::PrepareTarget(CImage *target, int frame)
{
    // An existing buffer is kept, so pixels that no slice covers retain what they held.
    if (!target->m_CurBuf) {
        target->m_CurBuf = AllocPixels(RawBytes(1, target->GetPixelCount(), target->GetCurDepth()));
        target->m_CurDepth = target->GetDepth();
    }
    if (m_Study)
        m_Study->LoadAllImages(frame);
}

void COrthView::CopyPixel(CImage *slice, int sliceRow, int sliceCol, CImage *target, int viewRow, int viewCol,
                          const char *context)
{
    if (sliceRow < 0 || sliceCol < 0 || sliceRow >= slice->GetHeight() || sliceCol >= slice->GetWidth())
        return;
    if (viewRow < 0 || viewCol < 0 || viewRow >= target->GetHeight() || viewCol >= target->GetWidth())
        return;
    // Pixels lie row by row: row 2, column 5 of a slice 64 wide is index 133.
    const int index = sliceRow * slice->GetWidth() + sliceCol;
    const int value = slice->GetPixelValue(index);
    const size_t at = static_cast<size_t>(viewRow) * target->GetWidth() + viewCol;
    auto *out = static_cast<std::uint8_t *>(target->m_CurBuf);
    switch (target->GetCurDepth()) {
    case 8: out[at] = static_cast<std::uint8_t>(value); break;
    case 16: {
        // Only the low 16 bits are kept; 40000 is stored as -25536, which has the same bit
        // pattern.
        const auto v = static_cast<std::int16_t>(value);
        std::memcpy(out + at * 2, &v, 2);
        break;
    }
    case 32: {
        if (!m_AllSlices32 && slice->GetDepth() != 16 && slice->GetDepth() != 32)
            ThrowBrondiException(context, __LINE__, "Invalid pixel depth", "Sanity check");
        if (slice->GetCurDepth() == 32) {
            // 32-bit slices as they are: integer or real, their bits go over unchanged.
            std::memcpy(out + at * 4, static_cast<const std::uint8_t *>(slice->m_CurBuf) + static_cast<size_t>(index) * 4,
                        4);
            break;
        }
        const auto v = static_cast<std::int32_t>(value);
        std::memcpy(out + at * 4, &v, 4);
        break;
    }
    default: ThrowBrondiException(context, __LINE__, "Invalid pixel depth", "Sanity check");
    }
}

void COrthView::GetVertImagePixels(int column, CImage *target, int frame)
{
    if (column == -1 || !target)
        return;
    try {
        PrepareTarget(target, frame);
        // Slices become rows of the view in orientation 1 and columns otherwise, so the limit
        // follows that axis.
        const int limit = m_Orientation == 1 ? m_VertRows : m_VertCols;
        const int n = SliceCount(limit);
        for (int s = 0; s < n; ++s) {
            // Any order but 1 reverses the stack: of 5 slices, slice 0 takes place 4 and slice 4
            // takes place 0.
            const int p = m_SliceOrder == 1 ? s : n - 1 - s;
            CImage *slice = m_Slices.GetAt(s);
            slice->GetFrameBuffer(static_cast<std::int16_t>(frame));
            for (int i = 0; i < m_SliceRows; ++i) {
                // Orientation 0 keeps slice rows as view rows and counts places from the right
                // edge: with 64 columns and first column 10, place 0 lands in column 53 and place
                // 1 in 52. The other branch transposes, so slice row i becomes view column i.
                if (m_Orientation == 0)
                    CopyPixel(slice, i, column, target, i, m_VertCols - m_VertFirstCol - p - 1,
                              "COrthView::GetVertImagePixels");
                else
                    CopyPixel(slice, i, column, target, m_VertFirstCol + p, i, "COrthView::GetVertImagePixels");
            }
        }
    } catch (CBrondiException *) {
        // The library's own exceptions pass unchanged; the handler below wraps other ones with
        // this method's context.
        throw;
    } catch (CException *e) {
        ThrowBrondiExceptionFrom("COrthView::GetVertImagePixels", __LINE__, e, "Getting pixels for other views");
    }
}

void COrthView::GetHorzImagePixels(int row, CImage *target, int frame)
{
    if (row == -1 || !target)
        return;
    try {
        if (m_Orientation != 0 && m_Orientation != 1)
            ThrowBrondiException("COrthView::GetHorzImagePixels", __LINE__, "Unknown patient orientation",
                                 "Sanity checking");
        PrepareTarget(target, frame);
        // Orientation 0 counts view rows from the bottom of the slice: of 64 rows, row 0 reads
        // slice row 63.
        const int sliceRow = m_Orientation == 0 ? m_SliceRows - row - 1 : row;
        const int n = SliceCount(m_HorzRows);
        for (int s = 0; s < n; ++s) {
            const int p = m_SliceOrder == 1 ? s : n - 1 - s;
            CImage *slice = m_Slices.GetAt(s);
            slice->GetFrameBuffer(static_cast<std::int16_t>(frame));
            for (int i = 0; i < m_HorzCols; ++i)
                CopyPixel(slice, sliceRow, i, target, m_HorzFirstRow + p, i, "COrthView::GetHorzImagePixels");
        }
    } catch (CException *) {
        // A half-filled image must not pass for a finished one, so its buffers are dropped before
        // the exception goes on.
        target->FreeBuffers(false);
        throw;
    }
}

void COrthView::FreePackBufs()
{
    for (CImage *image : m_VertImages)
        image->FreePackBuf();
    for (CImage *image : m_HorzImages)
        image->FreePackBuf();
}
