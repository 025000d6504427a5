/*
 * Carries out one line of words as a call to a dialog of the library and answers with one JSON
 * line. RunDialogCall takes out a --thread word and hands the rest to Call, either directly or on
 * a second thread while the calling thread keeps handling Qt events. Call chooses the dialog by
 * the second word and leaves the location dialogs and raised exceptions to helpers. A true return
 * comes with a result in out, a false one with an "error" entry. IsDialogCall only looks at the
 * words and runs nothing.
 */
#include "DialogCalls.h"

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "DIB.h"
#include "DialogOperations.h"
#include "JsonLine.h"
#include "QTXInterface_Private.h"

namespace {
// Always returns false, so that a caller can set the answer and leave with one return statement.
bool Error(std::string &out, const std::string &why)
{
    out = JsonLine().Text("error", why).Str();
    return false;
}

bool IsThreadCall(const std::vector<std::string> &w) { return w.size() >= 2 && w[0] == "call" && w[1] == "--thread"; }

// Raises the exception the words describe through the library's own throw
// and context levels, and shows what was caught.
bool ShowRaisedError(CQTXInterface_Private &owner, const std::vector<std::string> &w, std::string &out)
{
    // w: call ShowErrorDlg LEAD exception FUNC MESSAGE CATEGORY [context FUNC MESSAGE CATEGORY]...
    if (w.size() < 7 || (w.size() - 4) % 4 != 3)
        return Error(out, "ShowErrorDlg LEAD exception FUNC MESSAGE CATEGORY [context FUNC MESSAGE CATEGORY]...");
    // Seven words describe the exception itself and each context level adds four. With 11 words,
    // (11 - 4) % 4 is 3, so the check above passes, and (11 - 7) / 4 gives one level, whose words
    // start at index 7.
    size_t contexts = (w.size() - 7) / 4;
    CBrondiException *caught = nullptr;
    try {
        // The inner handler adds the context levels and throws the same object on, as nested
        // library functions would; the outer one only keeps the pointer.
        try {
            ThrowBrondiException(w[4].c_str(), 1, w[5].c_str(), w[6].c_str());
        } catch (CBrondiException *e) {
            for (size_t i = 0; i < contexts; ++i) {
                size_t at = 7 + 4 * i;
                // A group that does not begin with "context" ends the adding, and the exception
                // goes on with the levels it has.
                if (w[at] != "context")
                    throw;
                e->AddContext(w[at + 1].c_str(), w[at + 2].c_str(), w[at + 3].c_str());
            }
            throw;
        }
    } catch (CBrondiException *e) {
        caught = e;
    }
    owner.ShowErrorDlg(w[2].c_str(), caught);
    out = JsonLine()
              .Text("result", "shown")
              .Text("message", caught->GetMessageText().GetString())
              .Text("context", caught->GetContextText().GetString())
              .Str();
    // Nothing else releases the caught exception. This has to come last, as both the dialog and
    // the answer read from it.
    caught->Delete();
    return true;
}

// The location list's dialogs:
//   call NewLocation | call EditLocation INDEX | call LocationIndexFromName NAME
//   call ChooseReadLocation OFFER-OPEN [NAME]  {"result","open","name"}
//   call ChooseWriteLocation [NAME...]         {"result","names"}
bool LocationCall(CQTXInterface_Private &owner, const std::vector<std::string> &w, std::string &out)
{
    const std::string &op = w[1];
    try {
        if (op == "NewLocation") {
            owner.NewLocation();
            out = JsonLine().Text("result", "done").Str();
        } else if (op == "EditLocation" && w.size() == 3) {
            owner.EditLocation(std::atoi(w[2].c_str()));
            out = JsonLine().Text("result", "done").Str();
        } else if (op == "LocationIndexFromName" && w.size() == 3) {
            out = JsonLine().Number("result", owner.LocationIndexFromName(w[2])).Str();
        } else if (op == "ChooseReadLocation" && w.size() >= 3) {
            // The list goes in with the given NAME, if there is one, and is read back after the
            // call, when it may be empty.
            std::vector<std::string> names;
            if (w.size() > 3)
                names.push_back(w[3]);
            bool open = false;
            // Any word other than 0 offers Open.
            int result = owner.ChooseLocation(w[2] != "0", true, &open, &names);
            out = JsonLine()
                      .Number("result", result)
                      .Number("open", open ? 1 : 0)
                      .Text("name", names.empty() ? "" : names.front())
                      .Str();
        } else if (op == "ChooseWriteLocation") {
            std::vector<std::string> names(w.begin() + 2, w.end());
            int result = owner.ChooseLocation(false, false, nullptr, &names);
            out = JsonLine().Number("result", result).Texts("names", names).Str();
        } else {
            // Also reached by a known name with the wrong number of words, such as EditLocation
            // without its index.
            return Error(out, "usage: " + op);
        }
    } catch (CBrondiException *e) {
        // The text is copied before Delete, because the exception object is gone afterwards.
        std::string message = e->GetMessageText().GetString();
        e->Delete();
        return Error(out, message);
    }
    return true;
}

bool Call(CQTXInterface_Private &owner, const std::vector<std::string> &w, std::string &out)
{
    if (w.size() >= 2 && w[0] == "dialog" && w[1] == "Text") {
        // A variable of its own, since the answer shows the text as it stands after the dialog.
        CString text = w.size() > 2 ? w[2].c_str() : "";
        int result = RunTextDialog(text, w.size() > 3 ? w[3].c_str() : "", nullptr);
        out = JsonLine().Number("result", result).Text("text", text.GetString()).Str();
        return true;
    }
    if (w.size() < 2 || w[0] != "call")
        return Error(out, "unknown line");
    const std::string &op = w[1];
    if (op == "SelectDim") {
        if (w.size() != 5)
            return Error(out, "SelectDim A B F");
        // The three numbers are passed by address and printed as the call leaves them. Words that
        // are not numbers count as 0.
        unsigned first = static_cast<unsigned>(std::strtoul(w[2].c_str(), nullptr, 10));
        unsigned second = static_cast<unsigned>(std::strtoul(w[3].c_str(), nullptr, 10));
        int autoRows = std::atoi(w[4].c_str());
        int result = owner.SelectDim(&first, &second, &autoRows);
        out = JsonLine().Number("result", result).Number("first", first).Number("second", second).Number("auto", autoRows).Str();
        return true;
    }
    if (op == "ShowErrorDlg") {
        // The word "exception" in the place of the message selects the other form, so the plain
        // form cannot show that word as its message.
        if (w.size() >= 4 && w[3] == "exception")
            return ShowRaisedError(owner, w, out);
        owner.ShowErrorDlg(w.size() > 2 ? w[2].c_str() : "", w.size() > 3 ? w[3].c_str() : "");
        out = JsonLine().Text("result", "shown").Str();
        return true;
    }
    if (op == "EditSelectionProfile") {
        // NAME: a listed profile, or "" for an empty one.
        if (w.size() != 4)
            return Error(out, "EditSelectionProfile NAME LEVEL");
        std::string saved;
        const int result = owner.EditSelectionProfileNamed(w[2], std::atoi(w[3].c_str()), &saved, nullptr);
        if (result < 0)
            return Error(out, "no selection profile " + w[2]);
        out = JsonLine().Number("result", result).Text("saved", saved).Str();
        return true;
    }
    if (op == "EditMPTemplate") {
        // NAME: a listed template; without one (or unknown) the default template.
        // The host hands the library its own record: no copy is made here, and
        // no checked index either, whose exception class would come from the
        // host's copy of the class library (the index is the library's own).
        const int index = w.size() > 2 ? owner.TemplateIndexFromName(w[2].c_str()) : -1;
        CTemplateData &start = index >= 0 ? owner.m_templates.GetData()[index] : owner.m_defaultTemplate;
        // Copied before the dialog runs, because start refers to the library's own record and the
        // edit may change its name. The answer thus names the template the edit began with.
        const std::string name = start.m_strName.str();
        const int result = owner.EditMPTemplate(start);
        out = JsonLine().Number("result", result).Text("template", name).Str();
        return true;
    }
    if (op == "SelectStudies") {
        // SEND USERBUTTONS "CAPTION": the two flags as 0 or 1.
        if (w.size() != 5)
            return Error(out, "SelectStudies SEND USERBUTTONS CAPTION");
        CStudyList studies;
        // Stays -1 in the answer if the call does not set it.
        int status = -1;
        // Only the word 1 sets a flag; anything else counts as 0.
        const int result = owner.SelectStudies(&studies, &status, w[2] == "1", w[3] == "1", w[4]);
        std::vector<std::string> savers;
        for (CPtStdy *study : studies) {
            // A null entry or a missing name becomes an empty string, so savers has one entry per
            // study in the same order.
            savers.push_back(study && study->GetSaverName() ? study->GetSaverName() : "");
            delete study;  // the host owns what it was handed
        }
        out = JsonLine().Number("result", result).Number("status", status).Texts("savers", savers).Str();
        return true;
    }
    if (op == "OpenLocation") {
        // ALLOW-OPEN: 1 offers Open, 0 only Transfer and Send.
        if (w.size() != 3)
            return Error(out, "OpenLocation ALLOW-OPEN");
        CStringArray files;
        bool mayDelete = false;
        owner.OpenLocation(std::atoi(w[2].c_str()) != 0, &files, &mayDelete);
        // No checked index here: its exception class would be the host's
        // own copy beside the library's.
        std::vector<std::string> names;
        const CString *file = files.GetData();
        for (INT_PTR i = 0; i < files.GetSize(); ++i)
            names.push_back(file[i].str());
        // The result is the number of files handed over, not a value returned by the call: two
        // files give 2, none gives 0.
        out = JsonLine()
                  .Number("result", static_cast<long long>(names.size()))
                  .Texts("files", names)
                  .Number("may_delete", mayDelete ? 1 : 0)
                  .Str();
        return true;
    }
    if (op == "ShowAboutBox") {
        // Without a path the box gets an empty bitmap; a path that cannot be loaded is an error
        // and no box is shown.
        CDIB logo;
        if (w.size() > 2 && !logo.Load(w[2]))
            return Error(out, "not a bitmap: " + w[2]);
        owner.ShowAboutBox(&logo);
        out = JsonLine().Text("result", "shown").Str();
        return true;
    }
    if (op == "NewLocation" || op == "EditLocation" || op == "LocationIndexFromName" || op == "ChooseReadLocation" ||
        op == "ChooseWriteLocation")
        return LocationCall(owner, w, out);
    return Error(out, "unknown call " + op);
}
}  // namespace

