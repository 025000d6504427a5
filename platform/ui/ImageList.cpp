/*
 * Cuts bitmaps into equal-sized ARGB images kept by index, paints them through a CDC, and shows
 * one of them in a floating window during a drag. The images belong to a list object, whereas the
 * drag state is one static shared by the process, so the calls after BeginDrag can be static.
 * BeginDrag creates the window hidden, DragEnter ties it to a lock widget and shows it, DragMove
 * repositions it, DragLeave hides it, and EndDrag closes it and lets another BeginDrag succeed.
 */
#include "ImageList.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

namespace {
// The drag of the process (the class library has one too).
struct DragState {
    // A QPointer turns null by itself when Qt destroys the widget, so a lost window or lock shows
    // up in the null tests of the drag calls.
    QPointer<QLabel> window;
    QPointer<QWidget> lock;
    QPoint hotSpot;
    bool active = false;
};

DragState &Drag()
{
    static DragState state;
    return state;
}

void PlaceDragWindow(CPoint point)
{
    DragState &d = Drag();
    if (!d.window || !d.lock)
        return;
    // A list's coordinates are those of its viewport, below the header.
    QWidget *frame = d.lock;
    if (auto *area = qobject_cast<QAbstractScrollArea *>(frame))
        frame = area->viewport();
    // Subtracting the hot spot keeps the picked pixel under the pointer: global (300, 200) with
    // hot spot (10, 5) puts the window at (290, 195).
    d.window->move(frame->mapToGlobal(QPoint(point.x, point.y)) - d.hotSpot);
}
}  // namespace

CUiImageList::CUiImageList() = default;
CUiImageList::~CUiImageList() = default;

BOOL CUiImageList::Create(int cx, int cy, UINT, int, int)
{
    if (cx <= 0 || cy <= 0)
        return FALSE;
    m_cx = cx;
    m_cy = cy;
    m_images.clear();
    return TRUE;
}

BOOL CUiImageList::DeleteImageList()
{
    m_images.clear();
    m_cx = m_cy = 0;
    return TRUE;
}

int CUiImageList::Add(const CBitmap *bitmap, COLORREF mask)
{
    if (!bitmap || m_cx <= 0 || bitmap->Image().isNull())
        return -1;
    const QImage source = bitmap->Image().convertToFormat(QImage::Format_ARGB32);
    // A COLORREF has red in its low byte and QRgb has it in bits 16 to 23, so the channels are
    // reordered before comparing.
    const QRgb transparent = qRgb(int(mask & 0xFF), int((mask >> 8) & 0xFF), int((mask >> 16) & 0xFF));
    const int first = GetImageCount();
    // With m_cx 32, a 70-pixel strip gives images at 0 and 32 and drops the last 6 columns; a
    // strip narrower than 32 still gives one image, padded with transparency.
    for (int left = 0; left + m_cx <= source.width() || (left == 0 && source.width() > 0); left += m_cx) {
        auto image = std::make_unique<QImage>(m_cx, m_cy, QImage::Format_ARGB32);
        image->fill(Qt::transparent);
        for (int y = 0; y < m_cy && y < source.height(); ++y)
            for (int x = 0; x < m_cx && left + x < source.width(); ++x) {
                const QRgb pixel = source.pixel(left + x, y);
                // Alpha is left out of the comparison, and the pixels kept are forced opaque.
                if ((pixel & 0xFFFFFFu) != (transparent & 0xFFFFFFu))
                    image->setPixel(x, y, pixel | 0xFF000000u);
            }
        m_images.push_back(std::move(image));
        if (source.width() < m_cx)
            break;
    }
    return first;
}

const QImage *CUiImageList::GetImage(int index) const
{
    return index >= 0 && index < GetImageCount() ? m_images[static_cast<std::size_t>(index)].get() : nullptr;
}

BOOL CUiImageList::Draw(CDC *dc, int index, CPoint point) const
{
    const QImage *image = GetImage(index);
    if (!image || !dc || !dc->GetPainter())
        return FALSE;
    dc->GetPainter()->drawImage(point.x, point.y, *image);
    return TRUE;
}

BOOL CUiImageList::BeginDrag(int index, CPoint hotSpot)
{
    const QImage *image = GetImage(index);
    DragState &d = Drag();
    if (!image || d.active)
        return FALSE;
    d.active = true;
    d.hotSpot = QPoint(hotSpot.x, hotSpot.y);
    auto *window = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput);
    window->setObjectName("dragimage");
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The window gets its own pixmap, so the drag does not depend on this list once it has begun.
    window->setPixmap(QPixmap::fromImage(*image));
    window->resize(image->size());
    d.window = window;
    return TRUE;
}

BOOL CUiImageList::DragEnter(CWnd *lock, CPoint point)
{
    DragState &d = Drag();
    if (!d.active || !d.window)
        return FALSE;
    d.lock = lock ? lock->GetSafeWidget() : nullptr;
    if (!d.lock)
        return FALSE;
    PlaceDragWindow(point);
    d.window->show();
    return TRUE;
}

BOOL CUiImageList::DragMove(CPoint point)
{
    if (!Drag().active)
        return FALSE;
    PlaceDragWindow(point);
    return TRUE;
}

BOOL CUiImageList::DragShowNolock(BOOL show)
{
    DragState &d = Drag();
    if (!d.active || !d.window)
        return FALSE;
    // After DragLeave there is no lock, so a request to show keeps the window hidden until the
    // next DragEnter.
    d.window->setVisible(show != FALSE && d.lock);
    return TRUE;
}

BOOL CUiImageList::DragLeave(CWnd *)
{
    DragState &d = Drag();
    if (d.window)
        d.window->hide();
    d.lock = nullptr;
    return TRUE;
}

void CUiImageList::EndDrag()
{
    DragState &d = Drag();
    if (d.window)
        d.window->close();  // deletes itself
    d.window = nullptr;
    d.lock = nullptr;
    d.active = false;
}
