/*
 * Qt mouse and key events are turned into Win32-style flags, points and key codes here and handed
 * to the CListCtrl handler. The Qt event is parked in m_pCurrent or m_pCurrentKey for the length
 * of that call, so a handler that wants the stock behaviour calls the matching Default method,
 * which feeds the parked event to QTreeWidget. With no handler, press, release, move and key
 * events go straight to QTreeWidget. Notifications take a separate path through Notify, which
 * offers them to the handler before the dialog.
 */
#include "ListViewWidget.h"

#include <QHeaderView>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>

#include "Dialog.h"
#include "ListCtrl.h"

// On a release Qt no longer counts the released button among the held ones: Ctrl with a left press
// gives MK_CONTROL | MK_LBUTTON, its release only MK_CONTROL.
static UINT KeyFlags(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons)
{
    UINT flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        flags |= MK_CONTROL;
    if (buttons & Qt::LeftButton)
        flags |= MK_LBUTTON;
    return flags;
}

ListViewWidget::ListViewWidget(QWidget *parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setColumnCount(0);
    header()->setStretchLastSection(false);
    header()->setSectionsClickable(true);
    m_hoverTimer.setSingleShot(true);
    // A timeout carries no event, so the point and modifiers saved by the latest press or move are
    // used.
    connect(&m_hoverTimer, &QTimer::timeout, this, [this] {
        if (m_pHandler)
            m_pHandler->OnMouseHover(KeyFlags(m_lastModifiers, Qt::LeftButton), CPoint(m_lastPoint.x(), m_lastPoint.y()));
    });
    connect(header(), &QHeaderView::sectionClicked, this, [this](int section) { Notify(LVN_COLUMNCLICK, -1, section); });
}

// TRUE from the handler stops the notification here. The dialog knows the control by its object
// name read as a number: "1005" becomes id 1005, and a name that is no number becomes 0.
void ListViewWidget::Notify(int code, int item, int subItem)
{
    if (m_pHandler && m_pHandler->OnReflectNotify(code, item, subItem))
        return;
    if (m_pDialog) {
        NMLISTVIEW notice;
        notice.code = code;
        notice.iItem = item;
        notice.iSubItem = subItem;
        notice.ptAction = CPoint(m_notifyPoint.x(), m_notifyPoint.y());
        m_pDialog->DispatchNotify(objectName().toInt(), notice);
    }
}

void ListViewWidget::mousePressEvent(QMouseEvent *event)
{
    QPoint p = event->position().toPoint();
    m_lastPoint = p;
    m_lastModifiers = event->modifiers();
    if (event->button() == Qt::RightButton) {
        // Qt's press runs first, so whoever receives NM_RCLICK sees the selection as the click
        // left it.
        QTreeWidget::mousePressEvent(event);
        QModelIndex index = indexAt(p);
        Notify(NM_RCLICK, index.isValid() ? index.row() : -1, index.isValid() ? index.column() : -1);
        return;
    }
    if (event->button() != Qt::LeftButton || !m_pHandler) {
        QTreeWidget::mousePressEvent(event);
        return;
    }
    // Qt owns the event and it dies after dispatch, so the pointer is cleared once the handler
    // returns; a Default method called later does nothing.
    m_pCurrent = event;
    m_pHandler->OnLButtonDown(KeyFlags(event->modifiers(), event->buttons()), CPoint(p.x(), p.y()));
    m_pCurrent = nullptr;
}

void ListViewWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // Kept before the reset below, because the end of this method still needs to know whether the
    // press became a drag.
    const bool dragged = m_dragStarted;
    if (event->button() == Qt::LeftButton)
        m_dragArmed = m_dragStarted = false;
    if (event->button() != Qt::LeftButton || !m_pHandler) {
        QTreeWidget::mouseReleaseEvent(event);
        return;
    }
    QPoint p = event->position().toPoint();
    m_pCurrent = event;
    m_pHandler->OnLButtonUp(KeyFlags(event->modifiers(), event->buttons()), CPoint(p.x(), p.y()));
    m_pCurrent = nullptr;
    // A release that ends a drag is no click. The row is looked up after the handler ran, so it
    // reflects any change made there.
    if (!dragged) {
        const QModelIndex index = indexAt(p);
        m_notifyPoint = p;
        Notify(NM_CLICK, index.isValid() ? index.row() : -1, index.isValid() ? index.column() : -1);
    }
}

