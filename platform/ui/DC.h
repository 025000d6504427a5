// Device contexts over a QPainter: owner-drawn items hand one to their dialog,
// and the printer context (PrinterDC.h) draws pages with the same calls.
// Fonts and pens are selected as the class library selects them: the call
// returns the object it replaces, so the caller can put it back.
#pragma once

#include <memory>
#include <string>

#include "Geometry.h"
#include "Wnd.h"

class QImage;
class QPainter;
class QFont;
class QPaintDevice;

// Device capabilities and stock objects (Win32 numbers).
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int ANSI_FIXED_FONT = 11;
constexpr int ANSI_VAR_FONT = 12;
constexpr int BLACK_PEN = 7;
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr int SP_ERROR = -1;

class CGdiObject {
public:
    virtual ~CGdiObject() = default;
    BOOL DeleteObject() { return TRUE; }
};

class CFont : public CGdiObject {
public:
    // The class library's font request: height in device units (negative for
    // the character height), weight (0: normal), italic, underline and face.
    BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic, BYTE underline,
                    BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision, BYTE quality,
                    BYTE pitchAndFamily, const char *face);
    int m_nHeight = 0;
    int m_nWeight = 0;
    bool m_bItalic = false;
    bool m_bUnderline = false;
    std::string m_strFace;
    bool m_bFixedPitch = false;
};

class CPen : public CGdiObject {
public:
    COLORREF m_colour = 0;
    int m_nWidth = 0;
};

// A bitmap in memory (32-bit with alpha), drawn on through a memory context.
class CBitmap : public CGdiObject {
public:
    CBitmap();
    ~CBitmap() override;
    CBitmap(const CBitmap &) = delete;
    CBitmap &operator=(const CBitmap &) = delete;
    BOOL CreateCompatibleBitmap(class CDC *dc, int width, int height);
    CSize GetSize() const;
    QImage &Image() { return *m_image; }
    const QImage &Image() const { return *m_image; }

private:
    std::unique_ptr<QImage> m_image;
};

class CDC {
public:
    explicit CDC(QPainter *painter = nullptr);
    virtual ~CDC();
    CDC(const CDC &) = delete;
    CDC &operator=(const CDC &) = delete;
    QPainter *GetPainter() const { return m_pPainter; }

    // Draws text in rect with DT_CENTER, DT_VCENTER, DT_SINGLELINE and
    // DT_END_ELLIPSIS honoured (no prefix processing ever).
    void DrawText(const char *text, const CRect &rect, UINT format);
    void SetTextColor(COLORREF colour);
    void FillSolidRect(const CRect &rect, COLORREF colour);
    BOOL TextOut(int x, int y, const char *text);
    // Tab characters move to the next of the stops (device units from
    // origin; none: every eight average characters).  Returns the extent.
    CSize TabbedTextOut(int x, int y, const char *text, int stopCount, const int *stops, int origin);
    CSize GetTextExtent(const char *text) const;
    CSize GetTabbedTextExtent(const char *text, int stopCount, const int *stops) const;
    CPoint MoveTo(int x, int y);
    BOOL LineTo(int x, int y);

    CFont *SelectObject(CFont *font);
    CPen *SelectObject(CPen *pen);
    // A memory context: drawing goes to the bitmap selected into it.
    BOOL CreateCompatibleDC(CDC *dc);
    CBitmap *SelectObject(CBitmap *bitmap);
    BOOL DeleteDC();
    // ANSI_FIXED_FONT, ANSI_VAR_FONT or BLACK_PEN; returns what it replaced.
    CGdiObject *SelectStockObject(int index);
    virtual int GetDeviceCaps(int index) const;

    // Documents and pages: only a printer context has them (SP_ERROR here).
    virtual int StartDoc(const char *) { return SP_ERROR; }
    virtual int StartPage() { return SP_ERROR; }
    virtual int EndPage() { return SP_ERROR; }
    virtual int EndDoc() { return SP_ERROR; }

protected:
    // The device texts are measured for (a printer before its document starts).
    virtual const QPaintDevice *MeasureDevice() const;
    void SetPainter(QPainter *painter);
    void ApplyFont();
    void ApplyPen();
    QPainter *m_pPainter;

private:
    CSize Extent(const char *text, int stopCount, const int *stops, int origin, int x, int y, bool draw);
    std::unique_ptr<QPainter> m_ownPainter;  // a memory context's painter on its bitmap
    CBitmap *m_pBitmap = nullptr;
    CFont *m_pFont = nullptr;  // null: the device's default font
    CPen *m_pPen = nullptr;
    CPoint m_current;
};

// What an owner-drawn control hands its dialog.
struct DRAWITEMSTRUCT {
    UINT CtlType = ODT_BUTTON;
    int CtlID = 0;
    CDC *pDC = nullptr;
    CRect rcItem;
};
