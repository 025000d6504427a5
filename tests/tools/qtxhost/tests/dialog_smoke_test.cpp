// Smoke test on a real X server (Xvfb, xcb): the About and error dialogs open,
// show their texts and close.
#include <gtest/gtest.h>

#include <cstdlib>

#include "DialogCalls.h"
#include "DialogOperations.h"
#include "DialogScript.h"
#include "LibraryDialogs.h"
#include "UiThread.h"

// The script runs through CScriptRunner: its "call" lines go to RunDialogCall with owner, and each
// output line is gathered in all, which every check prints on failure.
TEST(DialogSmokeXcb, AboutAndErrorDialogsOpenAndClose)
{
    // Set before EnsureUiApplication, because Qt picks its platform plugin when the application
    // object is built; the final 1 replaces an inherited value.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    EnsureUiApplication();
    InstallLibraryDialogs();
    CQTXInterface_Private owner;
    // The error part goes two dialogs deep: 1012 opens Details, the next click 1 closes it, and
    // the message dialog must be seen again before the last click 1 ends the call.
    std::vector<std::string> lines = {"call ShowAboutBox",
                                      "msgbox ok",
                                      "wait-dialog \"About*\" 20",
                                      "expect 1088 text \"Distribution Build 606\"",
                                      "click 1",
                                      "call ShowErrorDlg \"Smoke\" exception CSmoke::Run \"It failed\" Test",
                                      "wait-dialog \"* Message\" 20",
                                      "click 1012",
                                      "wait-dialog \"* Message Details\" 20",
                                      "click 1",
                                      "wait-dialog \"* Message\" 20",
                                      "click 1"};
    std::string all;
    CScriptRunner runner(
        lines, [&](const std::vector<std::string> &w, std::string &out) { return RunDialogCall(owner, w, out); },
        [&](const std::string &line) { all += line + "\n"; });
    EXPECT_TRUE(runner.Run()) << all;
    EXPECT_NE(all.find("\"ok\": 1"), std::string::npos) << all;
}
