// How the interface runs the Select Location dialog: modally, with the host
// window as parent.  The dialog lists the interface object's own locations
// and hands back the names the user chose, in its order.
#pragma once

#include <functional>
#include <string>
#include <vector>

class CQTXInterface_Private;
class CWnd;

struct CLocationSelectRequest {
    std::vector<std::string> preselection;
    bool multiSelect = false;   // send mode: several locations
    bool offerOpen = false;     // the "Open" button is offered
    bool showReadOnly = false;  // locations that can only be read
    bool showWriteOnly = false; // locations that can only be written
};

struct CLocationSelectAnswer {
    std::vector<std::string> chosen;
    bool openPressed = false;  // confirmed with the "Open" button
};

// Returns IDOK or IDCANCEL; answer is read only after IDOK.
using LocationSelectDialog = std::function<int(CQTXInterface_Private &owner, const CLocationSelectRequest &request,
                                               CLocationSelectAnswer &answer, CWnd *parent)>;

// Installs the dialog (the dialog library does, tests install a scripted
// one) and returns the one it replaces.
LocationSelectDialog SetLocationSelectDialog(LocationSelectDialog dialog);

// Runs the installed dialog; without one the library's exception says so.
int RunLocationSelectDialog(CQTXInterface_Private &owner, const CLocationSelectRequest &request,
                            CLocationSelectAnswer &answer, CWnd *parent);
