// The study library's one exception type.  It is thrown as a pointer to a
// heap object; every layer that catches it adds a level (context, message,
// category) and throws the same pointer on; the final catcher shows the texts
// and frees it with Delete().
#pragma once

#include <new>
#include <utility>
#include <string>

#include "afx.h"

// Default visibility: the host of the shared library catches it.
class __attribute__((visibility("default"))) CBrondiException : public CException {
    DECLARE_DYNAMIC(CBrondiException)
public:
    CBrondiException() = default;
    explicit CBrondiException(BOOL /*bAutoDelete: always set*/) {}

    void AddContext(const char *where, const char *message, const char *category);
    void AddContext(const char *where, const char *message) { AddContext(where, message, ""); }

    // Every level's text, newest first, each followed by "--".
    const CString &GetMessageText() const { return m_strMessage; }
    const CString &GetContextText() const { return m_strContext; }
    const CString &GetCategoryText() const { return m_strCategory; }
    // One entry per level, oldest first.
    const CStringArray &GetMessageList() const { return m_aMessages; }
    const CStringArray &GetContextList() const { return m_aContexts; }
    const CStringArray &GetCategoryList() const { return m_aCategories; }

    CString m_strMessage;
    CString m_strContext;
    CString m_strCategory;
    CStringArray m_aMessages;
    CStringArray m_aContexts;
    CStringArray m_aCategories;
};

// The first level's message (and category) of a library exception: the
// reason it was raised for, without the levels its callers added; the whole
// text when it has no levels.
inline CString FirstMessage(const CBrondiException &e)
{
    return e.GetMessageList().GetSize() ? e.GetMessageList()[0] : e.GetMessageText();
}
inline CString FirstCategory(const CBrondiException &e)
{
    return e.GetCategoryList().GetSize() ? e.GetCategoryList()[0] : e.GetCategoryText();
}
// The reason a caught exception gives: FirstMessage of the library's own,
// the text of any other (it is not deleted).
std::string CaughtReason(CException *e);

CBrondiException *MakeBrondiException(const char *function, int line, const char *message, const char *category);
// Exported: a host raises the library's exceptions with it as the library does.
[[noreturn]] __attribute__((visibility("default"))) void ThrowBrondiException(const char *function, int line,
                                                                             const char *message,
                                                                             const char *category);
[[noreturn]] void ThrowBrondiExceptionStr(const char *function, int line, const std::string &message,
                                          const std::string &category);

// The system's text for an error code (errno value); empty when it has none.
CString GetWindowsErrorText(int errorCode);
// GetWindowsErrorText of the calling thread's last error (errno).
CString GetLastErrorText();
[[noreturn]] void ThrowWindowsError(const char *function, int line, int errorCode, const char *category);

// Converts a class-library exception (deleting it) into a new CBrondiException
// whose message is the caught exception's text.
CBrondiException *MakeBrondiExceptionFrom(const char *function, int line, CException *caught, const char *category);
[[noreturn]] void ThrowBrondiExceptionFrom(const char *function, int line, CException *caught, const char *category);

// Runs work and adds a level to whatever it throws, in the library's order:
// the library's exception gets (function::line, message, levelCategory) and is
// thrown on; a class-library exception (and running out of memory) is
// converted with its text and convertCategory; anything else becomes
// "Unknown exception" with convertCategory.
template <class Work>
auto WithBrondiContextEx(const char *function, int line, const char *message, const char *levelCategory,
                         const char *convertCategory, Work &&work) -> decltype(work())
{
    try {
        return work();
    } catch (CBrondiException *e) {
        CString where;
        where.Format("%s::%d", function, line);
        e->AddContext(where, message, levelCategory);
        throw;
    } catch (CException *e) {
        ThrowBrondiExceptionFrom(function, line, e, convertCategory);
    } catch (const std::bad_alloc &) {
        // Never destroyed (a work may still throw it while the process
        // exits), and made in storage of its own: memory has run out.
        alignas(CMemoryException) static unsigned char storage[sizeof(CMemoryException)];
        static CMemoryException &memory = *new (storage) CMemoryException;
        ThrowBrondiExceptionFrom(function, line, &memory, convertCategory);
    } catch (...) {
        ThrowBrondiException(function, line, "Unknown exception", convertCategory);
    }
}

// The same with one category for every case.
template <class Work>
auto WithBrondiContext(const char *function, int line, const char *message, const char *category, Work &&work)
    -> decltype(work())
{
    return WithBrondiContextEx(function, line, message, category, category, std::forward<Work>(work));
}
