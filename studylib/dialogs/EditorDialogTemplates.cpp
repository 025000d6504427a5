// Templates of the profile and template editors, transcribed as tables
// (dialog units).
#include "EditorDialogTemplates.h"

#include <mutex>

#include "DialogTemplate.h"
#include "WinDefs.h"

namespace {
// Every style below builds on this pair. Labels and group boxes use it as it is, without
// WS_TABSTOP, so the Tab key passes over them; the hidden button in kPageProp takes WS_VISIBLE out
// again.
constexpr std::uint32_t kChild = WS_CHILD | WS_VISIBLE;
constexpr std::uint32_t kTab = kChild | WS_TABSTOP;
constexpr std::uint32_t kCheck = kTab | BS_AUTOCHECKBOX;
constexpr std::uint32_t kGroup = kChild | BS_GROUPBOX;
constexpr std::uint32_t kEdit = kTab | ES_AUTOHSCROLL | WS_BORDER;
// CBS_DROPDOWNLIST only lets the user choose an entry, while CBS_DROPDOWN below also takes typed
// text. CBS_SORT is added per box. The height of 80 includes the dropped list, so a box may
// overlap the items beneath it in the tables.
constexpr std::uint32_t kDropList = kTab | CBS_DROPDOWNLIST | WS_VSCROLL;
constexpr std::uint32_t kDropDown = kTab | CBS_DROPDOWN | WS_VSCROLL;
// LVS_SHOWSELALWAYS keeps the selected row marked when the focus moves to a button beside the
// list, so the user still sees which row is meant. kReportMany differs only by lacking
// LVS_SINGLESEL.
constexpr std::uint32_t kReportOne = kTab | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER;
constexpr std::uint32_t kReportMany = kTab | LVS_REPORT | LVS_SHOWSELALWAYS | WS_BORDER;
// The default push button is the one the Enter key presses, so each table has just one item with
// this style.
constexpr std::uint32_t kOk = kTab | BS_DEFPUSHBUTTON;

// Each row gives id, window class, text, style, x, y, width and height; the dialog's outer size is
// set in RegisterEditorDialogTemplates. Ids need only be unique within one table: 1024 is the list
// here and a Delete button in kProfileEdit.
const DlgItem kRuleEdit[] = {
    {1037, "Static", "Template Series", kChild, 7, 9, 60, 8},
    {1100, "ComboBox", "", kDropList | CBS_SORT, 70, 7, 150, 80},
    {1027, "Button", "Show Hidden Fields", kCheck, 240, 8, 90, 10},
    {1024, "SysListView32", "", kReportMany, 7, 26, 320, 168},
    {1121, "Button", "Use", kTab, 333, 26, 50, 14},
    {1120, "Button", "Edit", kTab, 333, 44, 50, 14},
    {IDOK, "Button", "OK", kOk, 333, 140, 50, 14},
    {IDCANCEL, "Button", "Cancel", kTab, 333, 158, 50, 14},
    {9, "Button", "Help", kTab, 333, 180, 50, 14},
};

// Edit, Copy and Delete each occur twice, so only the ids tell them apart: 1036, 1123 and 1025
// stand beside the study rules, 1120, 1121 and 1024 beside the series rules. Up and Down belong to
// the second list alone.
const DlgItem kProfileEdit[] = {
    {IDC_STATIC, "Static", "Profile Name", kChild, 7, 9, 60, 8},
    {1028, "Edit", "", kEdit, 70, 7, 150, 12},
    {IDC_STATIC, "Static", "Template Name", kChild, 7, 25, 60, 8},
    {1076, "ComboBox", "", kDropDown | CBS_SORT, 70, 23, 150, 80},
    {IDC_STATIC, "Static", "Level", kChild, 230, 25, 25, 8},
    {1077, "ComboBox", "", kDropDown, 258, 23, 111, 80},
    {IDC_STATIC, "Static", "Study Selection Rules", kChild, 7, 42, 120, 8},
    {1034, "SysListView32", "", kReportOne, 7, 52, 306, 80},
    {1036, "Button", "Edit", kTab, 319, 52, 50, 14},
    {1123, "Button", "Copy", kTab, 319, 70, 50, 14},
    {1025, "Button", "Delete", kTab, 319, 88, 50, 14},
    {IDC_STATIC, "Static", "Series Selection Rules", kChild, 7, 138, 120, 8},
    {1031, "SysListView32", "", kReportOne, 7, 148, 306, 90},
    {1084, "Button", "Up", kTab, 319, 148, 50, 14},
    {1085, "Button", "Down", kTab, 319, 166, 50, 14},
    {1120, "Button", "Edit", kTab, 319, 184, 50, 14},
    {1121, "Button", "Copy", kTab, 319, 202, 50, 14},
    {1024, "Button", "Delete", kTab, 319, 220, 50, 14},
    {IDOK, "Button", "OK", kOk, 205, 246, 50, 14},
    {IDCANCEL, "Button", "Cancel", kTab, 262, 246, 50, 14},
    {9, "Button", "Help", kTab, 319, 246, 50, 14},
};

// Captions with IDC_STATIC share that id and cannot be addressed one by one. The empty Static 1035
// has its own, so its text can be put in at run time.
const DlgItem kRuleEntryEdit[] = {
    {1033, "Button", "Use Field", kCheck, 7, 7, 80, 10},
    {IDC_STATIC, "Static", "Field Name:", kChild, 7, 24, 45, 8},
    {1035, "Static", "", kChild, 55, 24, 137, 8},
    {IDC_STATIC, "Static", "Field Value", kChild, 7, 40, 60, 8},
    {1034, "Edit", "", kEdit, 7, 50, 185, 12},
    {IDOK, "Button", "OK", kOk, 28, 89, 50, 14},
    {IDCANCEL, "Button", "Cancel", kTab, 84, 89, 50, 14},
    {9, "Button", "Help", kTab, 140, 89, 50, 14},
};

// Save carries IDOK, so it takes the same path as OK elsewhere. The page list is 284 wide against
// 338 for the study list: it ends at x 297 and leaves 301 to 351 for Up and Down.
const DlgItem kTemplateEdit[] = {
    {IDC_STATIC, "Static", "Name of Template", kChild, 7, 9, 70, 8},
    {1106, "Edit", "", kEdit, 80, 7, 150, 12},
    {IDC_STATIC, "Static", "Modality", kChild, 7, 25, 70, 8},
    {1077, "ComboBox", "", kDropList | CBS_SORT, 80, 23, 80, 80},
    {1107, "Button", "Apply Many Initially On", kCheck, 170, 24, 110, 10},
    {1118, "Button", "Load Template", kTab, 290, 7, 60, 14},
    {1119, "Button", "New", kTab, 290, 23, 60, 14},
    {IDC_STATIC, "Button", "Study Listing", kGroup, 7, 42, 350, 100},
    {1116, "SysListView32", "", kReportOne, 13, 54, 338, 64},
    {1109, "Button", "Add Study", kTab, 13, 122, 70, 14},
    {1110, "Button", "Remove Study", kTab, 89, 122, 70, 14},
    {1115, "Button", "Edit Study Settings", kTab, 165, 122, 80, 14},
    {IDC_STATIC, "Button", "Page List", kGroup, 7, 146, 350, 100},
    {1112, "SysListView32", "", kReportOne, 13, 158, 284, 64},
    {1084, "Button", "Up", kTab, 301, 158, 50, 14},
    {1085, "Button", "Down", kTab, 301, 176, 50, 14},
    {1111, "Button", "Add Page", kTab, 13, 226, 70, 14},
    {1113, "Button", "Remove Page", kTab, 89, 226, 70, 14},
    {1114, "Button", "Edit Page Settings", kTab, 165, 226, 80, 14},
    {IDOK, "Button", "Save", kOk, 193, 252, 50, 14},
    {IDCANCEL, "Button", "Cancel", kTab, 250, 252, 50, 14},
    {9, "Button", "Help", kTab, 307, 252, 50, 14},
};

const DlgItem kSelectTemplate[] = {
    {IDC_STATIC, "Static", "Name of Template", kChild, 7, 9, 70, 8},
    {1076, "ComboBox", "", kDropList | CBS_SORT, 80, 7, 130, 80},
    {IDOK, "Button", "OK", kOk, 104, 30, 50, 14},
    {IDCANCEL, "Button", "Cancel", kTab, 160, 30, 50, 14},
};

// CFilterDlg binds the list by 1181 and maps 1184 to OnClear, so these numbers must change in both
// places. There is no edit button, as a double click on a row opens its value.
const DlgItem kFilter[] = {
    {1181, "SysListView32", "", kReportOne, 7, 7, 230, 120},
    {1184, "Button", "Clear", kTab, 7, 133, 50, 14},
    {IDOK, "Button", "OK", kOk, 131, 133, 50, 14},
    {IDCANCEL, "Button", "Cancel", kTab, 187, 133, 50, 14},
};

const DlgItem kSeriesProp[] = {
    {IDC_STATIC, "Static", "Template Series Name", kChild, 7, 9, 80, 8},
    {1106, "Edit", "", kEdit, 90, 7, 130, 12},
    {IDC_STATIC, "Button", "AutoMatch Strings", kGroup, 7, 24, 213, 46},
    {IDC_STATIC, "Static", "AutoMatch", kChild, 13, 37, 70, 8},
    {1129, "Edit", "", kEdit, 90, 35, 124, 12},
    {IDC_STATIC, "Static", "AutoMatch Not", kChild, 13, 53, 70, 8},
    {1130, "Edit", "", kEdit, 90, 51, 124, 12},
    {IDC_STATIC, "Static", "Min Studies", kChild, 7, 78, 50, 8},
    {1131, "Edit", "", kEdit, 60, 76, 40, 12},
    {IDC_STATIC, "Static", "Max Studies", kChild, 120, 78, 50, 8},
    {1132, "Edit", "", kEdit, 175, 76, 40, 12},
    {IDOK, "Button", "OK", kOk, 58, 98, 50, 14},
    {IDCANCEL, "Button", "Cancel", kTab, 114, 98, 50, 14},
    {9, "Button", "Help", kTab, 170, 98, 50, 14},
};

// Edit, 1114, is made without WS_VISIBLE and has no tab stop; it keeps its place at y 88 below
// Down, and code can still reach it by its id.
const DlgItem kPageProp[] = {
    {IDC_STATIC, "Static", "Name of Page", kChild, 7, 9, 80, 8},
    {1106, "Edit", "", kEdit, 100, 7, 150, 12},
    {IDC_STATIC, "Static", "Single Page Template Name", kChild, 7, 25, 90, 8},
    {1076, "ComboBox", "", kDropList, 100, 23, 150, 80},
    {IDC_STATIC, "Button", "Page Series List", kGroup, 7, 40, 370, 130},
    {1116, "SysListView32", "", kReportOne, 13, 52, 300, 96},
    {1084, "Button", "Up", kTab, 319, 52, 50, 14},
    {1085, "Button", "Down", kTab, 319, 70, 50, 14},
    {1114, "Button", "Edit", kChild & ~WS_VISIBLE, 319, 88, 50, 14},
    {1109, "Button", "Add Study", kTab, 13, 152, 70, 14},
    {1110, "Button", "Remove Study", kTab, 89, 152, 70, 14},
    {1115, "Button", "Edit Study Settings", kTab, 165, 152, 80, 14},
    {IDOK, "Button", "OK", kOk, 213, 176, 50, 14},
    {IDCANCEL, "Button", "Cancel", kTab, 270, 176, 50, 14},
    {9, "Button", "Help", kTab, 327, 176, 50, 14},
};

// One use expands to 18 items, the frame first, and ends without a comma, which the table
// supplies. The parameters after y are ids matched by position only. Item positions are offsets
// from the frame's top: with y 40 the label edit lies at 51, the clip edits at 78 and the preset
// box at 90. A further row needs a frame higher than 62 and a wider step between the groups.
#define ORIENTATION_GROUP(title, y, ovLabel, label, font, ovRowCol, setRowCol, colRow, arrangement, ovClip, setClip, \
                          l, t, r, b, ovContrast, setContrast, preset)                                                  \
    {IDC_STATIC, "Button", title, kGroup, 7, y, 390, 62},                                                              \
        {ovLabel, "Button", "Override Page value", kCheck, 13, y + 12, 80, 10},                                        \
        {IDC_STATIC, "Static", "Label", kChild, 100, y + 13, 25, 8},                                                   \
        {label, "Edit", "", kEdit, 128, y + 11, 150, 12},                                                             \
        {font, "Button", "Font", kTab, 284, y + 10, 40, 14},                                                          \
        {ovRowCol, "Button", "Override Page value", kCheck, 13, y + 26, 80, 10},                                       \
        {setRowCol, "Button", "Set Row/Col", kCheck, 100, y + 26, 60, 10},                                             \
        {colRow, "Button", "Col x Row", kTab, 164, y + 24, 50, 14},                                                   \
        {arrangement, "Static", "10 Col AutoRow", kChild, 220, y + 27, 80, 8},                                        \
        {ovClip, "Button", "Override Page value", kCheck, 13, y + 40, 80, 10},                                         \
        {setClip, "Button", "Set Clip", kCheck, 100, y + 40, 45, 10},                                                  \
        {l, "Edit", "", kEdit, 150, y + 38, 36, 12}, {t, "Edit", "", kEdit, 190, y + 38, 36, 12},                     \
        {r, "Edit", "", kEdit, 230, y + 38, 36, 12}, {b, "Edit", "", kEdit, 270, y + 38, 36, 12},                     \
        {ovContrast, "Button", "Override Page value", kCheck, 13, y + 52, 80, 10},                                     \
        {setContrast, "Button", "Set Contrast", kCheck, 100, y + 52, 60, 10},                                          \
        {preset, "ComboBox", "", kDropList, 164, y + 50, 120, 80}

