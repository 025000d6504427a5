#include "QTXApp.h"

#include "LibraryApp.h"
#include "ModulePath.h"
#include "QTXInterface_Private.h"
#include "win_messages.h"

namespace {

void ReplaceAll(std::string &text, const std::string &from, const std::string &to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

CQTXApp::CQTXApp() : CWinApp(kLibraryAppName) {}

std::string CQTXApp::PlainHelpPath(std::string path)
{
    for (const char *variant : {"QTXInterfaceDemoD", "QTXInterfaceDemo", "QTXInterfaceD"})
        ReplaceAll(path, variant, "QTXInterface");
    return path;
}

BOOL CQTXApp::InitInstance()
{
    std::string help = TheModulePath().GetFileName();
    const std::size_t dot = help.rfind('.');
    const std::size_t slash = help.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        help.erase(dot);
    m_helpFilePath = PlainHelpPath(help + ".chm");
    // Sockets need no start-up here.
    InitLibraryRegistry(*this);
    return TRUE;
}

// The dialog library's installer: linked into the shared library, absent
// from test programs that link the interface alone (their dialogs stay the
// seams' stand-ins).
void InstallLibraryDialogs() __attribute__((weak));

// Messages the library registers at load; only the first is read (by the
// host, through the exported number).
namespace {
unsigned int g_addLogMessage = 0;
unsigned int g_statusMessage = 0;
unsigned int g_connectionStatusMessage = 0;

bool LoadLibraryState()
{
    TheQTXApp();
    CQTXInterface_Private::UWM_CLOSEIFOPEN = win::RegisterWindowMessage("UWM_BRONDICLOSEIFOPEN");
    g_addLogMessage = win::RegisterWindowMessage("UWM_BRONDIADDLOG");
    g_statusMessage = win::RegisterWindowMessage("UWM_BRONDISTATUS");
    g_connectionStatusMessage = win::RegisterWindowMessage("UWM_BRONDICONNECTIONSTATUS");
    if (InstallLibraryDialogs)
        InstallLibraryDialogs();
    return TheQTXApp().InitInstance() != FALSE;
}

[[maybe_unused]] const bool g_loaded = LoadLibraryState();
}  // namespace

CQTXApp &TheQTXApp()
{
    static CQTXApp app;
    return app;
}
