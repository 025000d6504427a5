// Popup menus: items by command id; TrackPopupMenu returns the chosen id
// (0 when the menu was dismissed).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Wnd.h"

constexpr UINT MF_STRING = 0x0u;
constexpr UINT MF_GRAYED = 0x1u;
constexpr UINT MF_SEPARATOR = 0x800u;

class CMenu {
public:
    void AppendMenu(UINT flags, int id = 0, const char *text = nullptr);
    int GetMenuItemCount() const { return static_cast<int>(m_items.size()); }
    // The flags of the item with the command id; 0xFFFFFFFF when there is none.
    UINT GetMenuState(int id) const;
    // The text of the item with the command id; empty when there is none.
    std::string GetMenuString(int id) const;
    // Shows the menu at the screen point and returns the chosen id.
    int TrackPopupMenu(CPoint screenPoint, CWnd *owner);

private:
    struct Item {
        UINT flags;
        int id;
        std::string text;
    };
    std::vector<Item> m_items;
};
