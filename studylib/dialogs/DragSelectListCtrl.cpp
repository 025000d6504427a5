/*
 * Shares a list's width among its columns and turns mouse drags into row selections. A button
 * press takes a snapshot of the row states and fixes an anchor row and a target state; moves and
 * hovers then repaint the range from the anchor to the current row against that snapshot. The
 * hover timer is armed on the press and again after each hover during a drag, which keeps the list
 * scrolling while the mouse rests outside the rows.
 */
#include "DragSelectListCtrl.h"

#include <QApplication>

#include "ListViewWidget.h"

std::vector<int> FitColumnWidths(int clientWidth, const std::vector<int> &need)
{
    size_t n = need.size();
    if (n == 0)
        return {};
    std::vector<int> w(n, clientWidth / static_cast<int>(n));
    // Width 300 with needs 50, 120, 200 starts at 100 each; the first round gives 50, 125, 125 and
    // the second 50, 120, 130, where no column has spare width left. A column cut to its need is
    // not touched again, so the loop ends. Division remainders stay unused.
    for (;;) {
        std::vector<size_t> narrow, wide;
        for (size_t i = 0; i < n; ++i) {
            if (w[i] < need[i])
                narrow.push_back(i);
            else if (w[i] > need[i])
                wide.push_back(i);
        }
        if (narrow.empty() || wide.empty())
            break;
        int spare = 0;
        for (size_t i : wide) {
            spare += w[i] - need[i];
            w[i] = need[i];
        }
        int share = spare / static_cast<int>(narrow.size());
        for (size_t i : narrow)
            w[i] += share;
    }
    return w;
}

void FitListColumns(CListCtrl &list)
{
    if (!list.IsWindow())
        return;
    int n = list.GetColumnCount();
    if (n == 0)
        return;
    list.SetRedraw(FALSE);
    // An empty column behind the last real one, so that it is measured like the others.
    int extra = list.InsertColumn(n, "");
    std::vector<int> need(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        list.SetColumnWidth(i, LVSCW_AUTOSIZE);
        int contents = list.GetColumnWidth(i);
        // In this mode Win32 stretches the last column over the remaining width, so the extra
        // column must stay until the measuring is done.
        list.SetColumnWidth(i, LVSCW_AUTOSIZE_USEHEADER);
        need[static_cast<size_t>(i)] = std::max(contents, list.GetColumnWidth(i));
    }
    list.DeleteColumn(extra);
    std::vector<int> w = FitColumnWidths(list.GetClientRect().Width(), need);
    // The viewport leaves out the frame and scroll bars, so its width is preferred when there is a
    // view.
    if (list.View())
        w = FitColumnWidths(list.View()->viewport()->width(), need);
    for (int i = 0; i < n; ++i)
        list.SetColumnWidth(i, w[static_cast<size_t>(i)] & 0xFFFF);
    list.SetRedraw(TRUE);
    list.Invalidate();
}

void CDragSelectListCtrl::FitColumns()
{
    if (!IsWindow() || GetColumnCount() == 0)
        return;
    FitListColumns(*this);
    SetFocus();
}

int CDragSelectListCtrl::GetSelectedIndexes(std::vector<int> &indexes) const
{
    indexes.clear();
    for (int i = GetNextItem(-1, LVNI_SELECTED); i >= 0; i = GetNextItem(i, LVNI_SELECTED))
        indexes.push_back(i);
    return static_cast<int>(indexes.size());
}

void CDragSelectListCtrl::PaintRange(int from, int to)
{
    // Rows outside the range go back to their saved state: dragging from 3 to 6 and back to 4
    // restores rows 5 and 6. Either end may be the larger.
    int low = std::min(from, to), high = std::max(from, to);
    int n = std::min(GetItemCount(), static_cast<int>(m_SavedStates.size()));
    for (int i = 0; i < n; ++i) {
        int want = (i >= low && i <= high) ? m_nTargetState : m_SavedStates[static_cast<size_t>(i)];
        if (static_cast<int>(GetItemState(i, LVIS_SELECTED)) != want)
            SetItemState(i, static_cast<UINT>(want), LVIS_SELECTED);
    }
}

void CDragSelectListCtrl::OnLButtonDown(UINT flags, CPoint point)
{
    int row = HitTest(point);
    if (row < 0)
        return;
    SetFocus();
    SetCapture();
    SetRedraw(FALSE);
    m_bDragging = true;
    m_bShift = (flags & MK_SHIFT) != 0;
    m_bControl = (flags & MK_CONTROL) != 0;
    // The clearing comes before the snapshot, so without Ctrl the saved states are all unselected
    // and the drag selects. With Ctrl the pressed row's state is inverted: starting on a selected
    // row makes the whole drag deselect.
    if (!m_bControl)
        SetItemState(-1, 0, LVIS_SELECTED);
    int n = GetItemCount();
    m_SavedStates.assign(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i)
        m_SavedStates[static_cast<size_t>(i)] = static_cast<int>(GetItemState(i, LVIS_SELECTED));
    m_nLastItem = row;
    m_nTargetState = GetItemState(row, LVIS_SELECTED) ? 0 : static_cast<int>(LVIS_SELECTED);
    // Read before the focus moves, because Shift extends from the row focused until now and makes
    // it the anchor.
    int focused = GetNextItem(-1, LVNI_FOCUSED);
    if (m_bShift && focused >= 0) {
        for (int i = std::min(row, focused); i <= std::max(row, focused); ++i)
            SetItemState(i, static_cast<UINT>(m_nTargetState), LVIS_SELECTED);
        m_nAnchor = focused;
    } else {
        SetItemState(row, static_cast<UINT>(m_nTargetState) | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        m_nAnchor = row;
    }
    SetRedraw(TRUE);
    TrackMouseHover(40);
}

void CDragSelectListCtrl::OnLButtonUp(UINT, CPoint)
{
    CancelMouseHover();
    m_bDragging = false;
    ReleaseCapture();
}

void CDragSelectListCtrl::OnMouseMove(UINT flags, CPoint point)
{
    if (!m_bDragging)
        return;
    // The button can be up without OnLButtonUp having run, so the drag is ended here.
    if (!(flags & MK_LBUTTON)) {
        OnLButtonUp(flags, point);
        return;
    }
    int row = HitTest(point);
    if (row < 0 || row == m_nLastItem)
        return;
    SetRedraw(FALSE);
    PaintRange(m_nAnchor, row);
    SetRedraw(TRUE);
    m_nLastItem = row;
}

void CDragSelectListCtrl::OnMouseHover(UINT, CPoint point)
{
    if (!m_bDragging)
        return;
    UINT where = 0;
    if (HitTest(point, &where) < 0) {
        SetRedraw(FALSE);
        int top = GetTopIndex();
        if ((where & LVHT_ABOVE) && top > 0) {
            EnsureVisible(top - 1, TRUE);
            PaintRange(m_nAnchor, top - 1);
            m_nLastItem = top - 1;
        } else if ((where & LVHT_BELOW)) {
            // This is the first row below the page: with top row 10 and 20 rows per page it is 30,
            // and nothing happens if the list ends before it.
            int next = top + GetCountPerPage();
            if (next < GetItemCount()) {
                EnsureVisible(next, TRUE);
                PaintRange(m_nAnchor, next);
                m_nLastItem = next;
            }
        }
        SetRedraw(TRUE);
    }
    TrackMouseHover(40);
}
