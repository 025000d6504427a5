// Report-style list view with Win32 item states (selected, focused),
// GetNextItem, hit tests, auto-size column widths and the double-click,
// right-click and column-click notifications.  Mouse messages reach virtual
// handlers so that derived lists can take over selection.
#pragma once

#include <cstdint>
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

// One item's fields, as the class library's item calls take them.
struct LVITEM {
    UINT mask = 0;
    int iItem = 0;
    int iSubItem = 0;
    UINT state = 0;
    UINT stateMask = 0;
    const char *pszText = nullptr;
    int iImage = 0;
    std::intptr_t lParam = 0;
    int iIndent = 0;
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
    // The fields the mask names: text, small image, state (selection and
    // the state image), item data and indent (16 pixels a step).
    int InsertItem(const LVITEM &item);
    BOOL SetItem(const LVITEM &item);
    // Draws the item's texts in the list's font with this weight (400 normal,
    // 700 bold, 900 heavy): what a custom draw's new font does for a row.
    BOOL SetItemFontWeight(int index, int weight);
    BOOL SetItemData(int index, std::uintptr_t data);
    std::uintptr_t GetItemData(int index) const;
    BOOL SetItemText(int index, int subItem, const char *text);
    CString GetItemText(int index, int subItem) const;
    BOOL DeleteItem(int index);
    BOOL DeleteAllItems();
    int GetItemCount() const;
    // Adds empty rows up to count (the item-count call of virtual-free lists).
    void SetItemCount(int count);

    // LVIS_SELECTED, LVIS_FOCUSED, LVIS_DROPHILITED (shown highlighted) and
    // the state image (LVIS_STATEIMAGEMASK, INDEXTOSTATEIMAGEMASK of its 1-based index).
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
    // The item's whole row in client coordinates (LVIR_BOUNDS), or its small
    // image's place (LVIR_ICON), behind the indent and the state image.
    BOOL GetItemRect(int index, CRect *rect, UINT code) const;
    // The item's row as the list shows it, as a one-image list (the caller
    // owns it); upperLeft gets the row's top-left corner.
    CUiImageList *CreateDragImage(int index, CPoint *upperLeft) const;
    // The small-image list (LVSIL_SMALL) or the state-image list
    // (LVSIL_STATE); the list does not own them.
    CUiImageList *SetImageList(CUiImageList *images, int which);
    CUiImageList *GetImageList(int which) const
    {
        return which == LVSIL_SMALL ? m_pSmallImages : which == LVSIL_STATE ? m_pStateImages : nullptr;
    }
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
    // Key messages (virtual key codes; OnChar after OnKeyDown for keys that
    // make a character).  The defaults give the list's own behaviour.
    virtual void OnKeyDown(UINT key, UINT repeat, UINT flags);
    virtual void OnChar(UINT character, UINT repeat, UINT flags);
    // A notification reflected to the control; TRUE keeps it from the dialog.
    virtual BOOL OnReflectNotify(int /*code*/, int /*item*/, int /*subItem*/) { return FALSE; }

    ListViewWidget *View() const;

private:
    // Redraws the item's decoration: indent, state image, small image.
    void UpdateDecoration(int index);
    std::uint32_t m_extendedStyle = 0;
    CUiImageList *m_pSmallImages = nullptr;
    CUiImageList *m_pStateImages = nullptr;
};
