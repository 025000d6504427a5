/*
 * Gives a Qt tree widget the interface of a Win32 report list, with the top-level items as rows.
 * What the widget has no field for (image index, state image, indent, item data, drop highlight)
 * is stored in column 0 under private item roles, so it travels and dies with its row. SetItem and
 * SetItemState write those roles, and UpdateDecoration composes the image-related ones into the
 * row's single icon. The methods reach the widget through View() and test it for null, since the
 * control may have no list widget behind it.
 */
#include "ListCtrl.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>

#include <algorithm>

#include "ListViewWidget.h"
#include "ImageList.h"

// The drop-highlight state of a row, and the item fields a row keeps.
static constexpr int kDropHilitedRole = Qt::UserRole + 7;
// An unset role differs from index 0: UpdateDecoration tests isValid, so a row that was never
// given an image does not show the first one.
static constexpr int kImageRole = Qt::UserRole + 8;
// One-based, as in Win32: 0 means no state image, and 1 selects image 0 of the state list.
static constexpr int kStateImageRole = Qt::UserRole + 9;
static constexpr int kIndentRole = Qt::UserRole + 10;
static constexpr int kItemDataRole = Qt::UserRole + 11;
// Pixels per indent level. UpdateDecoration and GetItemRect both use it and must agree on the
// layout.
static constexpr int kIndentStep = 16;

// The cast yields null both when there is no widget and when the widget is of another type, so one
// null test in the callers covers both cases.
ListViewWidget *CListCtrl::View() const { return dynamic_cast<ListViewWidget *>(m_pWidget); }

int CListCtrl::InsertColumn(int column, const char *heading, int, int width)
{
    ListViewWidget *view = View();
    if (!view)
        return -1;
    int n = view->columnCount();
    // An out-of-range position appends the column; the return value tells the caller where it
    // really went.
    if (column < 0 || column > n)
        column = n;
    QTreeWidgetItem *head = view->headerItem();
    QStringList titles;
    for (int i = 0; i < n; ++i)
        titles << head->text(i);
    titles.insert(column, QString::fromUtf8(heading ? heading : ""));
    // Widths are collected before the column count changes and written back afterwards, because
    // the columns right of the insertion point must take their old width along to a new index.
    std::vector<int> widths;
    for (int i = 0; i < n; ++i)
        widths.push_back(view->columnWidth(i));
    if (width < 0)  // no width given: the heading's
        width = view->header()->fontMetrics().horizontalAdvance(QString::fromUtf8(heading ? heading : "")) + 16;
    widths.insert(widths.begin() + column, width);
    view->setColumnCount(n + 1);
    // Row texts move one column to the right of the new one.
    for (int r = 0; r < view->topLevelItemCount(); ++r) {
        QTreeWidgetItem *row = view->topLevelItem(r);
        // Runs from right to left so that no text is overwritten before it is copied. Inserting at
        // 1 into three columns copies 2 to 3, then 1 to 2, and then cell 1 is cleared.
        for (int i = n; i > column; --i)
            row->setText(i, row->text(i - 1));
        row->setText(column, QString());
    }
    view->setHeaderLabels(titles);
    for (int i = 0; i <= n; ++i)
        view->setColumnWidth(i, widths[static_cast<size_t>(i)]);
    return column;
}

BOOL CListCtrl::DeleteColumn(int column)
{
    ListViewWidget *view = View();
    if (!view || column < 0 || column >= view->columnCount())
        return FALSE;
    int n = view->columnCount();
    QStringList titles;
    std::vector<int> widths;
    for (int i = 0; i < n; ++i) {
        if (i == column)
            continue;
        titles << view->headerItem()->text(i);
        widths.push_back(view->columnWidth(i));
    }
    for (int r = 0; r < view->topLevelItemCount(); ++r) {
        QTreeWidgetItem *row = view->topLevelItem(r);
        // Runs from left to right, the reverse of InsertColumn. Deleting column 1 of four copies 2
        // to 1 and 3 to 2; the leftover last cell goes when the column count shrinks.
        for (int i = column; i + 1 < n; ++i)
            row->setText(i, row->text(i + 1));
    }
    view->setColumnCount(n - 1);
    view->setHeaderLabels(titles);
    for (int i = 0; i < n - 1; ++i)
        view->setColumnWidth(i, widths[static_cast<size_t>(i)]);
    return TRUE;
}

