/*
 * Holds the process-wide Select Location dialog and passes request and answer through to it
 * unchanged.
 */
#include "LocationSelectSeam.h"

#include "BrondiException.h"
#include "DialogSeam.h"

namespace {
CDialogSeam<int(CQTXInterface_Private &, const CLocationSelectRequest &, CLocationSelectAnswer &, CWnd *)>
    g_locationSelector;
}  // namespace

LocationSelectDialog SetLocationSelectDialog(LocationSelectDialog dialog)
{
    return g_locationSelector.Install(std::move(dialog));
}

int RunLocationSelectDialog(CQTXInterface_Private &owner, const CLocationSelectRequest &request,
                            CLocationSelectAnswer &answer, CWnd *parent)
{
    // The copy keeps the dialog alive through the call even if another is installed meanwhile.
    // When it is empty the exception leaves before answer is touched.
    LocationSelectDialog dialog = g_locationSelector.Get();
    if (!dialog)
        ThrowBrondiException("RunLocationSelectDialog", __LINE__, "The Select Location dialog is not available.",
                             "Programming error");
    return dialog(owner, request, answer, parent);
}
