/*
 * Holds the installed Edit Location dialog for the whole process and runs it on request, throwing
 * when there is none.
 */
#include "LocationEditSeam.h"

#include "DialogSeam.h"

namespace {
CDialogSeam<int(CQTXInterface_Private &, CLocation &, CWnd *)> g_locationEditor;
}  // namespace

LocationEditDialog SetLocationEditDialog(LocationEditDialog dialog)
{
    return g_locationEditor.Install(std::move(dialog));
}

int RunLocationEditDialog(CQTXInterface_Private &owner, CLocation &location, CWnd *parent)
{
    // Runs a copy, so the slot is not locked while the dialog is open.
    LocationEditDialog dialog = g_locationEditor.Get();
    if (!dialog)
        ThrowDialogMissing("RunLocationEditDialog", "Edit Location dialog");
    return dialog(owner, location, parent);
}
