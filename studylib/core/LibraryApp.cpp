#include "LibraryApp.h"

namespace {
struct BuiltInApp : CWinApp {
    BuiltInApp() : CWinApp(kLibraryAppName, false) { InitLibraryRegistry(*this); }
};
}  // namespace

void InitLibraryRegistry(CWinApp &app)
{
    app.SetRegistryKey(kLibraryRegistryKey);
    app.SetProfileName(kLibraryAppName);
}

const CWinApp &LibraryApp()
{
    const CWinApp *app = AfxGetApp();
    if (app && !app->GetRegistryKey().empty())
        return *app;
    // Never destroyed: work still running while the process exits uses it.
    static const BuiltInApp &builtIn = *new BuiltInApp;
    return builtIn;
}
