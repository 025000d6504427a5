#include "OrthView.h"

#include "BrondiException.h"
#include "ImageAd.h"

COrthView::COrthView(std::vector<CImage *> vertical, std::vector<CImage *> horizontal)
    : m_vertical(std::move(vertical)), m_horizontal(std::move(horizontal))
{
}

COrthView::~COrthView()
{
    for (CImage *image : m_vertical)
        delete image;
    for (CImage *image : m_horizontal)
        delete image;
}

void COrthView::GetStackSizes(int *vertical, int *horizontal) const
{
    if (vertical)
        *vertical = static_cast<int>(m_vertical.size());
    if (horizontal)
        *horizontal = static_cast<int>(m_horizontal.size());
}

void COrthView::GetFrom(const std::vector<CImage *> &stack, int n, CImage **image, int frame)
{
    if (n < 0 || static_cast<size_t>(n) >= stack.size())
        ThrowBrondiException("COrthView::GetImage", __LINE__, "Request for unknown image", "Sanity check");
    CImage *found = stack[static_cast<size_t>(n)];
    if (frame != FRAME_KEEP_CURRENT && !found->IsCurrentFrame(frame)) {
        found->FreeBuffers(false);
        found->SetCurrentFrame(frame);
    }
    if (image)
        *image = found;
}

void COrthView::FreePackBufs()
{
    for (CImage *image : m_vertical)
        image->FreePackBuf();
    for (CImage *image : m_horizontal)
        image->FreePackBuf();
}
