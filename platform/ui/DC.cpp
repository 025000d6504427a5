/*
 * Draws and measures in the manner of a Win32 device context, on top of a QPainter. The painter is
 * either lent by the creator or, for a memory context, made on the bitmap selected into it.
 * Selected fonts and pens are held as bare pointers and applied again whenever SetPainter changes
 * the painter, so they must outlive their selection. TextOut, TabbedTextOut and the two extent
 * calls share Extent, which keeps measured and drawn widths in step.
 */
#include "DC.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>

#include <vector>

namespace {
QColor ToQColor(COLORREF colour)
{
    // A COLORREF has red in its lowest byte: 0x0000FF is red and 0xFF0000 is blue.
    return QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

QString ToQString(const char *text) { return QString::fromUtf8(text ? text : ""); }

CFont &StockFont(int index)
{
    // Both stock fonts are built on first use and shared by all contexts, so a change made through
    // the returned reference would show everywhere.
    static CFont fixed = [] {
        CFont f;
        f.m_nHeight = 12;
        f.m_strFace = "Monospace";
        f.m_bFixedPitch = true;
        return f;
    }();
    static CFont variable = [] {
        CFont f;
        f.m_nHeight = 12;
        f.m_strFace = "Sans Serif";
        return f;
    }();
    return index == ANSI_FIXED_FONT ? fixed : variable;
}

CPen &StockBlackPen()
{
    // The defaults are colour 0 and width 0, which Qt draws as a black line one pixel wide at any
    // scale.
    static CPen pen;
    return pen;
}

QFont MakeQFont(const CFont &font)
{
    QFont q(QString::fromStdString(font.m_strFace));
    // This replaces the whole QFont, face included, so it has to come before size, weight and the
    // other attributes are set.
    if (font.m_bFixedPitch)
        q = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The class library's height is the cell height (negative: the
    // character height); Qt's pixel size is the nearer of the two.
    q.setPixelSize(font.m_nHeight == 0 ? 12 : (font.m_nHeight < 0 ? -font.m_nHeight : font.m_nHeight));
    // Weights shrink to two levels: 700 and above is bold, anything lower, 0 included, is normal.
    q.setWeight(font.m_nWeight >= FW_BOLD ? QFont::Bold : QFont::Normal);
    q.setItalic(font.m_bItalic);
    q.setUnderline(font.m_bUnderline);
    return q;
}
}  // namespace

CBitmap::CBitmap() : m_image(std::make_unique<QImage>()) {}
CBitmap::~CBitmap() = default;

// The context is not consulted; the format is fixed. Do not call this while the bitmap is selected
// into a context, whose painter is still working on the old image.
BOOL CBitmap::CreateCompatibleBitmap(CDC *, int width, int height)
{
    if (width <= 0 || height <= 0)
        return FALSE;
    *m_image = QImage(width, height, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels until it is filled.
    m_image->fill(Qt::black);
    return TRUE;
}

CSize CBitmap::GetSize() const { return CSize(m_image->width(), m_image->height()); }

CDC::CDC(QPainter *painter) : m_pPainter(painter) {}

CDC::~CDC() { DeleteDC(); }

// There is nothing to prepare, because the painter is made when a bitmap is selected.
BOOL CDC::CreateCompatibleDC(CDC *) { return TRUE; }

CBitmap *CDC::SelectObject(CBitmap *bitmap)
{
    CBitmap *previous = m_pBitmap;
    // The old painter has to end before a new one starts, since an image takes one active painter
    // at a time; this matters when the same bitmap is selected again.
    if (m_ownPainter)
        m_ownPainter->end();
    m_ownPainter.reset();
    m_pBitmap = bitmap;
    if (bitmap && !bitmap->Image().isNull()) {
        m_ownPainter = std::make_unique<QPainter>(&bitmap->Image());
        SetPainter(m_ownPainter.get());
    } else {
        // Without a usable bitmap the context has no painter, and the drawing calls do nothing.
        SetPainter(nullptr);
    }
    return previous;
}

BOOL CDC::DeleteDC()
{
    // A context on a lent painter stays as it is and answers FALSE, as does a second call.
    if (!m_ownPainter)
        return FALSE;
    m_ownPainter->end();
    m_ownPainter.reset();
    m_pBitmap = nullptr;
    m_pPainter = nullptr;
    return TRUE;
}

BOOL CFont::CreateFont(int height, int, int, int, int weight, BYTE italic, BYTE underline, BYTE, BYTE, BYTE, BYTE, BYTE,
                       BYTE, const char *face)
{
    m_nHeight = height;
    m_nWeight = weight;
    m_bItalic = italic != 0;
    m_bUnderline = underline != 0;
    m_strFace = face ? face : "";
    // Makes MakeQFont use the requested face instead of the system's fixed font.
    m_bFixedPitch = false;
    return TRUE;
}

void CDC::SetPainter(QPainter *painter)
{
    m_pPainter = painter;
    ApplyFont();
    ApplyPen();
}

void CDC::ApplyFont()
{
    if (m_pPainter && m_pFont)
        m_pPainter->setFont(MakeQFont(*m_pFont));
}

void CDC::ApplyPen()
{
    if (m_pPainter && m_pPen)
        m_pPainter->setPen(QPen(ToQColor(m_pPen->m_colour), m_pPen->m_nWidth));
}

void CDC::DrawText(const char *text, const CRect &rect, UINT format)
{
    if (!m_pPainter || !text || !*text)
        return;
    int flags = 0;
    flags |= (format & DT_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
    flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : Qt::AlignTop;
    if (!(format & DT_SINGLELINE))
        flags |= Qt::TextWordWrap;
    QString shown = ToQString(text);
    // The text is cut with the painter's current font, so a font must be selected before this call
    // for the width to fit.
    if (format & DT_END_ELLIPSIS)
        shown = m_pPainter->fontMetrics().elidedText(shown, Qt::ElideRight, rect.Width());
    m_pPainter->drawText(QRect(rect.left, rect.top, rect.Width(), rect.Height()), flags, shown);
}

void CDC::SetTextColor(COLORREF colour)
{
    // Qt paints text with the painter's pen, so this colour takes the place of the pen from
    // ApplyPen until one is applied again.
    if (m_pPainter)
        m_pPainter->setPen(ToQColor(colour));
}

void CDC::FillSolidRect(const CRect &rect, COLORREF colour)
{
    if (m_pPainter)
        m_pPainter->fillRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()), ToQColor(colour));
}

BOOL CDC::TextOut(int x, int y, const char *text)
{
    if (!m_pPainter)
        return FALSE;
    // The origin is x itself, so tabs are counted from the start of the text.
    Extent(text, 0, nullptr, x, x, y, true);
    return TRUE;
}

CSize CDC::TabbedTextOut(int x, int y, const char *text, int stopCount, const int *stops, int origin)
{
    return Extent(text, stopCount, stops, origin, x, y, m_pPainter != nullptr);
}

CSize CDC::GetTextExtent(const char *text) const
{
    // The cast does no harm because Extent changes nothing in the context when draw is false.
    return const_cast<CDC *>(this)->Extent(text, 0, nullptr, 0, 0, 0, false);
}

CSize CDC::GetTabbedTextExtent(const char *text, int stopCount, const int *stops) const
{
    return const_cast<CDC *>(this)->Extent(text, stopCount, stops, 0, 0, 0, false);
}

CSize CDC::Extent(const char *text, int stopCount, const int *stops, int origin, int x, int y, bool draw)
{
    // The selected font comes first, then the painter's own, then Qt's default, so measuring works
    // without a painter.
    const QFont font = m_pFont ? MakeQFont(*m_pFont) : (m_pPainter ? m_pPainter->font() : QFont());
    const QPaintDevice *device = MeasureDevice();
    // Metrics are taken for the device, since the same font has other pixel widths at another
    // resolution.
    const QFontMetrics metrics = device ? QFontMetrics(font, device) : QFontMetrics(font);
    const QString all = ToQString(text);
    const int defaultStep = 8 * metrics.averageCharWidth();
    int at = x;  // where the next piece starts
    const QStringList pieces = all.split(QLatin1Char('\t'));
    for (int i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            // The first stop to the right of the current place.
            int next = -1;
            // The comparison is strict, so text ending exactly on a stop moves on to the next one.
            for (int s = 0; s < stopCount && stops; ++s)
                if (origin + stops[s] > at) {
                    next = origin + stops[s];
                    break;
                }
            if (next < 0) {
                // A single stop doubles as the distance between stops. With origin 0 and a stop at
                // 40, a tab at 50 goes to (50 / 40 + 1) * 40 = 80. Past the last of several stops
                // the default step takes over.
                const int step = stopCount == 1 && stops && stops[0] > 0 ? stops[0] : defaultStep;
                next = origin + ((at - origin) / step + 1) * step;
            }
            at = next;
        }
        // Qt places text by its baseline while y is the top of the line, hence the ascent.
        if (draw && !pieces[i].isEmpty())
            m_pPainter->drawText(at, y + metrics.ascent(), pieces[i]);
        at += metrics.horizontalAdvance(pieces[i]);
    }
    // The width runs from x, not from origin, and includes the gaps left by tabs.
    return CSize(at - x, metrics.height());
}

