/*
 * Places a dialog's child widgets after a size change by scaling or pinning their edges. Capture
 * must come first: it takes a snapshot of the client size and child rectangles and drops earlier
 * entries together with their anchor flags, so anchors are set after it. Resize then works out new
 * geometry from that snapshot, one axis at a time through LayoutEdges. The entries hold plain
 * widget pointers, so a captured widget must still exist when Resize runs.
 */
#include "DlgLayout.h"

#include <QWidget>

void CDlgLayout::Capture(CWnd *dialog)
{
    m_pWindow = dialog;
    m_entries.clear();
    if (!dialog || !dialog->IsWindow())
        return;
    m_client = dialog->GetClientRect();
    for (QObject *child : dialog->GetSafeWidget()->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (!widget || widget->isWindow() || widget->property("winclass").isNull())
            continue;
        Entry entry;
        QRect g = widget->geometry();
        // Far edges are exclusive here, unlike QRect::right(), which is one less.
        entry.rect = CRect(g.x(), g.y(), g.x() + g.width(), g.y() + g.height());
        entry.window = widget;
        entry.buttonLike = widget->property("winclass").toString() == "Button" &&
                           (widget->property("winstyle").toUInt() & 0x7u) != 0;
        m_entries.push_back(entry);
    }
}

void LayoutEdges(int flags, int ctlNear, int ctlFar, int oldNear, int oldFar, int newNear, int newFar, int &outNear,
                 int &outFar)
{
    // With old 0..200 and new 0..300 the scale is 1.5, and a control at 20..60 goes to 30..90
    // without flags, to 20..160 with near and far kept, and to 120..160 with size and far kept. A
    // zero old extent divides by 1.
    double scale = double(newFar - newNear) / double(oldFar - oldNear == 0 ? 1 : oldFar - oldNear);
    int x;
    if (flags & LAYOUT_KEEP_NEAR)
        x = newNear + (ctlNear - oldNear);
    else if ((flags & LAYOUT_KEEP_SIZE) && (flags & LAYOUT_KEEP_FAR))
        x = ctlNear - oldFar + newFar;
    else
        x = static_cast<int>((ctlNear - oldNear) * scale) + newNear;
    int r;
    // Far wins over size here, so a control with all three flags stretches.
    if (flags & LAYOUT_KEEP_FAR)
        r = ctlFar - oldFar + newFar;
    else if (flags & LAYOUT_KEEP_SIZE)
        r = x + (ctlFar - ctlNear);
    else
        r = static_cast<int>((ctlFar - oldNear) * scale + newNear);
    outNear = x;
    outFar = r;
}

void CDlgLayout::Resize(int left, int top, int right, int bottom)
{
    CRect now(0, 0, right - left, bottom - top);
    CRect old(0, 0, m_client.Width(), m_client.Height());
    for (int pass = 0; pass < 2; ++pass) {
        for (const Entry &e : m_entries) {
            if (e.buttonLike != (pass == 0))
                continue;
            int x, r, y, b;
            LayoutEdges(e.horzFlags, e.rect.left, e.rect.right, old.left, old.right, now.left, now.right, x, r);
            LayoutEdges(e.vertFlags, e.rect.top, e.rect.bottom, old.top, old.bottom, now.top, now.bottom, y, b);
            // Shrinking can make the edges cross: 20..60 with near and far kept, going from 200 to
            // 150, gives 20..10, so the width becomes 0.
            e.window->setGeometry(x, y, std::max(0, r - x), std::max(0, b - y));
            e.window->update();
        }
    }
}

void CDlgLayout::ResizeToClient()
{
    if (!m_pWindow || !m_pWindow->IsWindow())
        return;
    CRect client = m_pWindow->GetClientRect();
    Resize(client.left, client.top, client.right, client.bottom);
}

BOOL CDlgLayout::SetAnchor(int id, int horzFlags, int vertFlags)
{
    if (!m_pWindow || !m_pWindow->IsWindow())
        return FALSE;
    QString name = QString::number(id);
    for (const Entry &e : m_entries)
        if (e.window->objectName() == name)
            return SetAnchorForWindow(e.window, horzFlags, vertFlags);
    return FALSE;
}

BOOL CDlgLayout::SetAnchorForWindow(QWidget *window, int horzFlags, int vertFlags)
{
    for (Entry &e : m_entries) {
        if (e.window == window) {
            e.horzFlags = horzFlags;
            e.vertFlags = vertFlags;
            return TRUE;
        }
    }
    return FALSE;
}

int CDlgLayout::SetAnchorForClass(const char *className, int horzFlags, int vertFlags)
{
    QString name = QString::fromLatin1(className ? className : "").left(200);
    int count = 0;
    for (Entry &e : m_entries) {
        if (e.window->property("winclass").toString() == name) {
            e.horzFlags = horzFlags;
            e.vertFlags = vertFlags;
            ++count;
        }
    }
    return count;
}
