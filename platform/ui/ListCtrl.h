// Report-style list view with Win32 item states (selected, focused),
// GetNextItem, hit tests, auto-size column widths and the double-click,
// right-click and column-click notifications.  Mouse messages reach virtual
// handlers so that derived lists can take over selection.
#pragma once

#include <vector>

#include "Wnd.h"

class QMouseEvent;
class ListViewWidget;
class CUiImageList;

struct LVHITTESTINFO {
    CPoint pt;
    UINT flags = 0;
    int iItem = -1;
};

class CListCtrl : public CWnd {
public:
    CListCtrl() = default;
    explicit CListCtrl(QWidget *widget) : CWnd(widget) {}

    int InsertColumn(int column, const char *heading, int format = LVCFMT_LEFT, int width = -1);
    BOOL DeleteColumn(int column);
    int GetColumnCount() const;
    // LVSCW_AUTOSIZE fits the contents, LVSCW_AUTOSIZE_USEHEADER contents and header.
    BOOL SetColumnWidth(int column, int width);
    int GetColumnWidth(int column) const;
    void SetExtendedStyle(std::uint32_t style);
    std::uint32_t GetExtendedStyle() const { return m_extendedStyle; }

    int InsertItem(int index, const char *text);
    BOOL SetItemText(int index, int subItem, const char *text);
    CString GetItemText(int index, int subItem) const;
    BOOL DeleteItem(int index);
    BOOL DeleteAllItems();
    int GetItemCount() const;
    // Adds empty rows up to count (the item-count call of virtual-free lists).
    void SetItemCount(int count);

    // LVIS_SELECTED, LVIS_FOCUSED and LVIS_DROPHILITED (shown highlighted).
    UINT GetItemState(int index, UINT mask) const;
    BOOL SetItemState(int index, UINT state, UINT mask);
    // The next item after start (-1: from the first) with all the flags.
    int GetNextItem(int start, UINT flags) const;
    int GetSelectedCount() const;
    int HitTest(LVHITTESTINFO *info) const;
    int HitTest(CPoint point, UINT *flags = nullptr) const;
    int GetTopIndex() const;
    int GetCountPerPage() const;
    BOOL EnsureVisible(int index, BOOL partialOk);
    // The item's whole row in client coordinates (LVIR_BOUNDS).
    BOOL GetItemRect(int index, CRect *rect, UINT code) const;
    // The item's row as the list shows it, as a one-image list (the caller
    // owns it); upperLeft gets the row's top-left corner.
    CUiImageList *CreateDragImage(int index, CPoint *upperLeft) const;
    // The small-image list (LVSIL_SMALL); the list does not own it.
    CUiImageList *SetImageList(CUiImageList *images, int which);
    CUiImageList *GetImageList(int which) const { return which == LVSIL_SMALL ? m_pSmallImages : nullptr; }
    // Where the notification being handled happened (a begin-drag's start).
    CPoint GetNotifyPoint() const;

    // Mouse messages (client coordinates, MK_ flags).  The defaults give the
    // list's own behaviour.
    virtual void OnLButtonDown(UINT flags, CPoint point);
    virtual void OnLButtonUp(UINT flags, CPoint point);
    virtual void OnMouseMove(UINT flags, CPoint point);
    // The mouse rested hoverMs after TrackMouseHover asked for it.
    virtual void OnMouseHover(UINT /*flags*/, CPoint /*point*/) {}
    void TrackMouseHover(int hoverMs);
    void CancelMouseHover();
    void SetCapture();
    void ReleaseCapture();
    // A notification reflected to the control; TRUE keeps it from the dialog.
    virtual BOOL OnReflectNotify(int /*code*/, int /*item*/, int /*subItem*/) { return FALSE; }

    ListViewWidget *View() const;

private:
    std::uint32_t m_extendedStyle = 0;
    CUiImageList *m_pSmallImages = nullptr;
};
