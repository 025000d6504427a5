#include "LibraryDialogs.h"

#include <cstdio>
#include <mutex>

#include "DialogOperations.h"
#include "HostDialogSeams.h"
#include "SettingsEditSeams.h"
#include "SettingsEditors.h"
#include "StudyFetchSeams.h"
#include "StudyTransferDlg.h"
#include "UiThread.h"

void InstallLibraryDialogs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        InstallDialogMessageBox();
        SetErrorDialog([](CQTXInterface_Private &owner, const char *message, const char *details, CWnd *) {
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
        InstallSettingsEditorDialogs();
        SetStudyTransferDialog([](CQTXInterface_Private &owner, const std::shared_ptr<CSelector> &selector,
                                  std::vector<CMatch> &rows, const std::string &destination, bool openMode,
                                  CWnd *parent) {
            CStudyTransferDlg dialog(owner, selector, rows, destination, openMode, parent);
            const int result = static_cast<int>(dialog.DoModal());
            rows = dialog.GetItems();
            return result;
        });
    });
}
