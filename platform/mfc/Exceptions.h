// Class-library exceptions.  They are thrown as pointers to heap objects and
// freed by the catcher with Delete().
#pragma once

#include <string>

#include "CString.h"
#include "Object.h"

class __attribute__((visibility("default"))) CException : public CObject {
    DECLARE_DYNAMIC(CException)
public:
    explicit CException(BOOL bAutoDelete = TRUE) : m_bAutoDelete(bAutoDelete) {}

    // Frees the exception unless it is a static one (auto-delete cleared).
    void Delete();

    // Writes the exception's text (cut to maxChars - 1 characters) and returns
    // TRUE, or empties the buffer and returns FALSE when there is no text.
    virtual BOOL GetErrorMessage(char *buffer, UINT maxChars, UINT *helpContext = nullptr) const;

protected:
    // Helper for subclasses: copy a text into the caller's buffer.
    static BOOL CopyMessage(const std::string &text, char *buffer, UINT maxChars);

    BOOL m_bAutoDelete;
};

// Out of memory.  One static object, never freed (building a new one could fail).
class CMemoryException : public CException {
    DECLARE_DYNAMIC(CMemoryException)
public:
    CMemoryException() : CException(FALSE) {}
    BOOL GetErrorMessage(char *buffer, UINT maxChars, UINT *helpContext = nullptr) const override;
};

// An argument outside what the operation accepts (index out of range).
class CInvalidArgException : public CException {
    DECLARE_DYNAMIC(CInvalidArgException)
public:
    CInvalidArgException() : CException(FALSE) {}
    BOOL GetErrorMessage(char *buffer, UINT maxChars, UINT *helpContext = nullptr) const override;
};

class CFileException : public CException {
    DECLARE_DYNAMIC(CFileException)
public:
    enum {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile
    };

    explicit CFileException(int cause = none, int osError = 0, const char *fileName = nullptr)
        : m_cause(cause), m_lOsError(osError), m_strFileName(fileName)
    {
    }

    // The cause that matches an errno value.
    static int OsErrorToCause(int osError);

    BOOL GetErrorMessage(char *buffer, UINT maxChars, UINT *helpContext = nullptr) const override;

    int m_cause;
    int m_lOsError;  // errno, 0 when not from the system
    CString m_strFileName;
};

[[noreturn]] void AfxThrowMemoryException();
[[noreturn]] void AfxThrowInvalidArgException();
[[noreturn]] void AfxThrowFileException(int cause, int osError = 0, const char *fileName = nullptr);
