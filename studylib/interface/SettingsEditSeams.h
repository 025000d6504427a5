// How the interface runs the dialogs that edit selection profiles and
// multi-page templates, and how it shows a collected warning report.  Each
// runs modally; an editor changes the record it is given only when it ends
// with IDOK.
#pragma once

#include <functional>

#include "TemplateData.h"

class CQTXInterface_Private;
class CSelectionProfile;
class CWnd;

// The selection profile editor on profile, opening at the level position.
using SelectionProfileEditDialog =
    std::function<int(CQTXInterface_Private &owner, CSelectionProfile &profile, int level, CWnd *parent)>;
// The multi-page template editor; after IDOK the template's file name is
// where its Save wants it written and replacedFile names the user template
// file a confirmed overwrite replaces (empty when none).
using MPTemplateEditDialog = std::function<int(CQTXInterface_Private &owner, CTemplateData &templ,
                                               const CTemplatePageDataArray &pages, CString &replacedFile,
                                               CWnd *parent)>;
// The Error dialog with its message and details, owned by the host window.
using ErrorDialog = std::function<void(CQTXInterface_Private &owner, const char *message, const char *details,
                                       CWnd *parent)>;

SelectionProfileEditDialog SetSelectionProfileEditDialog(SelectionProfileEditDialog dialog);
MPTemplateEditDialog SetMPTemplateEditDialog(MPTemplateEditDialog dialog);
ErrorDialog SetErrorDialog(ErrorDialog dialog);

// Run the installed dialog; without one the library's exception says so.
int RunSelectionProfileEditDialog(CQTXInterface_Private &owner, CSelectionProfile &profile, int level, CWnd *parent);
int RunMPTemplateEditDialog(CQTXInterface_Private &owner, CTemplateData &templ, const CTemplatePageDataArray &pages,
                            CString &replacedFile, CWnd *parent);
// Without an installed Error dialog the texts go to standard error.
void RunErrorDialog(CQTXInterface_Private &owner, const char *message, const char *details, CWnd *parent);