int CListCtrl::GetColumnCount() const { return View() ? View()->columnCount() : 0; }

BOOL CListCtrl::SetColumnWidth(int column, int width)
{
    ListViewWidget *view = View();
    if (!view || column < 0 || column >= view->columnCount())
        return FALSE;
    // The two special widths are measured from the text. With a widest cell of 80 pixels and a
    // heading of 90, LVSCW_AUTOSIZE gives 92, and LVSCW_AUTOSIZE_USEHEADER gives the larger of 92
    // and 106, so 106.
    if (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER) {
        int contents = 0;
        for (int r = 0; r < view->topLevelItemCount(); ++r) {
            QString text = view->topLevelItem(r)->text(column);
            contents = std::max(contents, view->fontMetrics().horizontalAdvance(text));
        }
        contents += 12;  // the list's item margins
        if (width == LVSCW_AUTOSIZE_USEHEADER) {
            int head = view->header()->fontMetrics().horizontalAdvance(view->headerItem()->text(column)) + 16;
            contents = std::max(contents, head);
        }
        width = contents;
    }
    view->setColumnWidth(column, width);
    return TRUE;
}

int CListCtrl::GetColumnWidth(int column) const { return View() ? View()->columnWidth(column) : 0; }

void CListCtrl::SetExtendedStyle(std::uint32_t style)
{
    // The whole style word is kept, but the header-drag bit is the one acted on here.
    m_extendedStyle = style;
    if (ListViewWidget *view = View())
        view->header()->setSectionsMovable((style & LVS_EX_HEADERDRAGDROP) != 0);
}

int CListCtrl::InsertItem(int index, const char *text)
{
    ListViewWidget *view = View();
    if (!view)
        return -1;
    int n = view->topLevelItemCount();
    // A negative or too large index appends the row. Callers should go on with the returned index,
    // not the one they passed.
    if (index < 0 || index > n)
        index = n;
    auto *row = new QTreeWidgetItem();
    row->setText(0, QString::fromUtf8(text ? text : ""));
    view->insertTopLevelItem(index, row);
    return index;
}

int CListCtrl::InsertItem(const LVITEM &item)
{
    const int index = InsertItem(item.iItem, (item.mask & LVIF_TEXT) ? item.pszText : "");
    if (index < 0)
        return -1;
    LVITEM rest = item;
    // The row may have landed elsewhere than asked: iItem 99 in a list of five rows becomes 5.
    // SetItem would reject the original value, so the copy carries the real index. The text bit is
    // cleared because the text went in with the row.
    rest.iItem = index;
    rest.mask &= ~LVIF_TEXT;
    SetItem(rest);
    return index;
}

BOOL CListCtrl::SetItem(const LVITEM &item)
{
    ListViewWidget *view = View();
    if (!view || item.iItem < 0 || item.iItem >= view->topLevelItemCount())
        return FALSE;
    QTreeWidgetItem *row = view->topLevelItem(item.iItem);
    if (item.mask & LVIF_TEXT)
        SetItemText(item.iItem, item.iSubItem, item.pszText);
    // Image, indent and item data belong to the row and go to column 0 whatever iSubItem says;
    // iSubItem matters for the text alone.
    if (item.mask & LVIF_IMAGE)
        row->setData(0, kImageRole, item.iImage);
    if (item.mask & LVIF_INDENT)
        row->setData(0, kIndentRole, item.iIndent);
    if (item.mask & LVIF_PARAM)
        row->setData(0, kItemDataRole, QVariant::fromValue<qlonglong>(item.lParam));
    if (item.mask & LVIF_STATE)
        SetItemState(item.iItem, item.state, item.stateMask);
    // Comes last so that the icon is composed from the image and indent just stored.
    UpdateDecoration(item.iItem);
    return TRUE;
}