bool IsDialogCall(const std::vector<std::string> &words)
{
    if (words.size() >= 2 && words[0] == "dialog")
        return words[1] == "Text";
    // With --thread the name of the call moves from index 1 to 2. The length test below then also
    // rejects a bare "call --thread".
    const size_t op = IsThreadCall(words) ? 2 : 1;
    if (words.size() <= op || words[0] != "call")
        return false;
    return words[op] == "SelectDim" || words[op] == "ShowErrorDlg" || words[op] == "ShowAboutBox" ||
           words[op] == "EditSelectionProfile" || words[op] == "EditMPTemplate" || words[op] == "SelectStudies" ||
           words[op] == "OpenLocation";
}

// Runs work on a second thread and returns its result once it has finished. The calling thread
// does not simply wait in join: work that needs this thread to handle events would then never end.
bool RunOnWorkerThread(const std::function<bool()> &work)
{
    // Atomic, as both threads use it while the worker runs. The plain ok needs no such care,
    // because it is read only after the join.
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread worker([&] {
        ok = work();
        done = true;
    });
    while (!done) {
        // Handles events for about 10 ms, then looks at done again, so the end of the work is
        // noticed with at most a short delay.
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    worker.join();
    return ok;
}

bool RunDialogCall(CQTXInterface_Private &owner, const std::vector<std::string> &words, std::string &out)
{
    if (IsThreadCall(words)) {
        std::vector<std::string> rest = words;
        // Takes out the --thread word, so Call sees the same words either way: "call --thread
        // OpenLocation 1" becomes "call OpenLocation 1".
        rest.erase(rest.begin() + 1);
        // Capturing by reference is fine because RunOnWorkerThread joins the thread before it
        // returns, while rest and out still exist.
        return RunOnWorkerThread([&] { return Call(owner, rest, out); });
    }
    return Call(owner, words, out);
}