void ListViewWidget::mouseMoveEvent(QMouseEvent *event)
{
    QPoint p = event->position().toPoint();
    m_lastPoint = p;
    m_lastModifiers = event->modifiers();
    if (m_hoverTimer.isActive())
        m_hoverTimer.start();  // hover means resting: every move restarts the wait
    // Only DefaultMousePress arms a drag, so a handler that keeps the press to itself gets none.
    // With a drag distance of 10, a move from (10,10) to (16,14) counts 6 + 4 = 10 and starts one.
    if (m_dragArmed && (event->buttons() & Qt::LeftButton) &&
        (p - m_pressPoint).manhattanLength() >= QApplication::startDragDistance()) {
        // Disarmed before notifying, so moves that arrive while the drag is being handled cannot
        // send a second LVN_BEGINDRAG.
        m_dragArmed = false;
        m_dragStarted = true;
        m_notifyPoint = m_pressPoint;
        Notify(LVN_BEGINDRAG, m_pressItem, 0);
    }
    if (!m_pHandler) {
        QTreeWidget::mouseMoveEvent(event);
        return;
    }
    m_pCurrent = event;
    m_pHandler->OnMouseMove(KeyFlags(event->modifiers(), event->buttons()), CPoint(p.x(), p.y()));
    m_pCurrent = nullptr;
}

// The second press of a double click arrives here instead of in mousePressEvent, so OnLButtonDown
// does not see it. QTreeWidget is not called, which leaves out its own activation and editing.
void ListViewWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton)
        Notify(NM_DBLCLK, index.isValid() ? index.row() : -1, index.isValid() ? index.column() : -1);
}

void ListViewWidget::DefaultMousePress()
{
    if (!m_pCurrent)
        return;
    QTreeWidget::mousePressEvent(m_pCurrent);
    const QModelIndex index = indexAt(m_pCurrent->position().toPoint());
    // A press on the empty area stores row -1 and leaves the drag unarmed.
    m_dragArmed = m_pCurrent->button() == Qt::LeftButton && index.isValid();
    m_pressPoint = m_pCurrent->position().toPoint();
    m_pressItem = index.isValid() ? index.row() : -1;
}

void ListViewWidget::DefaultMouseRelease()
{
    if (m_pCurrent)
        QTreeWidget::mouseReleaseEvent(m_pCurrent);
}

void ListViewWidget::DefaultMouseMove()
{
    // Once a drag has begun, moves are withheld from Qt, which would otherwise extend the
    // selection over the rows passed.
    if (m_pCurrent && !m_dragStarted)
        QTreeWidget::mouseMoveEvent(m_pCurrent);
}

// The virtual key of a key event, 0 for keys the lists do not name.
static UINT VirtualKey(const QKeyEvent *event)
{
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Plus: return keypad ? VK_ADD : '+';
    case Qt::Key_Minus: return keypad ? VK_SUBTRACT : '-';
    // Below 0x80 Qt's codes for letters and digits equal the virtual keys (Key_A is 0x41); Return
    // lies far above and gives 0.
    default: return event->key() < 0x80 ? static_cast<UINT>(event->key()) : 0u;
    }
}

void ListViewWidget::keyPressEvent(QKeyEvent *event)
{
    if (!m_pHandler) {
        QTreeWidget::keyPressEvent(event);
        return;
    }
    m_pCurrentKey = event;
    m_pHandler->OnKeyDown(VirtualKey(event), 1, 0);
    // Only one printable ASCII character reaches OnChar: the A key without Shift gives
    // OnKeyDown(0x41), then OnChar(0x61), while Enter's control character stops at OnKeyDown.
    const QString text = event->text();
    if (text.size() == 1 && text[0].unicode() >= 0x20 && text[0].unicode() < 0x7f)
        m_pHandler->OnChar(text[0].unicode(), 1, 0);
    m_pCurrentKey = nullptr;
}

void ListViewWidget::DefaultKeyDown()
{
    if (m_pCurrentKey)
        QTreeWidget::keyPressEvent(m_pCurrentKey);
}

QRect ListViewWidget::DecorationRect(QTreeWidgetItem *item) const
{
    const QModelIndex index = indexFromItem(item, 0);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    // Set even for an item without an icon, so the style still reserves a place of iconSize().
    option.features |= QStyleOptionViewItem::HasDecoration;
    option.decorationSize = iconSize();
    option.icon = item->icon(0);
    option.text = item->text(0);
    option.features |= QStyleOptionViewItem::HasDisplay;
    return style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, this);
}

// The timer is single-shot: each request yields at most one OnMouseHover, and calling again
// restarts the wait.
void ListViewWidget::StartHover(int ms)
{
    m_hoverTimer.setInterval(ms);
    m_hoverTimer.start();
}

void ListViewWidget::StopHover() { m_hoverTimer.stop(); }
