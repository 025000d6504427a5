// Template of the Select A Study dialog (dialog units).
#include "DialogTemplates.h"

#include <mutex>

#include "DialogTemplate.h"
#include "WinDefs.h"

namespace {
// Each style word includes WS_VISIBLE, so a control is shown from the start unless dialog code
// hides it.
constexpr std::uint32_t kLabel = WS_CHILD | WS_VISIBLE;
// Nothing here is specific to push buttons, so the combo box, list and edit field build on it too;
// what it adds to kLabel is the tab stop.
constexpr std::uint32_t kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
constexpr std::uint32_t kGroup = WS_CHILD | WS_VISIBLE | BS_GROUPBOX;

// Positions and sizes are x, y, width, height. The right-hand buttons start at x 350 and step down
// by 18 from y 48. USERDEF is 48 wide and ends at 398, where the 12-wide V button begins, so the
// pair fills the same 60 units as the buttons below. Static 1001 lies inside the list's rectangle,
// so moving or resizing the list means checking both.
const DlgItem kLocationMatch[] = {
    {1007, "Button", "", kGroup, 4, 2, 407, 42},
    {1174, "Button", "Location:", kButton, 9, 10, 44, 14},
    {1175, "Static", "", kLabel, 57, 13, 250, 8},
    {1043, "Static", "Displayed/Matched: XXXXX", kLabel, 310, 13, 96, 8},
    {1039, "Static", "Selection Profile", kLabel, 9, 29, 56, 8},
    {1018, "ComboBox", "", kButton | CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL, 66, 27, 110, 80},
    {1022, "Button", "Edit", kButton, 180, 26, 34, 14},
    {1021, "Button", "New", kButton, 218, 26, 34, 14},
    {1023, "Button", "Set Def", kButton, 256, 26, 40, 14},
    {1019, "Button", "Show Unmatched Studies", kButton | BS_AUTOCHECKBOX, 302, 28, 104, 10},
    {1108, "SysListView32", "", kButton | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS, 4, 48, 340, 170},
    {1001, "Static", "", kLabel, 10, 60, 330, 140},
    {1036, "Button", "USERDEF", kButton, 350, 48, 48, 14},
    {1017, "Button", "V", kButton, 398, 48, 12, 14},
    {1037, "Button", "Send", kButton, 350, 66, 60, 14},
    {1026, "Button", "Print List", kButton, 350, 84, 60, 14},
    {1027, "Button", "Rescan", kButton, 350, 102, 60, 14},
    {1029, "Button", "Transfer", kButton, 350, 120, 60, 14},
    {1024, "Button", "Delete", kButton, 350, 138, 60, 14},
    {3, "Button", "Select All", kButton, 350, 156, 60, 14},
    {IDOK, "Button", "Open", kButton | BS_DEFPUSHBUTTON, 350, 174, 60, 14},
    {IDCANCEL, "Button", "Cancel", kButton, 350, 192, 60, 14},
    {IDHELP, "Button", "Help", kButton, 4, 248, 40, 14},
    {1008, "Button", "", kGroup, 4, 220, 407, 24},
    {1202, "Static", "Primary Search Field", kLabel, 9, 230, 90, 8},
    {1177, "Edit", "", kButton | ES_AUTOHSCROLL, 102, 228, 180, 12},
    {1176, "Button", "* Advanced Search *", kButton, 288, 227, 118, 14},
    {1106, "Button", "Previous", kButton, 290, 248, 56, 14},
    {1105, "Button", "Next", kButton, 350, 248, 60, 14},
};
}  // namespace

void RegisterLocationMatchDialogTemplate()
{
    // The flag is shared by all calls, so repeated or concurrent calls register template 1542
    // once, and a call that arrives during registration waits until it has finished.
    static std::once_flag once;
    std::call_once(once,
                   [] { RegisterDialogTemplate(MakeDlgTemplate(1542, "Select A Study", 415, 267, kLocationMatch)); });
}
