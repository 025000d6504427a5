// Small list-control helpers the editors share: the first selected row and
// making one row the selected one.
#pragma once

#include "ListCtrl.h"

// The first selected row, or -1.
inline int FirstSelectedRow(const CListCtrl &list) { return list.GetNextItem(-1, LVNI_SELECTED); }

// Row becomes selected (the others keep their state); out of range: nothing.
inline void SelectRow(CListCtrl &list, int row)
{
    if (row >= 0 && row < list.GetItemCount())
        list.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
}

// Adds the full-row selection and header drag-and-drop styles.
inline void AddReportStyles(CListCtrl &list)
{
    list.SetExtendedStyle(list.GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
}