BOOL CListCtrl::SetItemFontWeight(int index, int weight)
{
    ListViewWidget *view = View();
    if (!view || index < 0 || index >= view->topLevelItemCount())
        return FALSE;
    QFont font = view->font();
    // Win32 weights 100..900 onto Qt's 1..1000 scale.
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    QTreeWidgetItem *row = view->topLevelItem(index);
    // At least one column is covered, so column 0 gets the font even when the column count is
    // zero.
    for (int c = 0; c < std::max(1, view->columnCount()); ++c)
        row->setFont(c, font);
    return TRUE;
}

BOOL CListCtrl::SetItemData(int index, std::uintptr_t data)
{
    ListViewWidget *view = View();
    if (!view || index < 0 || index >= view->topLevelItemCount())
        return FALSE;
    view->topLevelItem(index)->setData(0, kItemDataRole, QVariant::fromValue<qlonglong>(static_cast<qlonglong>(data)));
    return TRUE;
}

std::uintptr_t CListCtrl::GetItemData(int index) const
{
    ListViewWidget *view = View();
    if (!view || index < 0 || index >= view->topLevelItemCount())
        return 0;
    // Reverses the cast made when storing. A result of 0 can mean a stored zero, a row without
    // data or an invalid index.
    return static_cast<std::uintptr_t>(view->topLevelItem(index)->data(0, kItemDataRole).toLongLong());
}

// A row has one icon, so indent, state image and small image are painted side by side into one
// pixmap. With indent 2 and both lists 16 pixels wide, the pixmap is 32 + 16 + 16 = 64 wide, the
// state image starts at 32 and the small image at 48. An attached list reserves its width even
// when the row shows no image from it, which keeps rows of equal indent aligned. GetItemRect
// repeats this arithmetic for LVIR_ICON, so change the two together.
void CListCtrl::UpdateDecoration(int index)
{
    ListViewWidget *view = View();
    if (!view || index < 0 || index >= view->topLevelItemCount())
        return;
    QTreeWidgetItem *row = view->topLevelItem(index);
    const int indent = std::max(0, row->data(0, kIndentRole).toInt()) * kIndentStep;
    const int state = row->data(0, kStateImageRole).toInt();
    const QImage *stateImage = m_pStateImages && state > 0 ? m_pStateImages->GetImage(state - 1) : nullptr;
    const int stateWidth = m_pStateImages ? m_pStateImages->GetImageSize().cx : 0;
    const QImage *small =
        m_pSmallImages && row->data(0, kImageRole).isValid() ? m_pSmallImages->GetImage(row->data(0, kImageRole).toInt())
                                                             : nullptr;
    const int smallWidth = m_pSmallImages ? m_pSmallImages->GetImageSize().cx : 0;
    const int width = indent + stateWidth + smallWidth;
    const int height = std::max(m_pStateImages ? m_pStateImages->GetImageSize().cy : 0,
                                m_pSmallImages ? m_pSmallImages->GetImageSize().cy : 0);
    // Without image lists the height is 0, so a row that has just an indent gets an empty icon and
    // is not shifted.
    if (width <= 0 || height <= 0) {
        row->setIcon(0, QIcon());
        return;
    }
    QPixmap picture(width, height);
    picture.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the icon.
        QPainter painter(&picture);
        if (stateImage)
            painter.drawImage(indent, 0, *stateImage);
        if (small)
            painter.drawImage(indent + stateWidth, 0, *small);
    }
    // The icon size is shared by all rows. Its width can only grow here, so composing a 48-pixel
    // icon after a 64-pixel one does not cause the wider one to be scaled down.
    view->setIconSize(QSize(width > view->iconSize().width() ? width : view->iconSize().width(), height));
    row->setIcon(0, QIcon(picture));
}

void CListCtrl::OnKeyDown(UINT, UINT, UINT)
{
    // The key arguments are not passed on, so an override cannot change what the default handling
    // does by calling this with other values.
    if (ListViewWidget *view = View())
        view->DefaultKeyDown();
}

void CListCtrl::OnChar(UINT, UINT, UINT) {}

BOOL CListCtrl::SetItemText(int index, int subItem, const char *text)
{
    ListViewWidget *view = View();
    if (!view || index < 0 || index >= view->topLevelItemCount() || subItem < 0)
        return FALSE;
    view->topLevelItem(index)->setText(subItem, QString::fromUtf8(text ? text : ""));
    return TRUE;
}

