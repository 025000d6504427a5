// The interface's dialog operations: error display, Select Dimension, the
// folder choosers, the Text dialog and the About box.  The owner window is the
// interface's host window.
#pragma once

#include <string>
#include <vector>

#include "BrondiException.h"
#include "ErrorTexts.h"
#include "QTXInterface_Private.h"

class CDIB;

// Makes the Qt box the library's message box once the process has a Qt
// application, and the layer's own boxes (such as data-exchange failures) go
// through the library's routine.  Installed once.
void InstallDialogMessageBox();

void ShowErrorDlg(CQTXInterface_Private &owner, const char *message, const char *details);
void ShowErrorDlg(CQTXInterface_Private &owner, const char *leadIn, CBrondiException *e);
void ShowErrorDlg(CQTXInterface_Private &owner, const char *leadIn, CException *e);

// 1 and the three values written back on OK, 0 otherwise.
int SelectDim(unsigned *first, unsigned *second, int *autoRows);
// The chosen folder ending in "/", or start unchanged on Cancel.
CString SelectDir(const CString &start, CWnd *parent, CWnd *hostWnd);
// The chosen folder without a trailing "/", or empty on Cancel.
CString GetTargetPath95(const CString &start, CWnd *hostWnd);
// Select A Patient: 1 with the chosen studies moved into studies on Open, else 0.
int SelectStudies(CQTXInterface_Private &owner, std::vector<CPtStdy *> &studies, bool offerSend,
                  bool offerUserButtons, const std::string &openCaption, CWnd *hostWnd);
// The Text dialog: IDOK or IDCANCEL; text holds the result after IDOK.
// Exported: the test host opens it through the loaded library.
QTX_EXPORT int RunTextDialog(CString &text, const char *caption, CWnd *parent);
void ShowAboutBox(CQTXInterface_Private &owner, const CDIB *logo);
