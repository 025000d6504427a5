// How the interface runs the dialogs a host opens through it: the About box,
// Select Dimension and the two folder choosers.  The dialog library installs
// them when the library loads; without one the library's exception says so.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "afx.h"

class CDIB;
class CQTXInterface_Private;
class CWnd;

using AboutBoxDialog = std::function<void(CQTXInterface_Private &owner, CDIB *logo)>;
// 1 with the three values written back on OK, 0 otherwise.
using SelectDimDialog = std::function<int(unsigned *first, unsigned *second, int *autoRows)>;
// The chosen folder ending in "/", or start on Cancel.
using SelectDirDialog = std::function<CString(const CString &start, CWnd *parent, CWnd *hostWnd)>;
// Select A Patient: 1 with the chosen studies moved into studies on Open, else 0.
using SelectStudiesDialog = std::function<int(CQTXInterface_Private &owner, std::vector<class CPtStdy *> &studies,
                                              bool offerSend, bool offerUserButtons, const std::string &openCaption,
                                              CWnd *hostWnd)>;
// The chosen folder without a trailing "/", or empty on Cancel.
using TargetPathDialog = std::function<CString(const CString &start, CWnd *hostWnd)>;

AboutBoxDialog SetAboutBoxDialog(AboutBoxDialog dialog);
SelectDimDialog SetSelectDimDialog(SelectDimDialog dialog);
SelectDirDialog SetSelectDirDialog(SelectDirDialog dialog);
TargetPathDialog SetTargetPathDialog(TargetPathDialog dialog);
SelectStudiesDialog SetSelectStudiesDialog(SelectStudiesDialog dialog);

void RunAboutBoxDialog(CQTXInterface_Private &owner, CDIB *logo);
int RunSelectDimDialog(unsigned *first, unsigned *second, int *autoRows);
CString RunSelectDirDialog(const CString &start, CWnd *parent, CWnd *hostWnd);
CString RunTargetPathDialog(const CString &start, CWnd *hostWnd);
int RunSelectStudiesDialog(CQTXInterface_Private &owner, std::vector<CPtStdy *> &studies, bool offerSend,
                           bool offerUserButtons, const std::string &openCaption, CWnd *hostWnd);
