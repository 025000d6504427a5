/*
 * Connects the study-opening code to two dialogs and to the maker of selectors through replaceable
 * callables held for the whole program. Each Run function copies the installed callable, checks it
 * and returns its result unchanged; results also come back through the run record or the rows,
 * which are passed by reference. Both dialogs must be installed before use, but a selector can be
 * made without any installation.
 */
#include "StudyFetchSeams.h"

#include "DialogSeam.h"

namespace {
CDialogSeam<int(CQTXInterface_Private &, CLocationMatchRun &)> g_matchDialog;
CDialogSeam<int(CQTXInterface_Private &, const std::shared_ptr<CSelector> &, std::vector<CMatch> &,
                const std::string &, bool, CWnd *)>
    g_transferDialog;
CDialogSeam<std::shared_ptr<CSelector>(const CLocation &)> g_selectorMaker;
}  // namespace

LocationMatchDialog SetLocationMatchDialog(LocationMatchDialog dialog) { return g_matchDialog.Install(std::move(dialog)); }

int RunLocationMatchDialog(CQTXInterface_Private &owner, CLocationMatchRun &run)
{
    LocationMatchDialog dialog = g_matchDialog.Get();
    if (!dialog)
        ThrowDialogMissing("RunLocationMatchDialog", "Select A Study dialog");
    return dialog(owner, run);
}

StudyTransferDialog SetStudyTransferDialog(StudyTransferDialog dialog)
{
    return g_transferDialog.Install(std::move(dialog));
}

int RunStudyTransferDialog(CQTXInterface_Private &owner, const std::shared_ptr<CSelector> &selector,
                           std::vector<CMatch> &rows, const std::string &destination, bool openMode, CWnd *parent)
{
    StudyTransferDialog dialog = g_transferDialog.Get();
    if (!dialog)
        ThrowDialogMissing("RunStudyTransferDialog", "Study Transfer dialog");
    return dialog(owner, selector, rows, destination, openMode, parent);
}

SelectorMaker SetSelectorMaker(SelectorMaker maker) { return g_selectorMaker.Install(std::move(maker)); }

std::shared_ptr<CSelector> MakeSelectorOfKind(const CLocation &location);

std::shared_ptr<CSelector> MakeSelector(const CLocation &location)
{
    SelectorMaker maker = g_selectorMaker.Get();
    // An empty maker is no error, unlike an empty dialog: the location then goes to
    // MakeSelectorOfKind, so installing an empty maker brings the default back.
    return maker ? maker(location) : MakeSelectorOfKind(location);
}
