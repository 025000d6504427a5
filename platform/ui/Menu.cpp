/*
 * Items stay in a vector in the order they were added, and each TrackPopupMenu call builds a
 * temporary QMenu from them.
 */
#include "Menu.h"

#include <QAction>
#include <QMenu>

void CMenu::AppendMenu(UINT flags, int id, const char *text)
{
    // A null text is stored as empty, since std::string cannot be built from null.
    m_items.push_back(Item{flags, id, text ? text : ""});
}

UINT CMenu::GetMenuState(int id) const
{
    for (const Item &item : m_items)
        if (item.id == id)
            return item.flags;
    return 0xFFFFFFFFu;
}

std::string CMenu::GetMenuString(int id) const
{
    for (const Item &item : m_items)
        if (item.id == id)
            return item.text;
    return std::string();
}

int CMenu::TrackPopupMenu(CPoint screenPoint, CWnd *owner)
{
    QMenu menu(owner ? owner->GetSafeWidget() : nullptr);
    menu.setObjectName("popup");
    for (const Item &item : m_items) {
        if (item.flags & MF_SEPARATOR) {
            menu.addSeparator();
            continue;
        }
        QAction *action = menu.addAction(QString::fromUtf8(item.text.c_str()));
        action->setData(item.id);
        action->setObjectName(QString::number(item.id));
        action->setEnabled(!(item.flags & MF_GRAYED));
    }
    QAction *chosen = menu.exec(QPoint(screenPoint.x, screenPoint.y));
    // The id travels in the action's data; an item with id 0 would look like a dismissed menu.
    return chosen ? chosen->data().toInt() : 0;
}
