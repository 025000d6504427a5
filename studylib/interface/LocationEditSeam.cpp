#include "LocationEditSeam.h"

#include "DialogSeam.h"

namespace {
CDialogSeam<int(CQTXInterface_Private &, CLocation &, CWnd *)> g_locationEditor;
CDialogSeam<int(CQTXInterface_Private &, LocationSelectRequest &, CWnd *)> g_locationSelector;
}  // namespace

LocationEditDialog SetLocationEditDialog(LocationEditDialog dialog)
{
    return g_locationEditor.Install(std::move(dialog));
}

int RunLocationEditDialog(CQTXInterface_Private &owner, CLocation &location, CWnd *parent)
{
    LocationEditDialog dialog = g_locationEditor.Get();
    if (!dialog)
        ThrowDialogMissing("RunLocationEditDialog", "Edit Location dialog");
    return dialog(owner, location, parent);
}

LocationSelectDialog SetLocationSelectDialog(LocationSelectDialog dialog)
{
    return g_locationSelector.Install(std::move(dialog));
}

int RunLocationSelectDialog(CQTXInterface_Private &owner, LocationSelectRequest &request, CWnd *parent)
{
    LocationSelectDialog dialog = g_locationSelector.Get();
    if (!dialog)
        ThrowDialogMissing("RunLocationSelectDialog", "Select Location dialog");
    return dialog(owner, request, parent);
}