CString CListCtrl::GetItemText(int index, int subItem) const
{
    ListViewWidget *view = View();
    if (!view || index < 0 || index >= view->topLevelItemCount())
        return CString();
    return CString(view->topLevelItem(index)->text(subItem).toUtf8().constData());
}

BOOL CListCtrl::DeleteItem(int index)
{
    ListViewWidget *view = View();
    if (!view || index < 0 || index >= view->topLevelItemCount())
        return FALSE;
    // takeTopLevelItem only detaches the row and hands over its ownership, so it has to be deleted
    // here. The rows below move up by one index.
    delete view->takeTopLevelItem(index);
    return TRUE;
}

BOOL CListCtrl::DeleteAllItems()
{
    if (ListViewWidget *view = View())
        view->clear();
    return TRUE;
}

int CListCtrl::GetItemCount() const { return View() ? View()->topLevelItemCount() : 0; }

void CListCtrl::SetItemCount(int count)
{
    while (GetItemCount() < count)
        InsertItem(GetItemCount(), "");
}

UINT CListCtrl::GetItemState(int index, UINT mask) const
{
    ListViewWidget *view = View();
    if (!view || index < 0 || index >= view->topLevelItemCount())
        return 0;
    UINT state = 0;
    QTreeWidgetItem *row = view->topLevelItem(index);
    if (row->isSelected())
        state |= LVIS_SELECTED;
    // The Win32 focused item corresponds to the widget's current item, which is independent of the
    // selection.
    if (view->currentItem() == row)
        state |= LVIS_FOCUSED;
    if (row->data(0, kDropHilitedRole).toBool())
        state |= LVIS_DROPHILITED;
    // The state image index is packed into the bits from 12 up, so index 2 appears as 0x2000;
    // SetItemState unpacks it with the opposite shift.
    state |= INDEXTOSTATEIMAGEMASK(static_cast<UINT>(row->data(0, kStateImageRole).toInt()));
    return state & mask;
}

// The mask names the bits to change and state gives their new values: state 0 with mask
// LVIS_SELECTED deselects the row and leaves its focus and highlight alone. Index -1 applies the
// change to every row and succeeds even on an empty list.
BOOL CListCtrl::SetItemState(int index, UINT state, UINT mask)
{
    ListViewWidget *view = View();
    if (!view)
        return FALSE;
    auto apply = [&](int i) {
        QTreeWidgetItem *row = view->topLevelItem(i);
        if (mask & LVIS_FOCUSED) {
            // NoUpdate moves the current item without touching the selection; Qt's ordinary
            // setCurrentItem could select the row as well. Clearing the focus acts only if this
            // row has it, so another row's focus is not lost.
            if (state & LVIS_FOCUSED)
                view->setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
            else if (view->currentItem() == row)
                view->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        }
        if (mask & LVIS_SELECTED)
            row->setSelected((state & LVIS_SELECTED) != 0);
        if (mask & LVIS_DROPHILITED) {
            const bool on = (state & LVIS_DROPHILITED) != 0;
            row->setData(0, kDropHilitedRole, on);
            // The highlight is painted as a background on each cell; an empty brush gives the
            // cells their normal background back.
            for (int c = 0; c < view->columnCount(); ++c)
                row->setBackground(c, on ? view->palette().highlight() : QBrush());
        }
        if (mask & LVIS_STATEIMAGEMASK) {
            row->setData(0, kStateImageRole, static_cast<int>((state & LVIS_STATEIMAGEMASK) >> 12));
            // Needed here because callers can change the state image directly, without passing
            // through SetItem.
            UpdateDecoration(i);
        }
    };
    if (index == -1) {  // every item
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            apply(i);
        return TRUE;
    }
    if (index < 0 || index >= view->topLevelItemCount())
        return FALSE;
    apply(index);
    return TRUE;
}