// The frames start at 40, 104 and 168, a step of 64 for a height of 62; the last ends at 230, just
// above the buttons at 236. The ids keep no fixed step between groups: the first override box goes
// from 1145 to 1151 to 1164, the label edit from 1120 to 1130 to 1133. Code that treats the groups
// alike needs a table of ids, not an offset.
const DlgItem kSinglePageSeriesProp[] = {
    {IDC_STATIC, "Static", "Template Series Name", kChild, 7, 9, 80, 8},
    {1127, "ComboBox", "", kDropList, 90, 7, 110, 80},
    {IDC_STATIC, "Static", "Page Series Name", kChild, 210, 9, 70, 8},
    {1126, "ComboBox", "", kDropList, 282, 7, 110, 80},
    {1137, "Button", "Generate Orthogonal Views", kCheck, 7, 25, 110, 10},
    {IDC_STATIC, "Static", "Patient Orientation", kChild, 125, 26, 65, 8},
    {1129, "ComboBox", "", kDropList, 192, 24, 70, 80},
    {IDC_STATIC, "Static", "Ortho Orientation", kChild, 268, 26, 60, 8},
    {1136, "ComboBox", "", kDropList, 322, 24, 75, 80},
    ORIENTATION_GROUP("Short Axis (Transverse) Settings", 40, 1145, 1120, 1123, 1148, 1138, 1146, 1147, 1149, 1139,
                      1141, 1142, 1143, 1144, 1150, 1140, 1128),
    ORIENTATION_GROUP("Vert Long Axis (Sagittal) Settings", 104, 1151, 1130, 1124, 1152, 1153, 1154, 1155, 1156, 1157,
                      1158, 1159, 1160, 1161, 1162, 1163, 1132),
    ORIENTATION_GROUP("Horizontal Long Axis (Coronal) Settings", 168, 1164, 1133, 1125, 1165, 1166, 1167, 1168, 1169,
                      1170, 1171, 1172, 1173, 1174, 1175, 1176, 1135),
    {IDOK, "Button", "OK", kOk, 233, 236, 50, 14},
    {IDCANCEL, "Button", "Cancel", kTab, 290, 236, 50, 14},
    {9, "Button", "Help", kTab, 347, 236, 50, 14},
};
#undef ORIENTATION_GROUP
}  // namespace

