// List-box rows drawn with tab stops, as a Win32 list box with tab stops
// draws them: each tab moves the text on to the next stop.
#pragma once

#include <QFont>
#include <QList>
#include <QStyledItemDelegate>

#include <vector>

// The horizontal dialog base unit of a font (pixels per four dialog units).
int DialogBaseUnitX(const QFont &font);

class TabStopDelegate : public QStyledItemDelegate {
public:
    // Stops in pixels from the text's left edge: one value is the distance
    // between stops; several are the stops themselves.
    TabStopDelegate(std::vector<double> stops, QObject *parent);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    std::vector<double> m_stops;
};
