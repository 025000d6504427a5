// The library's dialog templates, transcribed as tables (dialog units).
#include "DialogTemplates.h"

#include <mutex>

#include "DialogTemplate.h"
#include "WinDefs.h"

namespace {
// Each row gives id, window class, text, style, then x, y, width and height. The buttons form a 7
// by 7 grid whose labels read row, then column. Columns are 22 units apart and rows 16, so "4x3"
// sits at x = 10 + 2 * 22 = 54 and y = 10 + 3 * 16 = 58. The ids are not one run: row 1 has 1017
// to 1023, and row 2 starts at 1032. From there an id is 1032 + (row - 2) * 7 + (column - 1),
// which gives 1048 for "4x3". Code that turns an id into a size has to treat row 1 apart.
const DlgItem kSelectDim[] = {
    {1017, "Button", "1x1", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 20, 14},
    {1018, "Button", "1x2", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 32, 10, 20, 14},
    {1019, "Button", "1x3", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 54, 10, 20, 14},
    {1020, "Button", "1x4", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 76, 10, 20, 14},
    {1021, "Button", "1x5", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 98, 10, 20, 14},
    {1022, "Button", "1x6", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 120, 10, 20, 14},
    {1023, "Button", "1x7", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 142, 10, 20, 14},
    {1032, "Button", "2x1", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 26, 20, 14},
    {1033, "Button", "2x2", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 32, 26, 20, 14},
    {1034, "Button", "2x3", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 54, 26, 20, 14},
    {1035, "Button", "2x4", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 76, 26, 20, 14},
    {1036, "Button", "2x5", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 98, 26, 20, 14},
    {1037, "Button", "2x6", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 120, 26, 20, 14},
    {1038, "Button", "2x7", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 142, 26, 20, 14},
    {1039, "Button", "3x1", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 42, 20, 14},
    {1040, "Button", "3x2", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 32, 42, 20, 14},
    {1041, "Button", "3x3", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 54, 42, 20, 14},
    {1042, "Button", "3x4", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 76, 42, 20, 14},
    {1043, "Button", "3x5", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 98, 42, 20, 14},
    {1044, "Button", "3x6", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 120, 42, 20, 14},
    {1045, "Button", "3x7", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 142, 42, 20, 14},
    {1046, "Button", "4x1", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 58, 20, 14},
    {1047, "Button", "4x2", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 32, 58, 20, 14},
    {1048, "Button", "4x3", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 54, 58, 20, 14},
    {1049, "Button", "4x4", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 76, 58, 20, 14},
    {1050, "Button", "4x5", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 98, 58, 20, 14},
    {1051, "Button", "4x6", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 120, 58, 20, 14},
    {1052, "Button", "4x7", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 142, 58, 20, 14},
    {1053, "Button", "5x1", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 74, 20, 14},
    {1054, "Button", "5x2", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 32, 74, 20, 14},
    {1055, "Button", "5x3", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 54, 74, 20, 14},
    {1056, "Button", "5x4", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 76, 74, 20, 14},
    {1057, "Button", "5x5", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 98, 74, 20, 14},
    {1058, "Button", "5x6", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 120, 74, 20, 14},
    {1059, "Button", "5x7", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 142, 74, 20, 14},
    {1060, "Button", "6x1", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 90, 20, 14},
    {1061, "Button", "6x2", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 32, 90, 20, 14},
    {1062, "Button", "6x3", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 54, 90, 20, 14},
    {1063, "Button", "6x4", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 76, 90, 20, 14},
    {1064, "Button", "6x5", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 98, 90, 20, 14},
    {1065, "Button", "6x6", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 120, 90, 20, 14},
    {1066, "Button", "6x7", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 142, 90, 20, 14},
    {1067, "Button", "7x1", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 106, 20, 14},
    {1068, "Button", "7x2", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 32, 106, 20, 14},
    {1069, "Button", "7x3", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 54, 106, 20, 14},
    {1070, "Button", "7x4", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 76, 106, 20, 14},
    {1071, "Button", "7x5", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 98, 106, 20, 14},
    {1072, "Button", "7x6", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 120, 106, 20, 14},
    {1073, "Button", "7x7", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 142, 106, 20, 14},
    {1005, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 10, 130, 30, 12},
    {IDC_STATIC, "Static", "X", WS_CHILD | WS_VISIBLE, 45, 132, 10, 8},
    {1006, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 58, 130, 30, 12},
    {1074, "Button", "Automatic row adjustment", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 148, 120, 10},
    {IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 40, 168, 50, 14},
    {IDCANCEL, "Button", "Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 100, 168, 50, 14},
};

// The edit field has no ES_MULTILINE, so it takes a single line, and ES_AUTOHSCROLL lets that line
// grow beyond the 220 units shown. OK is the default button, so Enter confirms the text.
const DlgItem kText[] = {
    {1183, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 7, 7, 220, 14},
    {IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 60, 28, 50, 14},
    {IDCANCEL, "Button", "Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 120, 28, 50, 14},
};

// The message field is read-only and scrolls both ways, so long lines need not wrap. It has no
// WS_TABSTOP, which leaves Tab to move between OK and More Details. Dialog 1549 leaves a margin of
// 7 around these items: 7 + 330 + 7 = 344 wide and 132 + 14 + 7 = 153 high.
const DlgItem kError[] = {
    {1013, "Edit", "", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_HSCROLL, 7, 7, 330, 115},
    {IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 287, 132, 50, 14},
    {1012, "Button", "More Details...", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 7, 132, 70, 14},
};

// Ids 1087, 1088, 1020 and 1150 stand for the same kinds of control as in kAbout, so code that
// addresses them by id can serve both dialogs; keep the two tables in step. The group box is only
// a frame and not a parent: the two buttons inside it are placed relative to the dialog, so moving
// the frame means moving them too.
const DlgItem kErrorDetail[] = {
    {1087, "Static", "", WS_CHILD | WS_VISIBLE, 7, 7, 250, 10},
    {1088, "Static", "", WS_CHILD | WS_VISIBLE, 7, 19, 250, 10},
    {1020, "Edit", "", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, 7, 33, 250, 50},
    {IDC_STATIC, "Static", "", WS_CHILD | WS_VISIBLE, 265, 7, 121, 76},
    {IDC_STATIC, "Static", "Details:", WS_CHILD | WS_VISIBLE, 7, 90, 100, 10},
    {1014, "Edit", "", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_HSCROLL, 7, 102, 379, 128},
    {IDC_STATIC, "Button", "Require Internet Access", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 7, 234, 200, 28},
    {1150, "Button", "Support Web Page", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 12, 244, 90, 14},
    {1015, "Button", "Support via Email", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 110, 244, 90, 14},
    {IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 336, 244, 50, 14},
};

// Item 1019 is the logo area: BS_OWNERDRAW leaves its painting to CAboutDlg::OnDrawItem, and
// WS_DISABLED keeps it from taking clicks or focus. The other items start at x = 215, to the right
// of its 208 units, so a wider logo area would run under them. Ids 1150 and 1168 are the ones the
// CAboutDlg constructor maps to its actions; renumbering them here alone would leave the buttons
// dead.
const DlgItem kAbout[] = {
    {1019, "Button", "", WS_CHILD | WS_VISIBLE | WS_DISABLED | BS_OWNERDRAW, 0, 0, 208, 206},
    {IDC_STATIC, "Static", "", WS_CHILD | WS_VISIBLE | 0x3u, 215, 7, 20, 20},
    {1087, "Static", "", WS_CHILD | WS_VISIBLE, 240, 7, 174, 10},
    {1088, "Static", "", WS_CHILD | WS_VISIBLE, 240, 19, 174, 10},
    {1020, "Edit", "", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, 215, 33, 199, 60},
    {IDC_STATIC, "Static", "", WS_CHILD | WS_VISIBLE, 215, 98, 199, 60},
    {IDC_STATIC, "Button", "Require Internet Access", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 215, 165, 199, 32},
    {1150, "Button", "Support", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 222, 177, 80, 14},
    {1168, "Button", "Check For Update", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 308, 177, 100, 14},
    {IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 364, 209, 50, 14},
};
// The combo box height of 100 includes its opened list, which is why it may reach beyond the
// dialog's 94 units. CBS_SORT orders the entries by their text, so an entry's position says
// nothing about the order in which entries were added.
const DlgItem kStudyType[] = {
    {1102, "Static", "XXXXXXXXXX", WS_CHILD | WS_VISIBLE, 7, 21, 316, 8},
    {1099, "Button", "Auto Match", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 19, 41, 42, 14},
    {1100, "ComboBox", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_SORT, 69, 41, 155, 100},
    {IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 45, 73, 50, 14},
    {IDCANCEL, "Button", "Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 164, 73, 50, 14},
};
// LVS_REPORT shows rows under column headings, but a template cannot describe columns, so they
// have to be added at run time. Unlike the lists in kEditMultiStudy and kPatSel, this one lacks
// LVS_SHOWSELALWAYS, so its selection is not shown while another control has the focus.
const DlgItem kMultiStudy[] = {
    {IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 186, 246, 50, 14},
    {IDCANCEL, "Button", "Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 252, 246, 50, 14},
    {1042, "SysListView32", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | LVS_REPORT, 21, 33, 448, 195},
};
// Buttons 1050 to 1056, without 1053, act as column heads for list box 1029. Each starts where the
// one before ends: 7 + 100 = 107, 107 + 60 = 167, and so on up to 407, the right edge of the list.
// LBS_USETABSTOPS expands tabs in the row texts, which is how a plain list box lines up columns,
// so a change of head widths needs matching tab stops. LBS_EXTENDEDSEL lets the user pick several
// rows with Shift and Ctrl.
const DlgItem kEditMultiStudy[] = {
    {IDC_STATIC, "Static", "Modality", WS_CHILD | WS_VISIBLE, 7, 9, 40, 8},
    {1077, "ComboBox", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 50, 7, 70, 100},
    {IDC_STATIC, "Static", "Template", WS_CHILD | WS_VISIBLE, 130, 9, 40, 8},
    {1076, "ComboBox", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 172, 7, 170, 100},
    {1030, "Button", "Edit", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 348, 6, 40, 14},
    {IDC_STATIC, "Static", "Study ID", WS_CHILD | WS_VISIBLE, 7, 27, 40, 8},
    {1016, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 50, 25, 170, 12},
    {1104, "SysListView32", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS, 7, 43,
     400, 100},
    {1084, "Button", "Up", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 412, 43, 40, 14},
    {1085, "Button", "Down", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 412, 61, 40, 14},
    {1081, "Button", "Remove", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 412, 85, 40, 14},
    {1099, "Button", "AutoMatch", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 412, 109, 40, 14},
    {1080, "Button", "Add", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 412, 163, 40, 14},
    {1050, "Button", "Patient", WS_CHILD | WS_VISIBLE, 7, 150, 100, 10},
    {1051, "Button", "ID#", WS_CHILD | WS_VISIBLE, 107, 150, 60, 10},
    {1052, "Button", "Study", WS_CHILD | WS_VISIBLE, 167, 150, 110, 10},
    {1054, "Button", "#Im", WS_CHILD | WS_VISIBLE, 277, 150, 50, 10},
    {1055, "Button", "Date", WS_CHILD | WS_VISIBLE, 327, 150, 50, 10},
    {1056, "Button", "Fmt", WS_CHILD | WS_VISIBLE, 377, 150, 30, 10},
    {1029, "ListBox", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_EXTENDEDSEL | LBS_USETABSTOPS,
     7, 161, 400, 80},
    {IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 246, 248, 50, 14},
    {IDCANCEL, "Button", "Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 302, 248, 50, 14},
    {9, "Button", "Help", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 358, 248, 50, 14},
};
// The labels 1224 to 1226 carry ids of their own, not IDC_STATIC, so code can reach them as well
// as the values 1032 to 1034 beside them. Button 1017 starts at 7 + 60 = 67, exactly where 1036
// ends, so the two look like one button with a drop-down part. Texts made of X and "USERDEF" are
// placeholders that show until code sets others. The buttons below the list stand in two rows, at
// y = 230 and 248, with shared column positions.
const DlgItem kPatSel[] = {
    {1007, "Button", "", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 7, 2, 401, 42},
    {1000, "Button", "Dir:", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 12, 10, 40, 12},
    {1030, "Static", "", WS_CHILD | WS_VISIBLE, 56, 12, 240, 8},
    {1001, "Button", "Saver Dir:", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 12, 26, 40, 12},
    {1031, "Static", "", WS_CHILD | WS_VISIBLE, 56, 28, 240, 8},
    {1224, "Static", "Free:", WS_CHILD | WS_VISIBLE, 300, 8, 20, 8},
    {1032, "Static", "XXXXX.XM out of XXXXXM bytes", WS_CHILD | WS_VISIBLE, 322, 8, 82, 8},
    {1225, "Static", "Studies:", WS_CHILD | WS_VISIBLE, 300, 20, 30, 8},
    {1033, "Static", "XXXXXX", WS_CHILD | WS_VISIBLE, 334, 20, 40, 8},
    {1226, "Static", "Files:", WS_CHILD | WS_VISIBLE, 300, 32, 30, 8},
    {1034, "Static", "XXXXXX", WS_CHILD | WS_VISIBLE, 334, 32, 40, 8},
    {1108, "SysListView32", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS, 7, 48,
     401, 176},
    {1036, "Button", "USERDEF", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 7, 230, 60, 14},
    {1017, "Button", "V", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 67, 230, 12, 14},
    {1035, "Button", "Make Mult", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 85, 230, 50, 14},
    {1025, "Button", "Delete All", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 139, 230, 50, 14},
    {1026, "Button", "Print List", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 193, 230, 50, 14},
    {1027, "Button", "Rescan", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 247, 230, 50, 14},
    {9, "Button", "Help", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 301, 230, 50, 14},
    {1037, "Button", "Send", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 7, 248, 50, 14},
    {1028, "Button", "Archive", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 85, 248, 50, 14},
    {1024, "Button", "Delete", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 139, 248, 50, 14},
    {IDCANCEL, "Button", "Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 193, 248, 50, 14},
    {3, "Button", "Select All", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 247, 248, 50, 14},
    {IDOK, "Button", "Open", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 301, 248, 50, 14},
};

// Cancel is the only button, so the user can stop the transfer but has no way to confirm or
// dismiss the dialog as finished; code has to close it at the end. The items with their own ids
// are the ones that can be updated while data moves, and the IDC_STATIC ones are fixed captions.
const DlgItem kStudyTransfer[] = {
    {IDC_STATIC, "Static", "Transfering Data from:", WS_CHILD | WS_VISIBLE, 7, 7, 80, 8},
    {1175, "Static", "", WS_CHILD | WS_VISIBLE, 90, 7, 170, 8},
    {1211, "msctls_progress32", "Progress1", WS_CHILD | WS_VISIBLE, 7, 20, 253, 10},
    {IDC_STATIC, "Static", "Time Elapsed:", WS_CHILD | WS_VISIBLE, 7, 36, 60, 8},
    {1212, "Static", "XXX:XX:XX", WS_CHILD | WS_VISIBLE, 70, 36, 50, 8},
    {IDC_STATIC, "Static", "Estimated Time Remaining", WS_CHILD | WS_VISIBLE, 130, 36, 85, 8},
    {1213, "Static", "XXX:XX:XX", WS_CHILD | WS_VISIBLE, 215, 36, 45, 8},
    {IDC_STATIC, "Static", "To:", WS_CHILD | WS_VISIBLE, 7, 50, 20, 8},
    {1214, "Static", "", WS_CHILD | WS_VISIBLE, 30, 50, 230, 8},
    {1215, "Static", "XXXXXX bytes of XXXXXX transfered", WS_CHILD | WS_VISIBLE, 7, 64, 253, 8},
    {104, "Static", "XXXXXXXXXXXXXX", WS_CHILD | WS_VISIBLE, 7, 78, 253, 8},
    {IDC_STATIC, "Static", "Transfer Rate:", WS_CHILD | WS_VISIBLE, 7, 92, 60, 8},
    {1216, "Static", "XXXXX KB/Sec", WS_CHILD | WS_VISIBLE, 70, 92, 80, 8},
    {IDCANCEL, "Button", "Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 210, 90, 50, 14},
};
}  // namespace

// Can be called before any dialog is made, as the CAboutDlg constructor does, because only the
// first call does the work. Callers on other threads wait until that call has finished, so none of
// them goes on with half the templates registered.
void RegisterLibraryDialogTemplates()
{
    static std::once_flag once;
    // If a registration throws, the flag stays unset and the next call runs the whole list again.
    // Nothing called from here may call RegisterLibraryDialogTemplates itself, as entering the
    // same flag again would deadlock.
    std::call_once(once, [] {
        // The arguments are template number, title, width and height in dialog units, and the item
        // table. The size must cover the items: the lowest button here ends at 168 + 14 = 182 of
        // 190.
        RegisterDialogTemplate(MakeDlgTemplate(139, "Select Dimension", 180, 190, kSelectDim));
        RegisterDialogTemplate(MakeDlgTemplate(161, "Text", 234, 50, kText));
        RegisterDialogTemplate(MakeDlgTemplate(1549, "Error", 344, 153, kError));
        RegisterDialogTemplate(MakeDlgTemplate(1550, "Error Detail", 393, 267, kErrorDetail));
        // CAboutDlg passes this number 100 to its base class. The title is provisional, since
        // OnInitDialog puts the product's name in the caption.
        RegisterDialogTemplate(MakeDlgTemplate(100, "About Brondi", 421, 230, kAbout));
        RegisterDialogTemplate(MakeDlgTemplate(164, "Study Transfer", 267, 111, kStudyTransfer));
        RegisterLocationDialogTemplates();
        RegisterDialogTemplate(MakeDlgTemplate(154, "Study Type", 330, 94, kStudyType));
        // Template numbers and control ids are separate sets, so 1005 may also be an edit field in
        // kSelectDim.
        RegisterDialogTemplate(MakeDlgTemplate(1005, "Multi Study", 489, 267, kMultiStudy));
        RegisterDialogTemplate(MakeDlgTemplate(146, "Edit Multi Study", 460, 268, kEditMultiStudy));
        RegisterDialogTemplate(MakeDlgTemplate(142, "Select A Patient", 415, 267, kPatSel));
    });
}
