/*
 * Runs a dialog and turns a library exception into an error message and IDCANCEL, so a caller can
 * treat failure like a cancel.
 */
#include "GuardedModal.h"

#include <cstdio>

#include "BrondiException.h"
#include "Dialog.h"
#include "DialogOperations.h"
#include "QTXInterface_Private.h"
#include "SettingsEditSeams.h"

int DoModalShowingErrors(CDialog &dialog, CQTXInterface_Private *owner, const char *leadIn)
{
    CString message, details;
    try {
        return static_cast<int>(dialog.DoModal());
    } catch (CBrondiException *e) {
        // The texts are taken out before Delete ends the exception.
        ErrorTexts(leadIn, e, message, details);
        e->Delete();
    } catch (CException *e) {
        ErrorTexts(leadIn, e, message, details);
        e->Delete();
    }
    // Removes the dialog's window before the error is shown.
    dialog.DestroyWindow();
    if (owner)
        owner->ShowErrorDlg(message, details);
    else
        std::fprintf(stderr, "%s\n%s\n", message.GetString(), details.GetString());
    return IDCANCEL;
}
