// Moves and stretches a dialog's controls when it is resized, always from the
// rectangles captured at initialisation so that rounding never accumulates.
#pragma once

#include <vector>

#include "Wnd.h"

constexpr int LAYOUT_KEEP_SIZE = 1;
constexpr int LAYOUT_KEEP_NEAR = 2;
constexpr int LAYOUT_KEEP_FAR = 4;

class QWidget;

class CDlgLayout {
public:
    struct Entry {
        CRect rect;
        QWidget *window = nullptr;
        bool buttonLike = false;
        int horzFlags = 0;
        int vertFlags = 0;
    };

    // Records the dialog's client rectangle and its direct children in Z order.
    void Capture(CWnd *dialog);
    void Resize(int left, int top, int right, int bottom);
    void ResizeToClient();
    BOOL SetAnchor(int id, int horzFlags, int vertFlags);
    BOOL SetAnchorForWindow(QWidget *window, int horzFlags, int vertFlags);
    // Case-sensitive comparison with the Win32 class name; returns the count changed.
    int SetAnchorForClass(const char *className, int horzFlags, int vertFlags);

    const CRect &GetCapturedClient() const { return m_client; }
    const std::vector<Entry> &GetEntries() const { return m_entries; }

private:
    CWnd *m_pWindow = nullptr;
    CRect m_client;
    std::vector<Entry> m_entries;
};

// One edge pair of Resize: returns the new near and far coordinates.
void LayoutEdges(int flags, int ctlNear, int ctlFar, int oldNear, int oldFar, int newNear, int newFar, int &outNear,
                 int &outFar);
