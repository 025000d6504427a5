// Runs a dialog modally from a place where the library's exception must not
// travel on (a handler inside another dialog's event loop): a failure while
// the dialog sets itself up is shown in the Error dialog instead.
#pragma once

class CDialog;
class CQTXInterface_Private;

// The dialog's result, or IDCANCEL after a failure was shown.
int DoModalShowingErrors(CDialog &dialog, CQTXInterface_Private *owner, const char *leadIn);
