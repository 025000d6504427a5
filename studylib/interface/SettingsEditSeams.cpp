/*
 * Keeps three dialogs in slots shared by the whole program, so the code that needs a dialog does
 * not depend on the code that draws it. A Set function installs a callable and hands back what
 * Install returns, which lets a caller put the earlier one back; the matching Run function fetches
 * the callable and passes its arguments on. An editor must be installed before its Run function is
 * called, or the call ends in ThrowDialogMissing, while error texts still have standard error to
 * go to.
 */
#include "SettingsEditSeams.h"

#include <cstdio>

#include "DialogSeam.h"

namespace {
CDialogSeam<int(CQTXInterface_Private &, CSelectionProfile &, int, CWnd *)> g_profileEditor;
CDialogSeam<int(CQTXInterface_Private &, CTemplateData &, const CTemplatePageDataArray &, CString &, CWnd *)>
    g_templateEditor;
CDialogSeam<void(CQTXInterface_Private &, const char *, const char *, CWnd *)> g_errorDialog;
}  // namespace

SelectionProfileEditDialog SetSelectionProfileEditDialog(SelectionProfileEditDialog dialog)
{
    return g_profileEditor.Install(std::move(dialog));
}

MPTemplateEditDialog SetMPTemplateEditDialog(MPTemplateEditDialog dialog)
{
    return g_templateEditor.Install(std::move(dialog));
}

ErrorDialog SetErrorDialog(ErrorDialog dialog) { return g_errorDialog.Install(std::move(dialog)); }

int RunSelectionProfileEditDialog(CQTXInterface_Private &owner, CSelectionProfile &profile, int level, CWnd *parent)
{
    auto dialog = g_profileEditor.Get();
    if (!dialog)
        ThrowDialogMissing("RunSelectionProfileEditDialog", "Selection Profile Edit dialog");
    return dialog(owner, profile, level, parent);
}

int RunMPTemplateEditDialog(CQTXInterface_Private &owner, CTemplateData &templ, const CTemplatePageDataArray &pages,
                            CString &replacedFile, CWnd *parent)
{
    auto dialog = g_templateEditor.Get();
    if (!dialog)
        ThrowDialogMissing("RunMPTemplateEditDialog", "Multi Page Template Editor");
    // Emptied first, so that a name left from an earlier call cannot pass for a file to replace.
    replacedFile.Empty();
    return dialog(owner, templ, pages, replacedFile, parent);
}

void RunErrorDialog(CQTXInterface_Private &owner, const char *message, const char *details, CWnd *parent)
{
    auto dialog = g_errorDialog.Get();
    if (dialog) {
        // Null texts become empty ones here and below: a std::string or "%s" must not be given
        // null.
        dialog(owner, message ? message : "", details ? details : "", parent);
        return;
    }
    std::fprintf(stderr, "%s\n%s\n", message ? message : "", details ? details : "");
}
