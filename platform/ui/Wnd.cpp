/*
 * Carries Win32-style window calls over to a Qt widget that CWnd points to but does not own. With
 * no widget attached, the calls that need one do nothing or return zero, false or an empty value.
 * Class name and style bits are read from dynamic properties on the widget, while visibility,
 * enabled state and geometry come from the widget itself. Timers belong to the CWnd object and
 * work without a widget. The wait cursor at the end is separate and acts on the whole application.
 */
#include "Wnd.h"

#include <QAbstractItemView>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "UiThread.h"

// The timers have no Qt parent and their callbacks hold this pointer, so they must go with the
// object. The widget is left alone.
CWnd::~CWnd()
{
    for (auto &entry : m_timers)
        delete entry.second;
}

int CWnd::GetDlgCtrlID() const
{
    if (!m_pWidget)
        return 0;
    bool ok = false;
    // An object name of "20" gives 20; a name that is not a number gives 0, the same as no widget.
    int id = m_pWidget->objectName().toInt(&ok);
    return ok ? id : 0;
}

void CWnd::SetWindowText(const char *text)
{
    if (!m_pWidget)
        return;
    QString value = QString::fromUtf8(text ? text : "");
    // Controls show their text their own way (labels, edits, buttons).
    const QMetaObject *meta = m_pWidget->metaObject();
    // The order matters, since the first matching kind wins and the window title is the last
    // resort. A combo box takes text here only when it is editable, though GetWindowText reads
    // currentText from either kind.
    if (meta->indexOfProperty("plainText") >= 0)
        m_pWidget->setProperty("plainText", value);
    else if (meta->indexOfProperty("title") >= 0 && m_pWidget->inherits("QGroupBox"))
        m_pWidget->setProperty("title", value);
    else if (m_pWidget->inherits("QComboBox") && m_pWidget->property("editable").toBool())
        m_pWidget->setProperty("currentText", value);
    else if (meta->indexOfProperty("text") >= 0)
        m_pWidget->setProperty("text", value);
    else
        m_pWidget->setWindowTitle(value);
}

CString CWnd::GetWindowText() const
{
    if (!m_pWidget)
        return CString();
    const QMetaObject *meta = m_pWidget->metaObject();
    QString value;
    if (meta->indexOfProperty("plainText") >= 0)
        value = m_pWidget->property("plainText").toString();
    else if (m_pWidget->inherits("QGroupBox"))
        value = m_pWidget->property("title").toString();
    else if (m_pWidget->inherits("QComboBox"))
        value = m_pWidget->property("currentText").toString();
    else if (meta->indexOfProperty("text") >= 0)
        value = m_pWidget->property("text").toString();
    else
        value = m_pWidget->windowTitle();
    // The temporary UTF-8 array lives until the end of this statement, long enough for CString to
    // be built from its pointer.
    return CString(value.toUtf8().constData());
}

void CWnd::EnableWindow(BOOL enable)
{
    if (m_pWidget)
        m_pWidget->setEnabled(enable != FALSE);
}

BOOL CWnd::IsWindowEnabled() const { return m_pWidget && m_pWidget->isEnabled(); }

void CWnd::ShowWindow(int command)
{
    if (!m_pWidget)
        return;
    switch (command) {
    case SW_HIDE: m_pWidget->hide(); break;
    case SW_SHOWMAXIMIZED: m_pWidget->showMaximized(); break;
    default: m_pWidget->show(); break;
    }
}

BOOL CWnd::IsWindowVisible() const { return m_pWidget && m_pWidget->isVisible(); }
BOOL CWnd::IsZoomed() const { return m_pWidget && (m_pWidget->windowState() & Qt::WindowMaximized); }

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint)
{
    if (!m_pWidget)
        return;
    // Negative sizes become 0, which can arise when a layout subtracts more than the window has.
    m_pWidget->setGeometry(x, y, width < 0 ? 0 : width, height < 0 ? 0 : height);
    if (repaint)
        m_pWidget->update();
}

void CWnd::MoveWindow(const CRect &rect, BOOL repaint)
{
    MoveWindow(rect.left, rect.top, rect.Width(), rect.Height(), repaint);
}

CRect CWnd::GetWindowRectInParent() const
{
    if (!m_pWidget)
        return CRect();
    QRect g = m_pWidget->geometry();
    // Right and bottom lie one past the last pixel, unlike QRect::right(). A widget at x 5 with
    // width 80 gives right 85, so the difference is again 80.
    return CRect(g.x(), g.y(), g.x() + g.width(), g.y() + g.height());
}

CRect CWnd::GetClientRect() const
{
    if (!m_pWidget)
        return CRect();
    return CRect(0, 0, m_pWidget->width(), m_pWidget->height());
}

