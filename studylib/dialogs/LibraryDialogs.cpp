/*
 * Connects the library's dialog hooks to the dialogs that serve them. Each Set function receives
 * either a plain function or a lambda that fits the hook's arguments to a dialog; the location
 * lambdas build the dialog on the stack, run it modally, copy its answer out and return its
 * result.
 */
#include "LibraryDialogs.h"

#include <cstdio>
#include <mutex>

#include "DialogOperations.h"
#include "HostDialogSeams.h"
#include "LocationEditDlg.h"
#include "LocationEditSeam.h"
#include "LocationMatchDlg.h"
#include "LocationSelectSeam.h"
#include "LocationSelectDlg.h"
#include "SettingsEditSeams.h"
#include "SettingsEditors.h"
#include "StudyFetchSeams.h"
#include "StudyTransferDlg.h"
#include "UiThread.h"

void InstallLibraryDialogs()
{
    // Later calls do nothing, so a hook that is replaced after the first call stays replaced.
    static std::once_flag once;
    std::call_once(once, [] {
        InstallDialogMessageBox();
        SetErrorDialog([](CQTXInterface_Private &owner, const char *message, const char *details, CWnd *) {
            // Without a UI application no window can be shown, so the error goes to stderr and is
            // not lost.
            if (!HasUiApplication()) {
                std::fprintf(stderr, "%s\n%s\n", message, details);
                return;
            }
            ShowErrorDlg(owner, message, details);
        });
        SetAboutBoxDialog([](CQTXInterface_Private &owner, CDIB *logo) { ShowAboutBox(owner, logo); });
        SetSelectDimDialog(SelectDim);
        SetSelectDirDialog(SelectDir);
        SetTargetPathDialog(GetTargetPath95);
        SetSelectStudiesDialog(SelectStudies);
        InstallSettingsEditorDialogs();
        SetLocationEditDialog([](CQTXInterface_Private &owner, CLocation &location, CWnd *parent) {
            CLocationEditDlg dialog(&owner, location, parent);
            const int result = static_cast<int>(dialog.DoModal());
            // The dialog's location is copied back only after OK, so the caller's object is not
            // overwritten on Cancel.
            if (result == IDOK)
                location = dialog.m_Location;
            return result;
        });
        SetLocationSelectDialog([](CQTXInterface_Private &owner, const CLocationSelectRequest &request,
                                   CLocationSelectAnswer &answer, CWnd *parent) {
            CLocationSelectDlg dialog(&owner, request.preselection, request.multiSelect, request.offerOpen,
                                      request.showReadOnly, request.showWriteOnly, parent);
            const int result = static_cast<int>(dialog.DoModal());
            // On any other result the answer stays as the caller passed it, so the result has to
            // be checked before the names are used.
            if (result == IDOK) {
                answer.chosen = dialog.m_Names;
                answer.openPressed = dialog.m_bOpened;
            }
            return result;
        });
        SetLocationMatchDialog(RunLocationMatchDlg);
        SetMultiStudyStep(ArrangeMultiStudies);
        SetStudyTransferDialog([](CQTXInterface_Private &owner, const std::shared_ptr<CSelector> &selector,
                                  std::vector<CMatch> &rows, const std::string &destination, bool openMode,
                                  CWnd *parent) {
            return RunStudyTransferDlg(owner, selector, rows, destination, openMode, parent);
        });
    });
}