int CListCtrl::GetNextItem(int start, UINT flags) const
{
    int n = GetItemCount();
    // The search begins after start, so passing the last hit continues the walk and a negative
    // start includes row 0.
    for (int i = start < 0 ? 0 : start + 1; i < n; ++i) {
        UINT state = GetItemState(i, LVIS_SELECTED | LVIS_FOCUSED);
        // Every requested state must be present: selected and focused together match only a row
        // that is both. Flags without either bit match the next row whatever its state.
        if ((state & flags) == (flags & (LVIS_SELECTED | LVIS_FOCUSED)))
            return i;
    }
    return -1;
}

int CListCtrl::GetSelectedCount() const
{
    int count = 0;
    for (int i = GetNextItem(-1, LVNI_SELECTED); i >= 0; i = GetNextItem(i, LVNI_SELECTED))
        ++count;
    return count;
}

// Expects viewport coordinates and a non-null info. The result is preset to no item, so the early
// returns leave a consistent answer; points above or below the viewport are told apart by the
// flags.
int CListCtrl::HitTest(LVHITTESTINFO *info) const
{
    ListViewWidget *view = View();
    info->iItem = -1;
    info->flags = LVHT_NOWHERE;
    if (!view)
        return -1;
    QPoint p(info->pt.x, info->pt.y);
    int viewHeight = view->viewport()->height();
    if (p.y() < 0) {
        info->flags = LVHT_ABOVE;
        return -1;
    }
    if (p.y() >= viewHeight) {
        info->flags = LVHT_BELOW;
        return -1;
    }
    // Only y decides the row: probing at x = 1 makes the whole width of the viewport count,
    // including the space right of the last column.
    QModelIndex index = view->indexAt(QPoint(1, p.y()));
    if (!index.isValid() || p.x() < 0 || p.x() >= view->viewport()->width())
        return -1;
    info->iItem = index.row();
    info->flags = LVHT_ONITEM;
    return info->iItem;
}

int CListCtrl::HitTest(CPoint point, UINT *flags) const
{
    LVHITTESTINFO info;
    info.pt = point;
    int item = HitTest(&info);
    if (flags)
        *flags = info.flags;
    return item;
}

int CListCtrl::GetTopIndex() const
{
    ListViewWidget *view = View();
    if (!view)
        return 0;
    QModelIndex index = view->indexAt(QPoint(1, 1));
    // Probing the first pixels makes a partly scrolled-off row count as the top one. An empty list
    // also gives 0, so the result alone does not prove that a row exists.
    return index.isValid() ? index.row() : 0;
}

int CListCtrl::GetCountPerPage() const
{
    ListViewWidget *view = View();
    if (!view)
        return 0;
    int rowHeight = view->sizeHintForRow(0);
    // An empty list has no row to measure, so the height is estimated from the font. The division
    // below counts whole rows: 205 pixels at 20 per row give 10.
    if (rowHeight <= 0)
        rowHeight = view->fontMetrics().height() + 4;
    return view->viewport()->height() / rowHeight;
}

BOOL CListCtrl::EnsureVisible(int index, BOOL)
{
    ListViewWidget *view = View();
    if (!view || index < 0 || index >= view->topLevelItemCount())
        return FALSE;
    view->scrollToItem(view->topLevelItem(index), QAbstractItemView::EnsureVisible);
    return TRUE;
}

void CListCtrl::OnLButtonDown(UINT, CPoint)
{
    // Flags and point are dropped, as in the release and move handlers below, so altering them in
    // an override does not steer the widget's default handling.
    if (View())
        View()->DefaultMousePress();
}

void CListCtrl::OnLButtonUp(UINT, CPoint)
{
    if (View())
        View()->DefaultMouseRelease();
}

void CListCtrl::OnMouseMove(UINT, CPoint)
{
    if (View())
        View()->DefaultMouseMove();
}

void CListCtrl::TrackMouseHover(int hoverMs)
{
    if (View())
        View()->StartHover(hoverMs);
}

void CListCtrl::CancelMouseHover()
{
    if (View())
        View()->StopHover();
}

void CListCtrl::SetCapture()
{
    // The offscreen platform has no pointer to grab (events still arrive).
    if (View() && QGuiApplication::platformName() != "offscreen")
        View()->viewport()->grabMouse();
}

void CListCtrl::ReleaseCapture()
{
    // Uses the same platform test as SetCapture, so a release is attempted only where a grab could
    // have been made.
    if (View() && QGuiApplication::platformName() != "offscreen")
        View()->viewport()->releaseMouse();
}

