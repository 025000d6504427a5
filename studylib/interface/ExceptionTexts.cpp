/*
 * Turns a lead-in and an exception into message and details, sorting out at run time which kind of
 * exception a CException pointer holds.
 */
#include "ExceptionTexts.h"

namespace {
CString LeadInLine(const char *leadIn)
{
    CString text;
    if (leadIn && *leadIn)
        text.Format("%s\n", leadIn);
    return text;
}
}  // namespace

void ExceptionErrorTexts(const char *leadIn, CBrondiException *e, CString &message, CString &details)
{
    message = LeadInLine(leadIn);
    details = CString();
    if (e) {
        message += e->GetMessageText();
        message += "\n";
        details.Format("Occurs at:\n%s", e->GetContextText().GetString());
    }
}

void ExceptionErrorTexts(const char *leadIn, CException *e, CString &message, CString &details)
{
    // The cast pointer selects the other overload, so this does not call itself. A null e casts to
    // null and falls through: lead-in "Failed" then gives "Failed\n\n", while the other overload
    // gives "Failed\n" for null.
    if (auto *brondi = dynamic_cast<CBrondiException *>(e))
        return ExceptionErrorTexts(leadIn, brondi, message, details);
    message = LeadInLine(leadIn);
    details = CString();
    if (e) {
        message += "(MFC)";
        char buffer[1024];
        if (e->GetErrorMessage(buffer, sizeof buffer) && buffer[0])
            details = buffer;
        else
            details = "No further information available.";
    }
    message += "\n";
}
