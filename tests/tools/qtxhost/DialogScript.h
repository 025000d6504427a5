// The dialog-driving commands of the test host: they act on the modal dialog
// (or message box) that is up, find controls by their numeric id (the Qt
// object name) and answer one JSON line per command.
//   click ID | text ID "v" | select ID "entry" | rows ID i j ... |
//   key ID Return|Escape|Tab|Space | expect ID text|enabled|checked|count V |
//   expect dialog title|default V | msgbox ok|cancel|yes|no|abort|retry|ignore |
//   wait-dialog TITLE [SECONDS]   (TITLE may hold * wildcards)
// ID "dialog" (or 0) in key means the dialog itself.  Where controls share
// an id (the pages of a paged dialog), the visible one is meant.  select on a
// combo box acts as a user does (the selection-change notification fires);
// on a list it picks the row whose first column holds the entry.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

// Splits a line into words; "..." groups a word (\" \\ and \n inside).
std::vector<std::string> SplitScriptLine(const std::string &line);
// '*' matches any run of characters; everything else matches itself.
bool WildcardMatch(const std::string &pattern, const std::string &text);
bool IsDialogCommand(const std::string &word);

enum class ScriptStep { Done, NotReady, Failed };

// Runs one dialog command.  NotReady: no (matching) dialog is up yet, try
// again later.  The JSON line (or the error text for Failed) goes to out.
ScriptStep RunDialogCommand(const std::vector<std::string> &words, std::string &out);

// Runs script lines from the Qt event loop, one after another: a dialog
// command that is not ready is retried every 10 ms until its time-out
// (wait-dialog's SECONDS, else 10 s); every other line goes to the call
// handler, which may block in a modal dialog (the runner goes on inside it).
class CScriptRunner {
public:
    using CallHandler = std::function<bool(const std::vector<std::string> &words, std::string &out)>;
    using Output = std::function<void(const std::string &line)>;

    CScriptRunner(std::vector<std::string> lines, CallHandler call, Output output);
    // Runs until every line is done or one failed; returns whether all passed.
    bool Run();

private:
    void Step();
    void StepOnce();
    std::vector<std::string> m_lines;
    CallHandler m_call;
    Output m_output;
    std::size_t m_next = 0;
    int m_waitedMs = 0;
    bool m_failed = false;
    bool m_finished = false;
    int m_callDepth = 0;
    bool m_stepping = false;
};
