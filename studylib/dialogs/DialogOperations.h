// The interface's dialog operations: error display, Select Dimension, the
// folder choosers, the Text dialog and the About box.  The owner window is the
// interface's host window.
#pragma once

#include "BrondiException.h"
#include "QTXInterface_Private.h"

class CDIB;

// Makes the Qt box the library's message box (once; the layer's own boxes,
// such as data-exchange failures, go through the library's routine).
void InstallDialogMessageBox();

void ShowErrorDlg(CQTXInterface_Private &owner, const char *message, const char *details);
void ShowErrorDlg(CQTXInterface_Private &owner, const char *leadIn, CBrondiException *e);
void ShowErrorDlg(CQTXInterface_Private &owner, const char *leadIn, CException *e);
// The two texts the error display shows (before the CR LF conversion).
void ErrorTexts(const char *leadIn, CBrondiException *e, CString &message, CString &details);
void ErrorTexts(const char *leadIn, CException *e, CString &message, CString &details);

// 1 and the three values written back on OK, 0 otherwise.
int SelectDim(unsigned *first, unsigned *second, int *autoRows);
// The chosen folder ending in "/", or start unchanged on Cancel.
CString SelectDir(const CString &start, CWnd *parent, CWnd *hostWnd);
// The chosen folder without a trailing "/", or empty on Cancel.
CString GetTargetPath95(const CString &start, CWnd *hostWnd);
// The Text dialog: IDOK or IDCANCEL; text holds the result after IDOK.
int RunTextDialog(CString &text, const char *caption, CWnd *parent);
void ShowAboutBox(CQTXInterface_Private &owner, const CDIB *logo);
