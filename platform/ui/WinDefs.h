// Window-system numbers the dialog code uses: control styles, command ids,
// list-view states and notification codes, with their Win32 values so that
// dialog tables transcribe one to one.
#pragma once

#include <cstdint>

#include "afx.h"

#define IDC_STATIC (-1)
#define IDHELP 9

// Window styles.
constexpr std::uint32_t WS_CHILD = 0x40000000u;
constexpr std::uint32_t WS_VISIBLE = 0x10000000u;
constexpr std::uint32_t WS_DISABLED = 0x08000000u;
constexpr std::uint32_t WS_VSCROLL = 0x00200000u;
constexpr std::uint32_t WS_HSCROLL = 0x00100000u;
constexpr std::uint32_t WS_BORDER = 0x00800000u;
constexpr std::uint32_t WS_TABSTOP = 0x00010000u;
constexpr std::uint32_t WS_GROUP = 0x00020000u;
constexpr std::uint32_t WS_EX_CONTROLPARENT = 0x00010000u;

// Button styles (the low four bits are the type).
constexpr std::uint32_t BS_PUSHBUTTON = 0x0u;
constexpr std::uint32_t BS_DEFPUSHBUTTON = 0x1u;
constexpr std::uint32_t BS_CHECKBOX = 0x2u;
constexpr std::uint32_t BS_AUTOCHECKBOX = 0x3u;
constexpr std::uint32_t BS_RADIOBUTTON = 0x4u;
constexpr std::uint32_t BS_GROUPBOX = 0x7u;
constexpr std::uint32_t BS_AUTORADIOBUTTON = 0x9u;
constexpr std::uint32_t BS_OWNERDRAW = 0xBu;
constexpr std::uint32_t BS_TYPEMASK = 0xFu;

// Edit styles.
constexpr std::uint32_t ES_MULTILINE = 0x0004u;
constexpr std::uint32_t ES_PASSWORD = 0x0020u;
constexpr std::uint32_t ES_AUTOHSCROLL = 0x0080u;
constexpr std::uint32_t ES_READONLY = 0x0800u;
constexpr std::uint32_t ES_WANTRETURN = 0x1000u;
constexpr std::uint32_t ES_NUMBER = 0x2000u;

// Combo-box styles.
constexpr std::uint32_t CBS_DROPDOWN = 0x0002u;
constexpr std::uint32_t CBS_DROPDOWNLIST = 0x0003u;
constexpr std::uint32_t CBS_SORT = 0x0100u;
#define CB_ERR (-1)
// Notification code of a combo box whose selection the user changed.
constexpr int CBN_SELCHANGE = 1;
constexpr int EN_CHANGE = 0x0300;

// Scroll-bar styles.
constexpr std::uint32_t SBS_HORZ = 0x0000u;
constexpr std::uint32_t SBS_VERT = 0x0001u;

// List-box styles and results.
constexpr std::uint32_t LBS_USETABSTOPS = 0x0080u;
constexpr std::uint32_t LBS_EXTENDEDSEL = 0x0800u;
#define LB_ERR (-1)

// List-view styles, states and flags.
constexpr std::uint32_t LVS_REPORT = 0x0001u;
constexpr std::uint32_t LVS_SINGLESEL = 0x0004u;
constexpr std::uint32_t LVS_SHOWSELALWAYS = 0x0008u;
constexpr std::uint32_t LVS_EX_FULLROWSELECT = 0x0020u;
constexpr std::uint32_t LVS_EX_HEADERDRAGDROP = 0x0010u;
constexpr UINT LVIS_FOCUSED = 0x0001u;
constexpr UINT LVIS_SELECTED = 0x0002u;
constexpr UINT LVIS_DROPHILITED = 0x0008u;
constexpr UINT LVIS_STATEIMAGEMASK = 0xF000u;
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT index) { return index << 12; }
constexpr UINT LVIR_BOUNDS = 0;
constexpr UINT LVIR_ICON = 1;
constexpr int LVSIL_SMALL = 1;
constexpr int LVSIL_STATE = 2;
// Item fields of LVITEM.
constexpr UINT LVIF_TEXT = 0x0001u;
constexpr UINT LVIF_IMAGE = 0x0002u;
constexpr UINT LVIF_PARAM = 0x0004u;
constexpr UINT LVIF_STATE = 0x0008u;
constexpr UINT LVIF_INDENT = 0x0010u;
constexpr UINT LVNI_ALL = 0x0000u;
constexpr UINT LVNI_FOCUSED = 0x0001u;
constexpr UINT LVNI_SELECTED = 0x0002u;
constexpr UINT LVHT_NOWHERE = 0x0001u;
constexpr UINT LVHT_ONITEM = 0x000Eu;
constexpr UINT LVHT_ABOVE = 0x0008u;
constexpr UINT LVHT_BELOW = 0x0010u;
constexpr int LVSCW_AUTOSIZE = -1;
constexpr int LVSCW_AUTOSIZE_USEHEADER = -2;
constexpr int LVCFMT_LEFT = 0;

// Notification codes.
constexpr int NM_CLICK = -2;
constexpr int NM_DBLCLK = -3;
constexpr int NM_RCLICK = -5;
constexpr int LVN_ITEMCHANGED = -101;
constexpr int LVN_COLUMNCLICK = -108;
constexpr int LVN_BEGINDRAG = -109;

// Virtual keys the lists act on.
constexpr UINT VK_LEFT = 0x25u;
constexpr UINT VK_UP = 0x26u;
constexpr UINT VK_RIGHT = 0x27u;
constexpr UINT VK_DOWN = 0x28u;
constexpr UINT VK_ADD = 0x6Bu;
constexpr UINT VK_SUBTRACT = 0x6Du;

// Mouse-key flags of button messages.
constexpr UINT MK_LBUTTON = 0x0001u;
constexpr UINT MK_SHIFT = 0x0004u;
constexpr UINT MK_CONTROL = 0x0008u;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOW = 5;

// Owner-draw control type and DrawText formats.
constexpr UINT ODT_BUTTON = 4;
constexpr UINT DT_CENTER = 0x0001u;
constexpr UINT DT_VCENTER = 0x0004u;
constexpr UINT DT_SINGLELINE = 0x0020u;
constexpr UINT DT_NOPREFIX = 0x0800u;
constexpr UINT DT_END_ELLIPSIS = 0x8000u;
typedef std::uint8_t BYTE;
typedef std::uint32_t DWORD;

// Message-box buttons and answers beyond the class library's common ones.
#ifndef MB_ABORTRETRYIGNORE
#define MB_ABORTRETRYIGNORE 0x00000002u
#endif
#ifndef IDABORT
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#endif

// The window message that asks a window to close.
constexpr std::uint32_t WM_CLOSE = 0x0010u;
