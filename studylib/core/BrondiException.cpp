/*
 * Builds, throws and reads the library's pointer exception. The throwing functions get their
 * object from a Make function, which allocates it and records the raising place and reason as its
 * first level through AddContext. Error codes and class-library exceptions are turned into text
 * first and then take the same path.
 */
#include "BrondiException.h"

#include <cerrno>

IMPLEMENT_DYNAMIC(CBrondiException, CException)

void CBrondiException::AddContext(const char *where, const char *message, const char *category)
{
    CString w(where), m(message), c(category);
    // The new level goes in front: reason "A" with "B" added by a caller reads "B--A--", while the
    // lists below get "B" at their end.
    m_strMessage = m + "--" + m_strMessage;
    m_strContext = w + "--" + m_strContext;
    m_strCategory = c + "--" + m_strCategory;
    m_aContexts.Add(w);
    m_aMessages.Add(m);
    m_aCategories.Add(c);
}

CBrondiException *MakeBrondiException(const char *function, int line, const char *message, const char *category)
{
    CBrondiException *e = new CBrondiException;
    CString where;
    where.Format("%s::%d", function ? function : "", line);
    e->AddContext(where, message, category);
    return e;
}

void ThrowBrondiException(const char *function, int line, const char *message, const char *category)
{
    throw MakeBrondiException(function, line, message, category);
}

void ThrowBrondiExceptionStr(const char *function, int line, const std::string &message, const std::string &category)
{
    ThrowBrondiException(function, line, message.c_str(), category.c_str());
}

CString GetWindowsErrorText(int errorCode) { return CString(SystemErrorText(errorCode)); }

// errno must be read before another call changes it, so call this straight after the failure.
CString GetLastErrorText() { return GetWindowsErrorText(errno); }

void ThrowWindowsError(const char *function, int line, int errorCode, const char *category)
{
    ThrowBrondiException(function, line, GetWindowsErrorText(errorCode), category);
}

std::string CaughtReason(CException *e)
{
    if (const auto *own = dynamic_cast<const CBrondiException *>(e))
        return FirstMessage(*own).str();
    // Zeroed, so that a null e gives an empty string.
    char text[512] = {};
    if (e)
        e->GetErrorMessage(text, sizeof text);
    return text;
}

CBrondiException *MakeBrondiExceptionFrom(const char *function, int line, CException *caught, const char *category)
{
    char text[256];
    CString message = "(CException): no additional info";
    if (caught && caught->GetErrorMessage(text, sizeof text))
        message = text;
    // Freed only now that its text is copied; the caller must not use caught afterwards.
    if (caught)
        caught->Delete();
    return MakeBrondiException(function, line, message, category);
}

void ThrowBrondiExceptionFrom(const char *function, int line, CException *caught, const char *category)
{
    throw MakeBrondiExceptionFrom(function, line, caught, category);
}
