// Device context for owner-drawn items: a thin face over a QPainter.
#pragma once

#include "Wnd.h"

class QPainter;

class CDC {
public:
    explicit CDC(QPainter *painter) : m_pPainter(painter) {}
    QPainter *GetPainter() const { return m_pPainter; }
    // Draws text in rect with DT_CENTER, DT_VCENTER and DT_SINGLELINE honoured.
    void DrawText(const char *text, const CRect &rect, UINT format);
    void SetTextColor(COLORREF colour);
    void FillSolidRect(const CRect &rect, COLORREF colour);

private:
    QPainter *m_pPainter;
};

// What an owner-drawn control hands its dialog.
struct DRAWITEMSTRUCT {
    UINT CtlType = ODT_BUTTON;
    int CtlID = 0;
    CDC *pDC = nullptr;
    CRect rcItem;
};
