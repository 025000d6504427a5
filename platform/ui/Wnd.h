// The class library's window object over a Qt widget.  A control's Qt object
// name is its numeric id in decimal; its Win32 class name and style bits are
// kept on the widget so that layout code can read them as Win32 code would.
#pragma once

#include <cstdint>
#include <map>

#include "WinDefs.h"

class QWidget;
class QTimer;
class CDialog;

typedef std::uint32_t COLORREF;
constexpr COLORREF RGB(int r, int g, int b) { return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16); }

class CWnd {
public:
    CWnd() = default;
    explicit CWnd(QWidget *widget) : m_pWidget(widget) {}
    virtual ~CWnd();
    CWnd(const CWnd &) = delete;
    CWnd &operator=(const CWnd &) = delete;

    // The X window that receives the window messages sent to this window
    // (0: none); the host sets it.
    unsigned long m_hWnd = 0;

    QWidget *GetSafeWidget() const { return m_pWidget; }
    bool IsWindow() const { return m_pWidget != nullptr; }
    void Attach(QWidget *widget) { m_pWidget = widget; }
    void Detach() { m_pWidget = nullptr; }

    int GetDlgCtrlID() const;
    void SetWindowText(const char *text);
    CString GetWindowText() const;
    void EnableWindow(BOOL enable);
    BOOL IsWindowEnabled() const;
    void ShowWindow(int command);
    BOOL IsWindowVisible() const;
    BOOL IsZoomed() const;
    // Position and size in the parent's client coordinates.
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(const CRect &rect, BOOL repaint = TRUE);
    // The window's rectangle in its parent's client coordinates (screen
    // coordinates for a top-level window).
    CRect GetWindowRectInParent() const;
    CRect GetClientRect() const;
    CString GetClassName() const;
    std::uint32_t GetStyle() const;
    void ModifyStyle(std::uint32_t remove, std::uint32_t add);
    void SetFocus();
    void SetRedraw(BOOL redraw);
    void Invalidate(BOOL erase = TRUE);
    void UpdateWindow();
    void CenterWindow();
    void SetTextColor(COLORREF colour);
    // Multiplies the font's pixel height (toward zero) and sets its weight
    // (Win32 weights: 400 normal, 700 bold, 900 heavy).
    void SetFontScaled(double heightFactor, int weight);
    int GetFontPixelHeight() const;

    // Timers: OnTimer(id) runs on the UI thread every elapse milliseconds.
    UINT SetTimer(UINT id, UINT elapseMs);
    void KillTimer(UINT id);
    virtual void OnTimer(UINT /*id*/) {}
    // Runs when a dialog control becomes this object (SubclassDlgItem).
    virtual void PreSubclassWindow() {}

protected:
    QWidget *m_pWidget = nullptr;

private:
    std::map<UINT, QTimer *> m_timers;
};

// Shows the wait cursor for its lifetime.
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor &) = delete;
    CWaitCursor &operator=(const CWaitCursor &) = delete;
};
