/*
 * Owns one POSIX file descriptor, where -1 in m_fd means no open file. Open sets it, the transfer
 * and position calls use it, and Close or Abort gives it up. System errors become a CFileException
 * carrying the cause, the errno value and the file name; Open instead reports through its result
 * and the optional error object. A caller that must learn of a failed close has to call Close
 * itself, since destruction goes through the silent Abort.
 */
#include "File.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileSteps.h"

IMPLEMENT_DYNAMIC(CFile, CObject)

CFile::CFile(const char *fileName, UINT openFlags)
{
    // This local only collects the details; the exception thrown is a separate heap object, which
    // the catcher can free.
    CFileException error;
    if (!Open(fileName, openFlags, &error))
        AfxThrowFileException(error.m_cause, error.m_lOsError, error.m_strFileName);
}

CFile::~CFile() { Abort(); }

BOOL CFile::Open(const char *fileName, UINT openFlags, CFileException *error)
{
    // Any file already open is closed first, so a failed Open leaves the object closed.
    Abort();
    m_strFileName = fileName;
    int flags = O_CLOEXEC;
    // The low two bits choose the access, and a value of 3 falls back to reading. The share,
    // inherit and text or binary flags have no effect here.
    switch (openFlags & 3) {
    case modeWrite: flags |= O_WRONLY; break;
    case modeReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
    }
    // modeCreate with modeWrite empties an existing file; modeNoTruncate keeps its content, and it
    // matters only together with modeCreate.
    if (openFlags & modeCreate) {
        flags |= O_CREAT;
        if (openFlags & modeCreateExclusive)
            flags |= O_EXCL;
        else if (!(openFlags & modeNoTruncate))
            flags |= O_TRUNC;
    }
    int fd = (fileName && *fileName) ? ::open(fileName, flags, 0666) : -1;
    if (fd < 0) {
        // A null or empty name never reaches the system, so errno would be stale and ENOENT stands
        // in.
        int err = (fileName && *fileName) ? errno : ENOENT;
        if (error) {
            error->m_cause = CFileException::OsErrorToCause(err);
            error->m_lOsError = err;
            error->m_strFileName = fileName;
        }
        return FALSE;
    }
    m_fd = fd;
    return TRUE;
}

void CFile::ThrowOsError(int err) const
{
    AfxThrowFileException(CFileException::OsErrorToCause(err), err, m_strFileName);
}

UINT CFile::Read(void *buffer, UINT count)
{
    if (m_fd < 0)
        ThrowOsError(EBADF);
    size_t done = 0;
    char *p = static_cast<char *>(buffer);
    // One read may deliver less than asked, so the loop runs until count is met or the file ends.
    // Asking for 100 bytes with 60 left returns 60 without an error.
    while (done < count) {
        ssize_t n = ::read(m_fd, p + done, count - done);
        if (n < 0) {
            // A signal interrupted the call before any data arrived; the same request is repeated.
            if (errno == EINTR)
                continue;
            ThrowOsError(errno);
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<UINT>(done);
}

void CFile::Write(const void *buffer, UINT count)
{
    if (m_fd < 0)
        ThrowOsError(EBADF);
    if (int err = fileio::WriteAll(m_fd, buffer, count))
        ThrowOsError(err);
}

std::uint64_t CFile::Seek(std::int64_t offset, UINT from)
{
    // Any value other than current or end counts from the beginning of the file.
    int whence = from == current ? SEEK_CUR : (from == end ? SEEK_END : SEEK_SET);
    off_t r = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (r < 0)
        ThrowOsError(errno);
    return static_cast<std::uint64_t>(r);
}

std::uint64_t CFile::GetPosition() const
{
    // Moving by 0 from the current place reports the position without changing it.
    off_t r = ::lseek(m_fd, 0, SEEK_CUR);
    if (r < 0)
        ThrowOsError(errno);
    return static_cast<std::uint64_t>(r);
}

std::uint64_t CFile::GetLength() const
{
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        ThrowOsError(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

void CFile::SetLength(std::uint64_t length)
{
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0)
        ThrowOsError(errno);
}

void CFile::Flush()
{
    // Flushing a closed file does nothing, while Read and Write throw EBADF.
    if (m_fd < 0)
        return;
    if (int err = fileio::Sync(m_fd))
        ThrowOsError(err);
}

void CFile::Close()
{
    if (m_fd < 0)
        return;
    int fd = m_fd;
    // The descriptor is given up before closing, so if the close throws, the destructor cannot
    // close the same number again after it has been reused.
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        ThrowOsError(errno);
}

void CFile::Abort()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void CFile::Rename(const char *oldName, const char *newName)
{
    if (int err = fileio::Rename(oldName, newName)) {
        AfxThrowFileException(CFileException::OsErrorToCause(err), err, oldName);
    }
}

void CFile::Remove(const char *fileName)
{
    if (::unlink(fileName) != 0) {
        int err = errno;
        AfxThrowFileException(CFileException::OsErrorToCause(err), err, fileName);
    }
}
