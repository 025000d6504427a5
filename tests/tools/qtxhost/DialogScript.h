// The dialog-driving commands of the test host: they act on the modal dialog
// (or message box) that is up, find controls by their numeric id (the Qt
// object name) and answer one JSON line per command.
//   click ID | text ID "v" | select ID "entry" | rows ID i j ... |
//   key ID Return|Escape|Tab|Space|Up|Down|Home|End |
//   expect ID text|enabled|focused|checked|count V  (a scroll bar's text is its
//        position; focused is 1 for the dialog's focus control) |
//   expect dialog title|default V |
//   wait ID text|enabled|checked|count V [SECONDS]  (silent once the control
//        shows V; on time-out (10 s unless given) the failure is printed and
//        the host ends with exit code 2) | msgbox ok|cancel|yes|no|abort|retry|ignore |
//   wait-dialog TITLE [SECONDS]   (TITLE may hold * wildcards) |
//   rows-where ID "COLUMN" TEXT...  (selects the rows of a list whose column
//        titled COLUMN reads one of the texts; waits like wait until each
//        text is in a row) |
//   dump ID   {"id": ID, "rows": [[column texts], ...], "selected": [positions]}
//             for a list control, list box or combo box
//   printer FILE|cancel   (the answer to the next print dialog: print to
//                          the PDF file FILE, or cancel; needs no dialog up)
// ID "dialog" (or 0) in key means the dialog itself.  Where controls share
// an id (the pages of a paged dialog), the visible one is meant.  select on a
// combo box acts as a user does (the selection-change notification fires);
// on a list it picks the row whose first column holds the entry.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

class QWidget;

// Splits a line into words; "..." groups a word (\" \\ and \n inside).
std::vector<std::string> SplitScriptLine(const std::string &line);
// '*' matches any run of characters; everything else matches itself.
bool WildcardMatch(const std::string &pattern, const std::string &text);
bool IsDialogCommand(const std::string &word);
// What "printer" does: receives the file, or "" for cancel.
void SetPrinterAnswerRoutine(std::function<void(const std::string &file)> routine);

enum class ScriptStep { Done, NotReady, Failed };

// Runs one dialog command.  NotReady: no (matching) dialog is up yet, try
// again later.  The JSON line (or the error text for Failed) goes to out.
ScriptStep RunDialogCommand(const std::vector<std::string> &words, std::string &out);

// Runs script lines from the Qt event loop, one after another: a dialog
// command that is not ready is retried every 10 ms until its time-out
// (wait-dialog's SECONDS, else 10 s); every other line goes to the call
// handler, which may block in a modal dialog (the runner goes on inside it).
// A line that waits for a call still in its dialog, or the end of the script
// while one is, fails after 10 s; a failure closes the dialogs still up and
// ends the script.
class CScriptRunner {
public:
    using CallHandler = std::function<bool(const std::vector<std::string> &words, std::string &out)>;
    // The same with the line as written (for a handler that splits it itself).
    using LineCallHandler =
        std::function<bool(const std::string &line, const std::vector<std::string> &words, std::string &out)>;
    // The next line of the script; false at its end.  It may wait for input:
    // the runner calls it on a reader thread of its own, so a host reading its
    // standard input never blocks the event loop a queued click still needs.
    using LineSource = std::function<bool(std::string &line)>;
    using Output = std::function<void(const std::string &line)>;

    CScriptRunner(std::vector<std::string> lines, CallHandler call, Output output);
    CScriptRunner(LineSource source, LineCallHandler call, Output output);
    ~CScriptRunner();
    // Runs until every line is done or one failed; returns whether all passed.
    bool Run();
    // Whether the script ended because a wait timed out.
    bool WaitTimedOut() const { return m_bWaitTimedOut; }

private:
    bool m_bWaitTimedOut = false;
    void Step();
    void StepOnce();
    // Runs a call line outside the step (m_callDepth already counts it).
    void StartCall(std::string line, std::vector<std::string> words);
    enum class LineState { Ready, Pending, End };
    // Whether line m_next exists, has yet to arrive from the source, or never will.
    LineState HaveLine();
    void StartReader();
    std::vector<std::string> m_lines;
    LineSource m_source;
    // Lines the reader thread has read and the event loop not yet taken.
    struct ReaderQueue;
    std::shared_ptr<ReaderQueue> m_reader;
    std::thread m_readerThread;
    LineCallHandler m_call;
    Output m_output;
    std::size_t m_next = 0;
    int m_waitedMs = 0;
    bool m_failed = false;
    bool m_finished = false;
    int m_callDepth = 0;
    bool m_stepping = false;
};
