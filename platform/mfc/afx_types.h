// Basic types of the class-library layer.
#pragma once

#include <cstdint>

typedef int BOOL;
typedef unsigned int UINT;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Index type of the typed arrays.
typedef std::intptr_t INT_PTR;

// Code that switches to the library's module state keeps its call; on Linux
// there is no per-module state to switch.
struct AFX_MODULE_STATE {};
AFX_MODULE_STATE *AfxGetStaticModuleState();

class CModuleStateGuard {
public:
    explicit CModuleStateGuard(AFX_MODULE_STATE *) {}
    CModuleStateGuard(const CModuleStateGuard &) = delete;
    CModuleStateGuard &operator=(const CModuleStateGuard &) = delete;
};
#define AFX_MANAGE_STATE(p) CModuleStateGuard afxModuleStateGuard_(p)

// Message-box styles and the buttons a box answers with (Win32 values).
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_YESNO 0x00000004u
#define MB_ICONERROR 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONINFORMATION 0x00000040u
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7
