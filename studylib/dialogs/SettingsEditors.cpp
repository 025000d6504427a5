/*
 * Hands the interface two callbacks, each of which builds an editor dialog, runs it modally and
 * returns its DoModal result.
 */
#include "SettingsEditors.h"

#include <mutex>

#include "MPTemplateEditDlg.h"
#include "SelectionProfileEditDlg.h"
#include "SettingsEditSeams.h"

void InstallSettingsEditorDialogs()
{
    static std::once_flag once;
    // A concurrent first call waits here until the callbacks are set, so no caller returns before
    // both are in place.
    std::call_once(once, [] {
        SetSelectionProfileEditDialog([](CQTXInterface_Private &owner, CSelectionProfile &profile, int level,
                                         CWnd *parent) {
            CSelectionProfileEditDlg dialog(&owner, profile, level, parent);
            const int result = static_cast<int>(dialog.DoModal());
            // The caller's profile is assigned only on IDOK, so a cancelled edit leaves it as it
            // was.
            if (result == IDOK)
                profile = dialog.m_Profile;
            return result;
        });
        SetMPTemplateEditDialog([](CQTXInterface_Private &owner, CTemplateData &templ,
                                   const CTemplatePageDataArray &pages, CString &replacedFile, CWnd *parent) {
            CMPTemplateEditDlg dialog(&owner, &templ, &pages, parent);
            const int result = static_cast<int>(dialog.DoModal());
            if (result == IDOK) {
                templ = dialog.m_Template;
                replacedFile = dialog.m_strReplacedFile;
            }
            return result;
        });
    });
}
