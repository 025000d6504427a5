/*
 * Keeps one replaceable slot for each of five host dialogs and runs whatever is installed there. A
 * Set function swaps a new dialog in and hands back the old one; the matching Run function copies
 * the current dialog out and calls it, or throws when the slot is empty. The slots are shared by
 * the whole process, so a replacement affects every interface object.
 */
#include "HostDialogSeams.h"

#include "DialogSeam.h"

namespace {
// constinit makes the build fail if a slot would need run-time initialisation, which could
// otherwise wipe out a dialog installed earlier during start-up.
constinit CDialogSeam<void(CQTXInterface_Private &, CDIB *)> g_aboutBox;
constinit CDialogSeam<int(unsigned *, unsigned *, int *)> g_selectDim;
constinit CDialogSeam<CString(const CString &, CWnd *, CWnd *)> g_selectDir;
constinit CDialogSeam<CString(const CString &, CWnd *)> g_targetPath;
constinit CDialogSeam<int(CQTXInterface_Private &, std::vector<CPtStdy *> &, bool, bool, const std::string &, CWnd *)>
    g_selectStudies;
}  // namespace

// Passing an empty function clears the slot, and the next run then throws. Keep the returned
// dialog to put it back later.
AboutBoxDialog SetAboutBoxDialog(AboutBoxDialog dialog) { return g_aboutBox.Install(std::move(dialog)); }
SelectDimDialog SetSelectDimDialog(SelectDimDialog dialog) { return g_selectDim.Install(std::move(dialog)); }
SelectDirDialog SetSelectDirDialog(SelectDirDialog dialog) { return g_selectDir.Install(std::move(dialog)); }
TargetPathDialog SetTargetPathDialog(TargetPathDialog dialog) { return g_targetPath.Install(std::move(dialog)); }
SelectStudiesDialog SetSelectStudiesDialog(SelectStudiesDialog dialog)
{
    return g_selectStudies.Install(std::move(dialog));
}

void RunAboutBoxDialog(CQTXInterface_Private &owner, CDIB *logo)
{
    // Get copies the dialog under the slot's lock and releases it before the call, so a dialog may
    // stay open for long, or install another, without blocking. The copy stays valid if the slot
    // is replaced meanwhile.
    auto dialog = g_aboutBox.Get();
    if (!dialog)
        ThrowDialogMissing("RunAboutBoxDialog", "About dialog");
    dialog(owner, logo);
}

int RunSelectDimDialog(unsigned *first, unsigned *second, int *autoRows)
{
    auto dialog = g_selectDim.Get();
    if (!dialog)
        ThrowDialogMissing("RunSelectDimDialog", "Select Dimension dialog");
    return dialog(first, second, autoRows);
}

CString RunSelectDirDialog(const CString &start, CWnd *parent, CWnd *hostWnd)
{
    auto dialog = g_selectDir.Get();
    if (!dialog)
        ThrowDialogMissing("RunSelectDirDialog", "Select A Directory dialog");
    return dialog(start, parent, hostWnd);
}

CString RunTargetPathDialog(const CString &start, CWnd *hostWnd)
{
    auto dialog = g_targetPath.Get();
    if (!dialog)
        ThrowDialogMissing("RunTargetPathDialog", "Select Target Directory dialog");
    return dialog(start, hostWnd);
}

int RunSelectStudiesDialog(CQTXInterface_Private &owner, std::vector<CPtStdy *> &studies, bool offerSend,
                           bool offerUserButtons, const std::string &openCaption, CWnd *hostWnd)
{
    auto dialog = g_selectStudies.Get();
    if (!dialog)
        ThrowDialogMissing("RunSelectStudiesDialog", "Select A Patient dialog");
    return dialog(owner, studies, offerSend, offerUserButtons, openCaption, hostWnd);
}
