#include "LocationEditSeam.h"

#include <mutex>

#include "BrondiException.h"

namespace {
std::mutex g_mutex;
LocationEditDialog &Installed()
{
    static LocationEditDialog dialog;
    return dialog;
}
}  // namespace

LocationEditDialog SetLocationEditDialog(LocationEditDialog dialog)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    LocationEditDialog old = std::move(Installed());
    Installed() = std::move(dialog);
    return old;
}

int RunLocationEditDialog(CQTXInterface_Private &owner, CLocation &location, CWnd *parent)
{
    LocationEditDialog dialog;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        dialog = Installed();
    }
    if (!dialog)
        ThrowBrondiException("RunLocationEditDialog", __LINE__, "The Edit Location dialog is not available.",
                             "Programming error");
    return dialog(owner, location, parent);
}
