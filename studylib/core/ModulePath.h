// The file name of the library's own module (the shared library, or the
// program it is linked into), found when the library loads.
#pragma once

#include <string>

#include "afx.h"

class CModulePath {
public:
    CModulePath();

    const std::string &GetFileName() const { return m_fileName; }
    // The folder of the module file, with a trailing '/'.
    std::string GetFolder() const;
    // Puts the module elsewhere (a program that keeps its settings beside
    // another file; tests).  Call before the settings are read.
    void SetFileName(const std::string &fileName) { m_fileName = fileName; }

    // The path with a trailing separator ('/' written; there are no drive letters).
    CString MakeAbsDir(const CString &path) const;
    // A path beginning with two backslashes is put below the module's folder;
    // the result ends with a separator.
    CString ResolveDir(const CString &path) const;

private:
    std::string m_fileName;
};

// The library's module path object.
CModulePath &TheModulePath();
