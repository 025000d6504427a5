// The file name of the library's own module (the shared library, or the
// program it is linked into) and of the running program's executable, both
// found when the library loads.  Folders given relative to "the program's
// folder" are taken below the library's folder, which ships with its
// factory files.
#pragma once

#include <string>

#include "afx.h"

class CModulePath {
public:
    CModulePath();

    const std::string &GetFileName() const { return m_fileName; }
    // The full path of the running program's executable file.
    const std::string &GetExecutable() const { return m_executable; }
    // The folder of the module file, with a trailing '/'.
    std::string GetFolder() const;
    // Puts the module elsewhere (a program that keeps its settings beside
    // another file; tests).  Call before the settings are read.
    void SetFileName(const std::string &fileName) { m_fileName = fileName; }

    // The path with a trailing separator ('/' written; there are no drive letters).
    CString MakeAbsDir(const CString &path) const;
    // A path beginning with two backslashes is put below the module's folder
    // (its separators written '/'); any other path is returned unchanged.
    CString Resolve(const CString &path) const;
    // Resolve, with separators written '/' and a trailing separator.
    CString ResolveDir(const CString &path) const;

private:
    std::string m_fileName;
    std::string m_executable;
};

// The library's module path object.
CModulePath &TheModulePath();
