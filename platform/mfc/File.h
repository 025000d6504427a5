// Class-library file: a binary file on a descriptor.  Failures raise
// CFileException with the cause and the system error.
#pragma once

#include <cstdint>

#include "CString.h"
#include "Exceptions.h"
#include "Object.h"

class CFile : public CObject {
    DECLARE_DYNAMIC(CFile)
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
        // With modeCreate: fail when the file exists (exclusive creation).
        modeCreateExclusive = 0x10000,
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    CFile() = default;
    // Opens or throws CFileException.
    CFile(const char *fileName, UINT openFlags);
    ~CFile() override;
    CFile(const CFile &) = delete;
    CFile &operator=(const CFile &) = delete;

    // FALSE on failure, with the cause in *error when given.
    virtual BOOL Open(const char *fileName, UINT openFlags, CFileException *error = nullptr);
    virtual UINT Read(void *buffer, UINT count);
    // Writes every byte or throws (a full disk is diskFull).
    virtual void Write(const void *buffer, UINT count);
    virtual std::uint64_t Seek(std::int64_t offset, UINT from);
    std::uint64_t SeekToBegin() { return Seek(0, begin); }
    std::uint64_t SeekToEnd() { return Seek(0, end); }
    virtual std::uint64_t GetPosition() const;
    virtual std::uint64_t GetLength() const;
    virtual void SetLength(std::uint64_t length);
    // Commits written data to the disk.
    virtual void Flush();
    // Closes; a failure of the system's close is thrown.
    virtual void Close();
    // Closes and ignores every failure.
    virtual void Abort();

    bool IsOpen() const { return m_fd >= 0; }
    int GetHandle() const { return m_fd; }
    CString GetFilePath() const { return m_strFileName; }

    static void Rename(const char *oldName, const char *newName);
    static void Remove(const char *fileName);

private:
    [[noreturn]] void ThrowOsError(int err) const;

    int m_fd = -1;
    CString m_strFileName;
};
