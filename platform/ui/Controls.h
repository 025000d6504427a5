// Simple controls of the class library: buttons, edits, static texts, combo
// boxes and progress bars, with the Win32 behaviour the dialogs rely on.
#pragma once

#include <cstdint>
#include <vector>

#include "Wnd.h"

class CButton : public CWnd {
public:
    using CWnd::CWnd;
    int GetCheck() const;
    void SetCheck(int state);
};

class CEdit : public CWnd {
public:
    using CWnd::CWnd;
    void SetReadOnly(BOOL readOnly = TRUE);
    void SetSel(int start, int end);
    // Lines of a multi-line edit (1 for a single-line one) and scrolling by lines.
    int GetLineCount() const;
    void LineScroll(int lines);
    // The first line in view.
    int GetFirstVisibleLine() const;
};

class CStatic : public CWnd {
public:
    using CWnd::CWnd;
};

// Combo box: a sorted one (CBS_SORT) inserts in case-insensitive order; the
// exact search compares whole entries without letter case.
class CComboBox : public CWnd {
public:
    using CWnd::CWnd;
    void ResetContent();
    int AddString(const char *text);
    int GetCount() const;
    int GetCurSel() const;
    // -1 clears the selection.
    int SetCurSel(int index);
    // First entry after start (-1: from the beginning) equal to text without
    // letter case, wrapping round; CB_ERR when none.
    int FindStringExact(int start, const char *text) const;
    // The same search for the first entry beginning with text; SelectString
    // also selects it (CB_ERR and nothing changes when none).
    int FindString(int start, const char *text) const;
    int SelectString(int start, const char *text);
    CString GetLBText(int index) const;
};

// List box: one line per entry with item data; LBS_EXTENDEDSEL lets the
// user select several.  Tab characters in a line move to the tab stops.
class CListBox : public CWnd {
public:
    using CWnd::CWnd;
    void ResetContent();
    int AddString(const char *text);
    int GetCount() const;
    CString GetText(int index) const;
    int SetItemData(int index, std::uintptr_t data);
    std::uintptr_t GetItemData(int index) const;
    int GetSelCount() const;
    // The selected entries in ascending order.
    std::vector<int> GetSelItems() const;
    int SetSel(int index, BOOL select = TRUE);
    // Stops in dialog units of the list's font: one value is the distance
    // between stops, several are the stops; none is a stop every 32 units.
    BOOL SetTabStops(const std::vector<int> &stops);
};

// Scroll bar control (SBS_HORZ or SBS_VERT): a position within a range; the
// user moves it with the mouse or, once it has the focus (WS_TABSTOP), with
// the keys (Home and End go to the ends of the range).
class CScrollBar : public CWnd {
public:
    using CWnd::CWnd;
    void SetScrollRange(int minimum, int maximum, BOOL redraw = TRUE);
    void GetScrollRange(int *minimum, int *maximum) const;
    // Clamped to the range; returns the position before.
    int SetScrollPos(int position, BOOL redraw = TRUE);
    int GetScrollPos() const;
};

class CProgressCtrl : public CWnd {
public:
    using CWnd::CWnd;
    void SetRange(int lower, int upper);
    void SetPos(int position);
    int GetPos() const;
};
