/*
 * Paints an item-view row whose text holds tab characters. The style first draws the row without
 * its text, then the text is laid out over it with the stops given at construction.
 * DialogBaseUnitX supplies the font measure for turning dialog units into pixels.
 */
#include "TabStopDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QTextOption>

#include <algorithm>

int DialogBaseUnitX(const QFont &font)
{
    // The average width of the alphabet's letters, as Windows measures it.
    QFontMetrics metrics(font);
    const int alphabet = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The string has 52 letters, so dividing by 26 and then halving with 1 added rounds the
    // average: an advance of 390 gives 15, then 8.
    return std::max(1, (alphabet / 26 + 1) / 2);
}

TabStopDelegate::TabStopDelegate(std::vector<double> stops, QObject *parent)
    : QStyledItemDelegate(parent), m_stops(std::move(stops))
{
}

void TabStopDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    const QWidget *widget = item.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    // Taken before the text is cleared, because the style's layout of the row depends on the text.
    const QRect textArea = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
    const QString text = item.text;
    item.text.clear();  // the style draws the row's background and focus only
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

    QTextOption layout(Qt::AlignLeft | Qt::AlignVCenter);
    layout.setWrapMode(QTextOption::NoWrap);
    // One stop repeats at that distance; any other count, none included, goes in as a list.
    if (m_stops.size() == 1)
        layout.setTabStopDistance(m_stops.front());
    else
        layout.setTabArray(QList<qreal>(m_stops.begin(), m_stops.end()));
    const QPalette::ColorGroup group = (item.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    painter->save();
    painter->setFont(item.font);
    painter->setPen(item.palette.color(group, (item.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                     : QPalette::Text));
    painter->drawText(QRectF(textArea), text, layout);
    painter->restore();
}
