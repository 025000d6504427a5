/*
 * Raises class-library exceptions as pointers and turns them into text. Memory and
 * invalid-argument errors each reuse one static object with auto-delete cleared, while file errors
 * are allocated per throw, so a catcher can call Delete() on any of them. The overrides of
 * GetErrorMessage build a text and leave the cutting to CopyMessage. For files, OsErrorToCause
 * first reduces an errno value to the cause that later selects the wording.
 */
#include "Exceptions.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "SystemErrorText.h"

// The base named here is what IsKindOf follows at run time, so it must match the C++ base class.
IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CMemoryException, CException)
IMPLEMENT_DYNAMIC(CInvalidArgException, CException)
IMPLEMENT_DYNAMIC(CFileException, CException)

void CException::Delete()
{
    if (m_bAutoDelete)
        delete this;
}

BOOL CException::CopyMessage(const std::string &text, char *buffer, UINT maxChars)
{
    // Refusing a size of 0 also protects the subtraction below, which would wrap to a huge
    // unsigned limit.
    if (!buffer || maxChars == 0)
        return FALSE;
    // With maxChars 5, "Out of memory." is cut to its first 4 bytes and the zero goes to index 4.
    size_t n = text.size() < maxChars - 1 ? text.size() : maxChars - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return TRUE;
}

BOOL CException::GetErrorMessage(char *buffer, UINT maxChars, UINT *helpContext) const
{
    if (helpContext)
        *helpContext = 0;
    if (buffer && maxChars)
        buffer[0] = '\0';
    // FALSE tells the caller to supply its own wording, as ClassLibraryFailure does.
    return FALSE;
}

BOOL CMemoryException::GetErrorMessage(char *buffer, UINT maxChars, UINT *helpContext) const
{
    if (helpContext)
        *helpContext = 0;
    return CopyMessage("Out of memory.", buffer, maxChars);
}

BOOL CInvalidArgException::GetErrorMessage(char *buffer, UINT maxChars, UINT *helpContext) const
{
    if (helpContext)
        *helpContext = 0;
    return CopyMessage("Invalid argument.", buffer, maxChars);
}

int CFileException::OsErrorToCause(int osError)
{
    // Several errno values share a cause, so m_lOsError keeps the exact one. The causes
    // removeCurrentDir, directoryFull, lockViolation and endOfFile do not come from this mapping.
    switch (osError) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST: return accessDenied;
    case EBADF: return invalidFile;
    case EBUSY: return sharingViolation;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return diskFull;
    case ESPIPE:
    case EINVAL: return badSeek;
    case EIO: return hardIO;
    default: return genericException;
    }
}

BOOL CFileException::GetErrorMessage(char *buffer, UINT maxChars, UINT *helpContext) const
{
    if (helpContext)
        *helpContext = 0;
    // This wording stays for causes without a case below, such as genericException.
    const char *what = "An error occurred with";
    switch (m_cause) {
    case fileNotFound: what = "Could not find"; break;
    case badPath: what = "Invalid path for"; break;
    case tooManyOpenFiles: what = "Too many open files when opening"; break;
    case accessDenied: what = "Access denied to"; break;
    case invalidFile: what = "Invalid file handle for"; break;
    case badSeek: what = "Seek failed on"; break;
    case hardIO: what = "Hardware error on"; break;
    case sharingViolation: what = "Sharing violation on"; break;
    case lockViolation: what = "Lock violation on"; break;
    case diskFull: what = "Disk full while writing"; break;
    case endOfFile: what = "Attempt to read past the end of"; break;
    default: break;
    }
    // For fileNotFound, "a.txt" and ENOENT the result reads "Could not find 'a.txt'. No such file
    // or directory." An error of 0 leaves out the second sentence.
    std::string text = std::string(what) + " '" + m_strFileName.str() + "'.";
    std::string sys = SystemErrorText(m_lOsError);
    if (!sys.empty())
        text += " " + sys + ".";
    return CopyMessage(text, buffer, maxChars);
}

void AfxThrowMemoryException()
{
    // Never destroyed, as every static that work may reach while the
    // process exits (platform/threads/RunningWork.h), and made in storage of
    // its own: memory has run out.
    alignas(CMemoryException) static unsigned char storage[sizeof(CMemoryException)];
    static CMemoryException &s_memory = *new (storage) CMemoryException;
    throw &s_memory;
}

void AfxThrowInvalidArgException()
{
    // Every throw shares this object, so it can carry no details of a particular failure.
    static CInvalidArgException &s_invalid = *new CInvalidArgException;
    throw &s_invalid;
}

void AfxThrowFileException(int cause, int osError, const char *fileName)
{
    // Cause, error and name differ per throw, hence a heap object that the catcher must free with
    // Delete().
    throw new CFileException(cause, osError, fileName);
}
