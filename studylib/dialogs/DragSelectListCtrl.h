// Report list whose rows are selected by dragging with the left button (with
// scrolling while the mouse rests above or below the rows) and whose columns
// fit the client width.
#pragma once

#include <vector>

#include "ListCtrl.h"

class CDragSelectListCtrl : public CListCtrl {
public:
    CDragSelectListCtrl() = default;

    void FitColumns();
    int GetSelectedIndexes(std::vector<int> &indexes) const;

    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnMouseHover(UINT flags, CPoint point) override;

    bool m_bDragging = false;
    bool m_bShift = false;
    bool m_bControl = false;
    int m_nLastItem = 0;
    int m_nTargetState = 0;
    int m_nAnchor = 0;
    std::vector<int> m_SavedStates;

private:
    void PaintRange(int from, int to);
};

// The widths FitColumns gives: every column starts at the client width / n;
// columns wider than they need give the rest to those that need more.
std::vector<int> FitColumnWidths(int clientWidth, const std::vector<int> &need);
// Fits the list's columns to its client width by FitColumnWidths, each
// column needing the wider of its contents and its contents with heading.
void FitListColumns(CListCtrl &list);