CPoint CDC::MoveTo(int x, int y)
{
    const CPoint previous = m_current;
    m_current = CPoint(x, y);
    return previous;
}

BOOL CDC::LineTo(int x, int y)
{
    if (!m_pPainter)
        return FALSE;
    m_pPainter->drawLine(m_current.x, m_current.y, x, y);
    // The end becomes the next start, so repeated calls draw a connected line.
    m_current = CPoint(x, y);
    return TRUE;
}

CFont *CDC::SelectObject(CFont *font)
{
    // With nothing selected yet the stock font is reported, so the caller gets a non-null object
    // to put back.
    CFont *previous = m_pFont ? m_pFont : &StockFont(ANSI_VAR_FONT);
    m_pFont = font;
    ApplyFont();
    return previous;
}

CPen *CDC::SelectObject(CPen *pen)
{
    CPen *previous = m_pPen ? m_pPen : &StockBlackPen();
    m_pPen = pen;
    ApplyPen();
    return previous;
}

CGdiObject *CDC::SelectStockObject(int index)
{
    if (index == BLACK_PEN)
        return SelectObject(&StockBlackPen());
    if (index == ANSI_FIXED_FONT || index == ANSI_VAR_FONT)
        return SelectObject(&StockFont(index));
    // An unknown index selects nothing and leaves the current objects alone.
    return nullptr;
}

const QPaintDevice *CDC::MeasureDevice() const { return m_pPainter ? m_pPainter->device() : nullptr; }

int CDC::GetDeviceCaps(int index) const
{
    const QPaintDevice *device = MeasureDevice();
    if (!device)
        return 0;
    switch (index) {
    case HORZRES: return device->width();
    case VERTRES: return device->height();
    case LOGPIXELSX: return device->logicalDpiX();
    case LOGPIXELSY: return device->logicalDpiY();
    default: return 0;
    }
}