// CFilterDlg calls this in its constructor, so its template exists before DoModal needs it.
// Threads that arrive during the first call wait until the whole set is registered, and an
// exception leaves the flag unset, so the next call starts over.
void RegisterEditorDialogTemplates()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The two numbers after the title are width and height, the outermost item's edge plus a
        // margin: here 333 + 50 + 7 = 390 and 180 + 14 + 7 = 201. Moving an item outward in a
        // table means raising them too.
        RegisterDialogTemplate(MakeDlgTemplate(1001, "Edit Selection Profile Rule", 390, 201, kRuleEdit));
        RegisterDialogTemplate(MakeDlgTemplate(1002, "Selection Profile Edit", 376, 267, kProfileEdit));
        RegisterDialogTemplate(MakeDlgTemplate(1003, "Selection Profile Rule Entry Edit", 199, 110, kRuleEntryEdit));
        RegisterDialogTemplate(MakeDlgTemplate(155, "Multi Page Template Editor", 364, 272, kTemplateEdit));
        RegisterDialogTemplate(MakeDlgTemplate(156, "Select Template", 217, 51, kSelectTemplate));
        RegisterDialogTemplate(MakeDlgTemplate(160, "Filter", 244, 154, kFilter));
        RegisterDialogTemplate(MakeDlgTemplate(1541, "Mutlti-Page Series Properties", 227, 119, kSeriesProp));
        RegisterDialogTemplate(MakeDlgTemplate(1539, "Multi-Page Template Page Properties", 384, 197, kPageProp));
        RegisterDialogTemplate(
            MakeDlgTemplate(1540, "Single-Page Series Properties", 404, 257, kSinglePageSeriesProp));
    });
}
