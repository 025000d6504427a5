/*
 * Raises the library's exception when a dialog is run with none installed.
 */
#include "DialogSeam.h"

#include "BrondiException.h"

void ThrowDialogMissing(const char *context, const char *dialog)
{
    CString message;
    message.Format("The %s is not available.", dialog);
    ThrowBrondiException(context, __LINE__, message, "Programming error");
}
