/*
 * Builds the message and details texts for an exception. The overload is picked by the pointer's
 * static type, so a CBrondiException passed as CException * gets the "(MFC)" text.
 */
#include "ErrorTexts.h"

namespace {
CString LeadIn(const char *leadIn)
{
    CString text;
    if (leadIn && *leadIn)
        text.Format("%s\n", leadIn);
    return text;
}
}  // namespace

void ErrorTexts(const char *leadIn, CBrondiException *e, CString &message, CString &details)
{
    message = LeadIn(leadIn);
    details = CString();
    if (e) {
        message += e->GetMessageText();
        message += "\n";
        details.Format("Occurs at:\n%s", e->GetContextText().GetString());
    }
}

void ErrorTexts(const char *leadIn, CException *e, CString &message, CString &details)
{
    message = LeadIn(leadIn);
    // Cleared first, so a null exception leaves no details from an earlier call.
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
