// Templates of the location dialogs: Edit Location with its four pages,
// Select Location and Testing Location (dialog units).
#include "DialogTemplates.h"

#include "DialogTemplate.h"
#include "WinDefs.h"

namespace {
// ES_AUTOHSCROLL lets the text scroll when it is longer than the field; by its Win32 meaning,
// typing would otherwise stop at the right edge.
constexpr std::uint32_t kEdit = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr std::uint32_t kPassword = kEdit | ES_PASSWORD;
// Digits only, so neither a sign nor a blank can be typed; the port and ageing fields use it.
constexpr std::uint32_t kNumber = kEdit | ES_NUMBER;
// CBS_SORT orders the entries by name, so a row number says nothing about a table position and
// code must find entries by their text. The heights of 40 to 80 units given with this style cover
// the opened list, as in Win32 templates, which is why they reach over the rows below.
constexpr std::uint32_t kCombo = WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL;
constexpr std::uint32_t kLabel = WS_CHILD | WS_VISIBLE;
constexpr std::uint32_t kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
// The box toggles itself on a click, so a click handler finds the new state already in the
// control.
constexpr std::uint32_t kCheck = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
// A frame only: the fields drawn inside it are its siblings in the same item list, placed in the
// dialog's own coordinates.
constexpr std::uint32_t kGroup = WS_CHILD | WS_VISIBLE | BS_GROUPBOX;

// Item 1002 marks where the pages go. Its 276 by 98 units equal the size registered for the four
// page templates, so a page that grows needs a larger item here too. The "Remote" frame ends at
// 122 + 112 = 234 and the item at 132 + 98 = 230, which leaves four units before the frame and ten
// before the buttons at 240.
const DlgItem kEditLocation[] = {
    {IDC_STATIC, "Button", "General", kGroup, 7, 4, 286, 76},
    {IDC_STATIC, "Static", "Name", kLabel, 14, 17, 70, 8},
    {1185, "Edit", "", kEdit, 90, 15, 196, 12},
    {IDC_STATIC, "Static", "Description", kLabel, 14, 32, 70, 8},
    {1198, "Edit", "", kEdit, 90, 30, 196, 12},
    {IDC_STATIC, "Static", "Connection Type", kLabel, 14, 47, 70, 8},
    {1186, "ComboBox", "", kCombo, 90, 45, 196, 80},
    {IDC_STATIC, "Static", "Connection Speed", kLabel, 14, 62, 70, 8},
    {1194, "ComboBox", "", kCombo, 90, 60, 196, 60},
    {IDC_STATIC, "Button", "Download Path", kGroup, 7, 84, 286, 34},
    {1187, "Button", "Use Download Path", kCheck, 14, 96, 80, 10},
    {1188, "Edit", "", kEdit, 96, 95, 140, 12},
    {1196, "Button", "Browse", kButton, 240, 94, 46, 14},
    {IDC_STATIC, "Button", "Remote", kGroup, 7, 122, 286, 112},
    {1002, "Static", "", kLabel, 12, 132, 276, 98},
    {IDOK, "Button", "OK", kButton | BS_DEFPUSHBUTTON, 129, 240, 50, 14},
    {IDCANCEL, "Button", "Cancel", kButton, 185, 240, 50, 14},
    {IDHELP, "Button", "Help", kButton, 241, 240, 50, 14},
};

// The transfer service.
const DlgItem kXferPage[] = {
    {IDC_STATIC, "Static", "Hostname (or ip)", kLabel, 4, 4, 70, 8},
    {1190, "Edit", "", kEdit, 78, 2, 120, 12},
    {IDC_STATIC, "Static", "Port #", kLabel, 204, 4, 24, 8},
    {1200, "Edit", "", kNumber, 230, 2, 42, 12},
    {IDC_STATIC, "Static", "User Name", kLabel, 4, 18, 70, 8},
    {1191, "Edit", "", kEdit, 78, 16, 194, 12},
    {IDC_STATIC, "Static", "Password", kLabel, 4, 32, 70, 8},
    {1192, "Edit", "", kPassword, 78, 30, 194, 12},
    {IDC_STATIC, "Static", "Database Name", kLabel, 4, 46, 70, 8},
    {1193, "Edit", "", kEdit, 78, 44, 194, 12},
    {IDC_STATIC, "Static", "Remote Path", kLabel, 4, 60, 70, 8},
    {1199, "Edit", "", kEdit, 78, 58, 194, 12},
    {1189, "ComboBox", "", kCombo, 4, 74, 86, 60},
    {1195, "ComboBox", "", kCombo, 94, 74, 86, 60},
    {IDC_STATIC, "Static", "Transmission Lossless compression factor", kLabel, 4, 89, 150, 8},
    {1197, "ComboBox", "", kCombo, 160, 87, 70, 60},
    {3, "Button", "Test", kButton, 234, 80, 38, 14},
};

// A plain FTP folder or a disk folder.
const DlgItem kFtpPage[] = {
    {IDC_STATIC, "Static", "Hostname (or ip)", kLabel, 4, 4, 70, 8},
    {1190, "Edit", "", kEdit, 78, 2, 120, 12},
    {IDC_STATIC, "Static", "Port #", kLabel, 204, 4, 24, 8},
    {1200, "Edit", "", kNumber, 230, 2, 42, 12},
    {IDC_STATIC, "Static", "User Name", kLabel, 4, 18, 70, 8},
    {1006, "Edit", "", kEdit, 78, 16, 194, 12},
    {IDC_STATIC, "Static", "Password", kLabel, 4, 32, 70, 8},
    {1192, "Edit", "", kPassword, 78, 30, 194, 12},
    {IDC_STATIC, "Static", "Remote Path", kLabel, 4, 46, 70, 8},
    {1199, "Edit", "", kEdit, 78, 44, 194, 12},
    {3, "Button", "Test", kButton, 234, 80, 38, 14},
};

// The FTP study store: the FTP page with the ageing limits.
const DlgItem kFtpSrvrPage[] = {
    {IDC_STATIC, "Static", "Hostname (or ip)", kLabel, 4, 4, 70, 8},
    {1190, "Edit", "", kEdit, 78, 2, 120, 12},
    {IDC_STATIC, "Static", "Port #", kLabel, 204, 4, 24, 8},
    {1200, "Edit", "", kNumber, 230, 2, 42, 12},
    {IDC_STATIC, "Static", "User Name", kLabel, 4, 18, 70, 8},
    {1006, "Edit", "", kEdit, 78, 16, 194, 12},
    {IDC_STATIC, "Static", "Password", kLabel, 4, 32, 70, 8},
    {1192, "Edit", "", kPassword, 78, 30, 194, 12},
    {IDC_STATIC, "Static", "Remote Path", kLabel, 4, 46, 70, 8},
    {1199, "Edit", "", kEdit, 78, 44, 194, 12},
    {IDC_STATIC, "Button", "Aging", kGroup, 4, 60, 180, 34},
    {1010, "Button", "Days", kCheck, 10, 72, 40, 10},
    {1191, "Edit", "", kNumber, 52, 71, 36, 12},
    {1011, "Button", "Space", kCheck, 94, 72, 40, 10},
    {1193, "Edit", "", kNumber, 136, 71, 30, 12},
    {IDC_STATIC, "Static", "MB", kLabel, 168, 73, 14, 8},
    {3, "Button", "Test", kButton, 234, 80, 38, 14},
};

// A DICOM query/retrieve node.
const DlgItem kDicomPage[] = {
    {IDC_STATIC, "Static", "Hostname (or ip)", kLabel, 4, 4, 70, 8},
    {1190, "Edit", "", kEdit, 78, 2, 120, 12},
    {IDC_STATIC, "Static", "Port #", kLabel, 204, 4, 24, 8},
    {1200, "Edit", "", kNumber, 230, 2, 42, 12},
    {IDC_STATIC, "Static", "Remote AE Title", kLabel, 4, 18, 70, 8},
    {1005, "Edit", "", kEdit, 78, 16, 120, 12},
    {IDC_STATIC, "Static", "My (this pc) AE Title", kLabel, 4, 32, 70, 8},
    {1004, "Edit", "", kEdit, 78, 30, 120, 12},
    {IDC_STATIC, "Static", "Query Root Type", kLabel, 4, 46, 70, 8},
    {1003, "ComboBox", "", kCombo, 78, 44, 120, 40},
    {3, "Button", "Test", kButton, 234, 80, 38, 14},
};

// LVS_SINGLESEL limits the list to one selected row, and LVS_SHOWSELALWAYS keeps that row marked
// while the focus is on one of the buttons. The button column ends at 234 + 50 = 284, leaving the
// same margin of 7 in the width of 291 as on the left.
const DlgItem kSelectLocation[] = {
    {1175, "SysListView32", "List1", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
     7, 7, 220, 150},
    {IDOK, "Button", "OK", kButton | BS_DEFPUSHBUTTON, 234, 7, 50, 14},
    {IDCANCEL, "Button", "Cancel", kButton, 234, 24, 50, 14},
    {1122, "Button", "Open", kButton, 234, 41, 50, 14},
    {1119, "Button", "New", kButton, 234, 66, 50, 14},
    {1121, "Button", "Copy", kButton, 234, 83, 50, 14},
    {1120, "Button", "Edit", kButton, 234, 100, 50, 14},
    {1024, "Button", "Delete", kButton, 234, 117, 50, 14},
    {IDHELP, "Button", "Help", kButton, 234, 143, 50, 14},
    {1000, "Button", "Show Read-Only Locations", kCheck, 7, 162, 110, 10},
    {1001, "Button", "Show Write-Only Locations", kCheck, 120, 162, 110, 10},
};

// Control ids are unique only within one template: 1175 is a text here and the list in Select
// Location. The large edit field is read-only and scrolls both ways, so long output lines stay
// whole instead of being wrapped.
const DlgItem kTestLocation[] = {
    {IDC_STATIC, "Static", "Testing Connection to Location:", kLabel, 7, 7, 110, 8},
    {1175, "Static", "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", kLabel, 120, 7, 170, 8},
    {1211, "msctls_progress32", "Progress1", WS_CHILD | WS_VISIBLE | WS_BORDER, 7, 20, 283, 10},
    {IDC_STATIC, "Static", "Elapsed Time:", kLabel, 7, 35, 50, 8},
    {1212, "Static", "XXXXX", kLabel, 60, 35, 50, 8},
    {IDC_STATIC, "Static", "Status:", kLabel, 7, 47, 50, 8},
    {104, "Static", "XXXXXXXXXXXXXX", kLabel, 60, 47, 230, 8},
    {1221, "Edit", "", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_HSCROLL, 7, 60, 283,
     110},
    {IDOK, "Button", "OK", kButton | BS_DEFPUSHBUTTON, 128, 176, 50, 14},
    {IDCANCEL, "Button", "Cancel", kButton, 184, 176, 50, 14},
    {IDHELP, "Button", "Help", kButton, 240, 176, 50, 14},
};
}  // namespace

// Registers each template under the number with which its dialog class asks for it, so a number
// changed here must be changed in that class as well.
void RegisterLocationDialogTemplates()
{
    RegisterDialogTemplate(MakeDlgTemplate(162, "Edit Location", 300, 260, kEditLocation));
    // The page templates give the same control id to fields of different meaning: 1191 is the user
    // name here and the number of days in 1547, and 1193 is the database name here and the
    // megabytes in 1547. Code that exchanges these fields has to know which page it works on.
    RegisterDialogTemplate(MakeDlgTemplate(1545, "", 276, 98, kXferPage, true));
    RegisterDialogTemplate(MakeDlgTemplate(1546, "", 276, 98, kFtpPage, true));
    RegisterDialogTemplate(MakeDlgTemplate(1547, "", 276, 98, kFtpSrvrPage, true));
    // Template numbers and control ids do not clash: 1000 is this page and also a check box inside
    // template 163.
    RegisterDialogTemplate(MakeDlgTemplate(1000, "", 276, 98, kDicomPage, true));
    RegisterDialogTemplate(MakeDlgTemplate(163, "Select Location", 291, 178, kSelectLocation));
    RegisterDialogTemplate(MakeDlgTemplate(1544, "Testing Location", 297, 197, kTestLocation));
}
