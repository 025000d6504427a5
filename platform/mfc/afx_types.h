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
