// How the location list runs the Edit Location dialog: modally, with the
// host window as parent, on the location it is given, which the dialog
// changes in place only when it ends with OK.  Called again with the same
// location when the list needs another try, so the user's edits are kept.
#pragma once

#include <functional>

class CLocation;
class CQTXInterface_Private;
class CWnd;

// Returns IDOK or IDCANCEL.
using LocationEditDialog = std::function<int(CQTXInterface_Private &owner, CLocation &location, CWnd *parent)>;

// Installs the dialog (the dialog library does, tests install a scripted
// one) and returns the one it replaces.
LocationEditDialog SetLocationEditDialog(LocationEditDialog dialog);

// Runs the installed dialog; without one the library's exception says so.
int RunLocationEditDialog(CQTXInterface_Private &owner, CLocation &location, CWnd *parent);
