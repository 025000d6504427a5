// Dialog templates as code: one table per template (control id, Win32 window
// class, text, style bits, rectangle in dialog units), built into widgets at
// run time.  Controls are created in table order, which is their Z order.
#pragma once

#include <cstddef>
#include <cstdint>

struct DlgItem {
    int id;
    const char *windowClass;  // "Button", "Edit", "Static", "ComboBox", "ListBox", "ScrollBar", "SysListView32",
                              // "msctls_progress32"
    const char *text;
    std::uint32_t style;
    int x, y, cx, cy;  // dialog units
};

struct DlgTemplate {
    int id;
    const char *caption;
    int cx, cy;  // dialog units
    int pointSize;  // the dialog font's size; its average character size makes the units
    const DlgItem *items;
    std::size_t count;
    bool child;  // a child page (no caption, no frame)
};

// Templates are registered once by the code that owns them; a dialog finds its
// template by id.  Registering an id again replaces the table.
void RegisterDialogTemplate(const DlgTemplate &dlgTemplate);
const DlgTemplate *FindDialogTemplate(int id);

template <std::size_t N>
DlgTemplate MakeDlgTemplate(int id, const char *caption, int cx, int cy, const DlgItem (&items)[N], bool child = false)
{
    return DlgTemplate{id, caption, cx, cy, 8, items, N, child};
}
