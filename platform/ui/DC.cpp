#include "DC.h"

#include <QPainter>

void CDC::DrawText(const char *text, const CRect &rect, UINT format)
{
    if (!m_pPainter || !text || !*text)
        return;
    int flags = 0;
    flags |= (format & DT_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
    flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : Qt::AlignTop;
    if (!(format & DT_SINGLELINE))
        flags |= Qt::TextWordWrap;
    m_pPainter->drawText(QRect(rect.left, rect.top, rect.Width(), rect.Height()), flags, QString::fromLocal8Bit(text));
}

void CDC::SetTextColor(COLORREF colour)
{
    if (m_pPainter)
        m_pPainter->setPen(QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF)));
}

void CDC::FillSolidRect(const CRect &rect, COLORREF colour)
{
    if (m_pPainter)
        m_pPainter->fillRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()),
                             QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF)));
}
