// The dialog layer of the test host: defines qtxhost's two weak hooks.
//
// The host has no Qt application of its own; the script layer makes one on
// the host's main thread before the first line, as a host with a user
// interface has one before it calls the library.  The library finds it and
// shows its dialogs and message boxes there (it makes its own only for a host
// without one), so the process holds one Qt and one application object.
// Dialogs the library shows during Create, before it exists, are answered
// without a screen.
#include <QApplication>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "DialogCalls.h"
#include "DialogScript.h"
#include "JsonLine.h"
#include "PrinterDC.h"

namespace {
CQTXInterface_Private *g_owner = nullptr;

void MakeApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "qtxhost";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives for the process, as a host's would
}

// The line without its "--thread" word (the word after "call").
std::string WithoutThreadWord(const std::string &line)
{
    const std::size_t at = line.find("--thread");
    return at == std::string::npos ? line : line.substr(0, at) + line.substr(at + 8);
}
}  // namespace

bool QtxRunDialogCommand(const std::vector<std::string> &words, std::string *json)
{
    if (words.empty())
        return false;
    if (IsDialogCall(words)) {
        if (!g_owner)
            return false;
        RunDialogCall(*g_owner, words, *json);
        return true;
    }
    if (!IsDialogCommand(words[0]))
        return false;
    // Outside the script runner: one try, no waiting.
    std::string out;
    switch (RunDialogCommand(words, out)) {
    case ScriptStep::Done: *json = out; break;
    case ScriptStep::NotReady: *json = JsonLine().Text("error", "no dialog is up").Str(); break;
    case ScriptStep::Failed: *json = out.rfind("{", 0) == 0 ? out : JsonLine().Text("error", out).Str(); break;
    }
    return true;
}

int QtxRunDialogScript(CQTXInterface_Private &owner, const std::function<bool(std::string *)> &nextLine,
                       const std::function<std::string(const std::string &)> &runLine)
{
    g_owner = &owner;
    MakeApplication();
    // "printer FILE|cancel" answers the library's next print dialog.
    SetPrinterAnswerRoutine([](const std::string &file) {
        SetPrintDialogAnswer([file](DWORD) {
            SetPrintDialogAnswer(nullptr);
            return file;
        });
    });
    CScriptRunner runner(
        [nextLine](std::string &line) { return nextLine(&line); },  // a copy: the reader thread may outlive this call
        [&](const std::string &line, const std::vector<std::string> &words, std::string &out) {
            // Any call may come from a worker thread; its answer is a line
            // like any other, and a failed call does not end the script.
            if (words.size() >= 2 && words[0] == "call" && words[1] == "--thread") {
                const std::string direct = WithoutThreadWord(line);
                RunOnWorkerThread([&] {
                    out = runLine(direct);
                    return true;
                });
            } else {
                out = runLine(line);
            }
            return true;
        },
        [](const std::string &line) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        });
    const bool passed = runner.Run();
    g_owner = nullptr;
    if (runner.WaitTimedOut())
        return 2;
    return passed ? 0 : 1;
}