BOOL CListCtrl::GetItemRect(int index, CRect *rect, UINT code) const
{
    ListViewWidget *view = View();
    if (!view || !rect || index < 0 || index >= view->topLevelItemCount())
        return FALSE;
    if (code == LVIR_ICON) {
        // The decoration shows indent, state image and small image side by side.
        QTreeWidgetItem *item = view->topLevelItem(index);
        const QRect shown = view->DecorationRect(item);
        // Skips what UpdateDecoration paints before the small image: with the decoration at 4,
        // indent 1 and a 16-pixel state list, the left edge is 4 + 16 + 16 = 36.
        const int left = shown.left() + std::max(0, item->data(0, kIndentRole).toInt()) * kIndentStep +
                         (m_pStateImages ? m_pStateImages->GetImageSize().cx : 0);
        const int width = m_pSmallImages ? m_pSmallImages->GetImageSize().cx : 0;
        *rect = CRect(left, shown.top(), left + width, shown.bottom() + 1);
        return TRUE;
    }
    QRect row = view->visualItemRect(view->topLevelItem(index));
    row.setLeft(0);
    // Widens the row to the full header length. QRect edges are inclusive and CRect's right and
    // bottom are exclusive, hence the -1 here and the +1 below: a header 300 long gives an edge of
    // 299 and a rectangle ending at 300.
    row.setRight(std::max(row.right(), view->header()->length() - 1));
    *rect = CRect(row.left(), row.top(), row.right() + 1, row.bottom() + 1);
    return TRUE;
}

// Takes a picture of the row as currently painted and returns it as image 0 of a new list, which
// the caller owns and must delete. The optional upperLeft receives the row's corner in viewport
// coordinates, from which a hot spot can be worked out. An invalid index returns null and leaves
// upperLeft untouched.
CUiImageList *CListCtrl::CreateDragImage(int index, CPoint *upperLeft) const
{
    CRect rect;
    if (!GetItemRect(index, &rect, LVIR_BOUNDS))
        return nullptr;
    ListViewWidget *view = View();
    const QImage shown = view->viewport()->grab(QRect(rect.left, rect.top, rect.Width(), rect.Height())).toImage();
    CBitmap bitmap;
    bitmap.CreateCompatibleBitmap(nullptr, rect.Width(), rect.Height());
    bitmap.Image() = shown.convertToFormat(QImage::Format_ARGB32);
    auto *images = new CUiImageList;
    images->Create(rect.Width(), rect.Height(), ILC_COLOR32 | ILC_MASK, 0, 1);
    // The list was created as wide as the bitmap, so Add cuts exactly one image. Any pixel of the
    // row in this exact magenta becomes transparent.
    images->Add(&bitmap, RGB(255, 0, 255));
    if (upperLeft)
        *upperLeft = CPoint(rect.left, rect.top);
    return images;
}

// Attaches a list and hands back the previous one without deleting it. UpdateDecoration and
// GetItemRect read through the stored pointers, so an attached list must stay alive until it is
// replaced.
CUiImageList *CListCtrl::SetImageList(CUiImageList *images, int which)
{
    if (which == LVSIL_STATE) {
        CUiImageList *previous = m_pStateImages;
        m_pStateImages = images;
        // A state list changes the width and layout of the composed icons, so the existing rows
        // are composed again.
        for (int i = 0; i < GetItemCount(); ++i)
            UpdateDecoration(i);
        return previous;
    }
    if (which != LVSIL_SMALL)
        return nullptr;
    CUiImageList *previous = m_pSmallImages;
    m_pSmallImages = images;
    // Resets the shared icon size that UpdateDecoration may have widened. Without a list the size
    // is invalid, which makes Qt use the style's default.
    if (ListViewWidget *view = View())
        view->setIconSize(images ? QSize(images->GetImageSize().cx, images->GetImageSize().cy) : QSize());
    return previous;
}

CPoint CListCtrl::GetNotifyPoint() const
{
    ListViewWidget *view = View();
    return view ? CPoint(view->NotifyPoint().x(), view->NotifyPoint().y()) : CPoint();
}