CString CWnd::GetClassName() const
{
    return m_pWidget ? CString(m_pWidget->property("winclass").toString().toUtf8().constData()) : CString();
}

std::uint32_t CWnd::GetStyle() const
{
    if (!m_pWidget)
        return 0;
    std::uint32_t style = m_pWidget->property("winstyle").toUInt();
    // The stored visible and disabled bits can be stale, so both are replaced by the live state. A
    // stored 0x50010000 on a hidden, disabled widget comes back as 0x48010000.
    style &= ~(WS_VISIBLE | WS_DISABLED);
    if (m_pWidget->isVisible())
        style |= WS_VISIBLE;
    if (!m_pWidget->isEnabled())
        style |= WS_DISABLED;
    return style;
}

void CWnd::ModifyStyle(std::uint32_t remove, std::uint32_t add)
{
    if (!m_pWidget)
        return;
    std::uint32_t style = m_pWidget->property("winstyle").toUInt();
    // Removal comes first, so a bit named in both arguments ends up set. Changing WS_VISIBLE or
    // WS_DISABLED here neither shows nor enables the widget.
    std::uint32_t changed = (style & ~remove) | add;
    m_pWidget->setProperty("winstyle", changed);
    // A report list's single-selection style decides how many rows it takes.
    if (m_pWidget->property("winclass").toString() == "SysListView32")
        if (auto *view = qobject_cast<QAbstractItemView *>(m_pWidget))
            view->setSelectionMode((changed & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                             : QAbstractItemView::ExtendedSelection);
}

void CWnd::SetFocus()
{
    if (m_pWidget)
        m_pWidget->setFocus(Qt::OtherFocusReason);
}

void CWnd::SetRedraw(BOOL redraw)
{
    if (m_pWidget)
        m_pWidget->setUpdatesEnabled(redraw != FALSE);
}

void CWnd::Invalidate(BOOL)
{
    if (m_pWidget)
        m_pWidget->update();
}

// Paints at once through repaint(), where Invalidate leaves the painting to the event loop.
void CWnd::UpdateWindow()
{
    if (m_pWidget)
        m_pWidget->repaint();
}

void CWnd::CenterWindow()
{
    if (!m_pWidget)
        return;
    QWidget *owner = m_pWidget->parentWidget();
    QRect area;
    if (owner && owner->isVisible())
        area = owner->frameGeometry();
    else if (QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    else
        return;
    QRect frame = m_pWidget->frameGeometry();
    // An area centre at x 500 and a frame 200 wide put the left edge at 400. The frame size counts
    // the title bar and borders.
    m_pWidget->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

void CWnd::SetTextColor(COLORREF colour)
{
    if (!m_pWidget)
        return;
    QPalette palette = m_pWidget->palette();
    // Red sits in the lowest byte, as RGB() packs it: 0x000000FF is pure red.
    QColor c(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
    palette.setColor(QPalette::Text, c);
    palette.setColor(QPalette::WindowText, c);
    palette.setColor(QPalette::ButtonText, c);
    m_pWidget->setPalette(palette);
}

void CWnd::SetFontScaled(double heightFactor, int weight)
{
    if (!m_pWidget)
        return;
    QFont font = m_pWidget->font();
    int pixels = GetFontPixelHeight();
    // Scales the current font, so repeated calls compound: 16 pixels at 1.5 become 24, and a
    // second call makes them 36.
    font.setPixelSize(static_cast<int>(pixels * heightFactor));
    font.setWeight(weight >= 900 ? QFont::Black : (weight >= 700 ? QFont::Bold : QFont::Normal));
    m_pWidget->setFont(font);
}

int CWnd::GetFontPixelHeight() const
{
    return m_pWidget ? QFontInfo(m_pWidget->font()).pixelSize() : 0;
}

UINT CWnd::SetTimer(UINT id, UINT elapseMs)
{
    // Replaces a timer already running under this id; without this the map would lose its pointer
    // and the old timer would keep firing.
    KillTimer(id);
    auto *timer = new QTimer();
    timer->setInterval(static_cast<int>(elapseMs));
    QObject::connect(timer, &QTimer::timeout, [this, id] { OnTimer(id); });
    timer->start();
    m_timers[id] = timer;
    return id;
}

// An unknown id is ignored, which SetTimer relies on for a first use.
void CWnd::KillTimer(UINT id)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    delete it->second;
    m_timers.erase(it);
}

CWaitCursor::CWaitCursor()
{
    // Qt keeps override cursors on a stack, so each push needs the destructor's pop. Both test the
    // thread, so an object must end on the thread that made it.
    if (IsUiThread())
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

CWaitCursor::~CWaitCursor()
{
    if (IsUiThread())
        QApplication::restoreOverrideCursor();
}
