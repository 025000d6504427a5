// qtxhost --settings DIR [--script FILE] [--xcb]
// A stand-in host of libQTXInterface.so: builds the facade, calls Create and
// prints {"op":"Create","result":R}; then runs one command a line (from FILE,
// else standard input):
//   call <Operation> <args...>   -> {"op":..,"result":..,"out":[..]} or
//                                   {"op":..,"error":{"message":..,"context":..,"category":..}}
// Arguments are words or double-quoted texts (\" and \\ inside them); a
// study argument is a saver file.  Other
// commands (the dialog commands) go to the dialog script hook when one is linked.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "BrondiException.h"
#include "HostMessageWindow.h"
#include "JsonLine.h"
#include "QTXInterface.h"
#include "StudySaver.h"

// The dialog layer's script commands (click, text, select, rows, key, expect,
// msgbox, wait-dialog).  A dialog script library defines this function; the
// weak declaration lets the host run without it.  It returns false when it
// does not know the command; *json is the line to print.
extern "C++" bool QtxRunDialogCommand(const std::vector<std::string> &words, std::string *json)
    __attribute__((weak));
// With it comes the script runner: it takes the lines from nextLine inside
// Qt's event loop, so that dialog commands act while a call waits in its
// modal dialog, hands every other line to runLine and prints the answers; it
// returns the exit status.
extern "C++" int QtxRunDialogScript(CQTXInterface_Private &owner, const std::function<bool(std::string *)> &nextLine,
                                    const std::function<std::string(const std::string &)> &runLine)
    __attribute__((weak));

namespace {

std::string Quote(const std::string &text) { return JsonLine::Quote(text); }

// Splits a command line into words; double quotes group, \" and \\ inside them.
bool SplitWords(const std::string &line, std::vector<std::string> *words, std::string *problem)
{
    // One index walks the line and each pass takes one word. The line  call X "a b"c  gives call,
    // X, a b and c: a closing quote ends its word at once, even with no blank behind it.
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        // Blanks at the end of the line lead here. Without this exit the code below would push one
        // more, empty word.
        if (i >= line.size())
            break;
        std::string word;
        // A quote groups only at the start of a word. Inside an unquoted word it is an ordinary
        // character, so a"b stays one word with its quote.
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                // A backslash is dropped only before a quote or another backslash; before anything
                // else it stays, so "e:\dir" keeps its one backslash. As the last character of the
                // line it is also kept, and the text then counts as unterminated.
                if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
                    word += line[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    word += c;
                }
            }
            // Words found before the open quote are already in *words at this point, so a caller
            // must not use the list after a false return.
            if (!closed) {
                *problem = "unterminated quoted text";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                word += line[i++];
        }
        // Pushed even when empty: "" between blanks is how a script passes an empty argument.
        words->push_back(word);
    }
    return true;
}

// What an operation hands to RunCall, which pastes these pieces into the answer without escaping
// them, so texts must go through Quote before they are stored here. A default object is the answer
// of an operation that returns nothing: "result" is null and "out" is an empty list.
struct CallResult {
    std::string result = "null";  // JSON value
    std::vector<std::string> out;  // JSON values, in argument order
    // Only the key is plain text here and gets quoted by RunCall; the value must be finished JSON.
    // The pairs follow "out" at the top level of the answer, in this order.
    std::vector<std::pair<std::string, std::string>> named;  // further keys and their JSON values
};

// The facade the host made (the choices of locations and OpenLocation go
// through it).
CQTXInterface *g_facade = nullptr;

// Makes one JSON list of plain texts: a and b give ["a", "b"], no texts give [].
std::string QuoteList(const std::vector<std::string> &texts)
{
    std::string list;
    for (std::size_t i = 0; i < texts.size(); ++i)
        list += (i ? ", " : "") + Quote(texts[i]);
    return "[" + list + "]";
}

using Args = std::vector<std::string>;
using Operation = std::function<CallResult(CQTXInterface_Private &, const Args &)>;

// Reads the argument at a zero-based index as a whole number. Each failure is thrown as a standard
// exception, which RunCall turns into an error answer, so the operations need no checks of their
// own. The message counts from 1: index 0 reports "missing argument 1".
int IntArg(const Args &args, std::size_t index)
{
    if (index >= args.size())
        throw std::invalid_argument("missing argument " + std::to_string(index + 1));
    std::size_t used = 0;
    // std::stoi stops at the first character that is no digit, so 12x would pass as 12; used is
    // then 2 against a length of 3 and the word is refused. Words without digits, or beyond the
    // range of int, make stoi itself throw.
    const int value = std::stoi(args[index], &used);
    if (used != args[index].size())
        throw std::invalid_argument("not a number: " + args[index]);
    return value;
}

// Returns a reference into args, valid as long as args is. Once it has returned for an index, the
// operations below read a[index] directly, because the range is then known to be good.
const std::string &TextArg(const Args &args, std::size_t index)
{
    if (index >= args.size())
        throw std::invalid_argument("missing argument " + std::to_string(index + 1));
    return args[index];
}

// The common answer of operations that return an index, a count or a status: the number becomes
// "result" and "out" stays empty unless the caller fills it.
CallResult Number(long long value)
{
    CallResult r;
    r.result = std::to_string(value);
    return r;
}

// The table of operations a script can call, built on first use. C++ makes that first use
// thread-proof, which matters because the dialog script can run a line on a worker thread. The
// lambdas capture nothing and get the private object with each call; the choices of locations and
// OpenLocation use g_facade, which main sets before any line runs.
const std::map<std::string, Operation> &Operations()
{
    static const std::map<std::string, Operation> ops = {
        {"GetProductString",
         [](CQTXInterface_Private &p, const Args &) {
             // Texts that come back through pointers go to "out", in the order of the parameters;
             // "result" stays null.
             CString name, line;
             p.GetProductString(&name, &line);
             CallResult r;
             r.out = {Quote(name.str()), Quote(line.str())};
             return r;
         }},
        {"ReadPrefs", [](CQTXInterface_Private &p, const Args &) { p.ReadPrefs(); return CallResult{}; }},
        {"WritePrefs", [](CQTXInterface_Private &p, const Args &) { p.WritePrefs(); return CallResult{}; }},
        {"SetTmpDir",
         [](CQTXInterface_Private &p, const Args &a) {
             CallResult r;
             // A bare JSON true or false, without quotes.
             r.result = p.SetTmpDir(TextArg(a, 0).c_str()) ? "true" : "false";
             return r;
         }},
        {"GetTmpDir",
         [](CQTXInterface_Private &p, const Args &) {
             CallResult r;
             r.result = Quote(p.GetTmpDir().str());
             return r;
         }},
        {"GetRegStateProgramName",
         [](CQTXInterface_Private &p, const Args &) {
             CallResult r;
             r.result = Quote(p.GetRegStateProgramName());
             return r;
         }},
        {"SetRegStateProgramName",
         [](CQTXInterface_Private &p, const Args &a) {
             p.SetRegStateProgramName(TextArg(a, 0));
             return CallResult{};
         }},
        {"LocationIndexFromName",
         [](CQTXInterface_Private &p, const Args &a) { return Number(p.LocationIndexFromName(TextArg(a, 0))); }},
        {"SelectionProfileIndexFromName",
         [](CQTXInterface_Private &p, const Args &a) {
             return Number(p.SelectionProfileIndexFromName(TextArg(a, 0)));
         }},
        {"TemplateIndexFromName",
         [](CQTXInterface_Private &p, const Args &a) { return Number(p.TemplateIndexFromName(TextArg(a, 0).c_str())); }},
        {"TemplateIndexFromCleanName",
         [](CQTXInterface_Private &p, const Args &a) {
             return Number(p.TemplateIndexFromCleanName(TextArg(a, 0).c_str()));
         }},
        {"TemplatePageIndexFromName",
         [](CQTXInterface_Private &p, const Args &a) {
             return Number(p.TemplatePageIndexFromName(TextArg(a, 0).c_str()));
         }},
        {"ContrastPredefIndexFromName",
         [](CQTXInterface_Private &p, const Args &a) {
             return Number(p.ContrastPredefIndexFromName(TextArg(a, 0).c_str()));
         }},
        {"UserDefButtonIndexFromName",
         [](CQTXInterface_Private &p, const Args &a) {
             return Number(p.UserDefButtonIndexFromName(TextArg(a, 0).c_str()));
         }},
        {"SetCurReadLocation",
         [](CQTXInterface_Private &p, const Args &a) {
             // The argument is converted before the setter is entered, so a bad word throws and
             // leaves the current location as it was.
             p.SetCurReadLocation(IntArg(a, 0));
             return CallResult{};
         }},
        {"SetCurSendLocations",
         [](CQTXInterface_Private &p, const Args &a) {
             // All words are converted before the setter runs: one bad index refuses the whole
             // list instead of setting part of it. Without arguments an empty list is passed on.
             std::vector<int> indexes;
             for (std::size_t i = 0; i < a.size(); ++i)
                 indexes.push_back(IntArg(a, i));
             p.SetCurSendLocations(indexes);
             return CallResult{};
         }},
        {"CreateUserDefButton",
         [](CQTXInterface_Private &p, const Args &a) {
             // Enumerated values by name, as the button files spell them.
             const std::string &name = TextArg(a, 2);
             // Checked before the button is made, and case counts. The choice below relies on it,
             // as it takes whatever is not Dicom for Saver.
             if (name != "Dicom" && name != "Saver")
                 throw std::invalid_argument("unknown parameter type " + name);
             const CUserDefButtonData::CParamType type(name == "Dicom" ? PTYPE_DICOM : PTYPE_SAVER);
             p.CreateUserDefButton(TextArg(a, 0).c_str(), TextArg(a, 1).c_str(), type);
             return CallResult{};
         }},
        {"RunUserDefProgStudies",
         [](CQTXInterface_Private &p, const Args &a) {
             // The button is found by its name. A negative index must stop here, because it is
             // cast to an unsigned subscript further down, where -1 would become a huge number.
             const int index = p.UserDefButtonIndexFromName(TextArg(a, 0).c_str());
             if (index < 0)
                 throw std::invalid_argument("no user button " + a[0]);
             // Each file is opened as the study directory opens a saver file.
             std::vector<std::unique_ptr<CStudySaver>> savers;
             // Declared after savers and therefore destroyed before it: the list goes while the
             // objects that opened its studies still exist.
             CStudyList studies;
             for (std::size_t i = 1; i < a.size(); ++i) {
                 auto saver = std::make_unique<CStudySaver>();
                 // For /data/s1/a.sav the folder passed on is /data/s1/, with the closing slash
                 // that parent_path leaves out.
                 const std::string folder = std::filesystem::path(a[i]).parent_path().string() + "/";
                 // One file that does not open ends the whole operation before the program is
                 // started; the savers opened so far are freed as the exception leaves.
                 if (!saver->MakeStudy(a[i].c_str(), folder.c_str()))
                     throw std::invalid_argument("cannot open study " + a[i]);
                 // The study must be taken before the move below, which leaves saver empty. The
                 // move hands over only the pointer, so the CStudySaver itself stays at its
                 // address.
                 studies.Add(saver->GetStudy());
                 savers.push_back(std::move(saver));
             }
             return Number(p.RunUserDefProgStudies(p.m_userDefButtons[static_cast<std::size_t>(index)], studies));
         }},
        {"DeleteDocument",
         [](CQTXInterface_Private &p, const Args &a) { return Number(p.DeleteDocument(TextArg(a, 0).c_str())); }},
        {"MoveDocument",
         [](CQTXInterface_Private &p, const Args &a) {
             return Number(p.MoveDocument(TextArg(a, 0).c_str(), TextArg(a, 1).c_str()));
         }},
        {"ArchiveDocument",
         [](CQTXInterface_Private &p, const Args &a) { return Number(p.ArchiveDocument(TextArg(a, 0).c_str())); }},
        {"SendToLocationQueue",
         [](CQTXInterface_Private &p, const Args &a) {
             CString error;
             // Both arguments are checked by TextArg here, before they are read as a[0] and a[1].
             // "out" repeats them unchanged and ends with the error text, which is empty if the
             // call set none.
             CallResult r = Number(p.SendToLocationQueue(TextArg(a, 0), TextArg(a, 1), &error));
             r.out = {Quote(a[0]), Quote(a[1]), Quote(error.str())};
             return r;
         }},
        {"fnQTXInterface", [](CQTXInterface_Private &, const Args &) { return Number(fnQTXInterface()); }},
        // ChooseReadLocation OFFER-OPEN(0|1) [NAME] -> "open", "name"
        {"ChooseReadLocation",
         [](CQTXInterface_Private &, const Args &a) {
             // Both variables have a value before the call, so the answer is well defined even
             // when the dialog sets neither. The optional second word goes in as the name, and the
             // same variable is read back afterwards.
             bool open = false;
             std::string name = a.size() > 1 ? a[1] : "";
             CallResult r = Number(g_facade->ChooseReadLocation(IntArg(a, 0) != 0, &open, &name));
             r.named = {{"open", open ? "true" : "false"}, {"name", Quote(name)}};
             return r;
         }},
        // ChooseWriteLocation [NAME...] -> "names"
        {"ChooseWriteLocation",
         [](CQTXInterface_Private &, const Args &a) {
             // A copy, because the arguments are constant and the call gets a pointer through
             // which it can replace the list.
             std::vector<std::string> names(a.begin(), a.end());
             CallResult r = Number(g_facade->ChooseWriteLocation(&names));
             r.named = {{"names", QuoteList(names)}};
             return r;
         }},
        // OpenLocation ALLOW-OPEN(0|1) through the facade -> result: the file
        // count, "files", "may_delete" (0 or 1)
        {"OpenLocation",
         [](CQTXInterface_Private &, const Args &a) {
             CStringArray files;
             bool mayDelete = false;
             g_facade->OpenLocation(IntArg(a, 0) != 0, &files, &mayDelete);
             std::vector<std::string> names;
             for (INT_PTR i = 0; i < files.GetSize(); ++i)
                 names.push_back(files.GetData()[i].str());
             // The result is derived from the list itself: two files give "result": 2 and two
             // entries in "files".
             CallResult r = Number(static_cast<long long>(names.size()));
             // The flag is written as the number 1 or 0, whereas "open" of ChooseReadLocation is
             // written as true or false; a reader of the answers has to take both forms.
             r.named = {{"files", QuoteList(names)}, {"may_delete", mayDelete ? "1" : "0"}};
             return r;
         }},
        {"NewLocation", [](CQTXInterface_Private &p, const Args &) { p.NewLocation(); return CallResult{}; }},
        {"EditLocation",
         [](CQTXInterface_Private &p, const Args &a) {
             p.EditLocation(IntArg(a, 0));
             return CallResult{};
         }},
        {"LocationNames",
         [](CQTXInterface_Private &p, const Args &) {
             // Names keep the order of m_locations, so an entry's place in the answer is its index
             // there.
             std::vector<std::string> names;
             for (const CLocation &l : p.m_locations)
                 names.push_back(l.GetName());
             CallResult r;
             r.named = {{"names", QuoteList(names)}};
             return r;
         }},
    };
    return ops;
}

// Runs one operation and always words the outcome as one JSON object. Exceptions of the kinds
// caught below become error answers, so a failed call does not stop the lines that follow it.
std::string RunCall(CQTXInterface_Private &p, const std::string &name, const Args &args)
{
    // The object is left open here; the error lambda and the normal return each add their own keys
    // and the closing brace.
    const std::string op = "{\"op\": " + Quote(name);
    auto error = [&](const std::string &message, const std::string &context, const std::string &category) {
        return op + ", \"error\": {\"message\": " + Quote(message) + ", \"context\": " + Quote(context) +
               ", \"category\": " + Quote(category) + "}}";
    };
    const auto found = Operations().find(name);
    // The category "qtxhost" marks errors found on the host's side; a CBrondiException brings its
    // own category.
    if (found == Operations().end())
        return error("unknown operation", name, "qtxhost");
    try {
        const CallResult r = found->second(p, args);
        std::string out;
        for (std::size_t i = 0; i < r.out.size(); ++i)
            out += (i ? ", " : "") + r.out[i];
        std::string named;
        // Each entry starts with its comma because it always follows the closing bracket of "out",
        // so the first needs no special case. GetTmpDir, which has none, ends as {"op":
        // "GetTmpDir", "result": "/tmp", "out": []}.
        for (const auto &entry : r.named)
            named += ", " + Quote(entry.first) + ": " + entry.second;
        return op + ", \"result\": " + r.result + ", \"out\": [" + out + "]" + named + "}";
    } catch (CBrondiException *e) {
        // The exception comes as a pointer that the handler must release. Its three texts are
        // copied into the answer first, as they cannot be read after Delete.
        std::string line = error(e->GetMessageText().str(), e->GetContextText().str(), e->GetCategoryText().str());
        e->Delete();
        return line;
    } catch (CException *e) {
        e->Delete();
        return error("class library exception", name, "CException");
    } catch (const std::exception &e) {
        // Takes the argument errors thrown by IntArg, TextArg and the lambdas, and any other
        // standard exception that comes out of the call.
        return error(e.what(), name, "qtxhost");
    }
}

// The answer to one line: a call, or a command of the dialog hook; empty for
// blank and comment lines.
std::string RunLine(CQTXInterface_Private &p, const std::string &line)
{
    std::vector<std::string> words;
    std::string problem;
    // With bad quoting no word is relied on, not even the first, so "op" is null and the whole
    // line is given as context.
    if (!SplitWords(line, &words, &problem))
        return "{\"op\": null, \"error\": {\"message\": " + Quote(problem) + ", \"context\": " + Quote(line) +
               ", \"category\": \"qtxhost\"}}";
    // The emptiness test must stand first, since the second one reads words[0]. Only the start of
    // the first word makes a comment; a # in a later word is an argument.
    if (words.empty() || words[0][0] == '#')
        return "";
    std::string json;
    // The table has the first claim on a call, so the dialog hook cannot replace one of its
    // operations. The size test also keeps begin() + 2 within the list when no arguments follow.
    const bool known = words[0] == "call" && words.size() >= 2 && Operations().count(words[1]);
    if (known)
        return RunCall(p, words[1], Args(words.begin() + 2, words.end()));
    // The name without parentheses tests the address: a weak function that is not linked has a
    // null address, and calling it would crash.
    if (QtxRunDialogCommand && QtxRunDialogCommand(words, &json))
        return json;
    // A call that neither the table nor the hook knows still goes to RunCall, whose lookup fails
    // and answers "unknown operation" under the call's own name. A lone "call" falls through to
    // "unknown command".
    if (words[0] == "call" && words.size() >= 2)
        return RunCall(p, words[1], Args(words.begin() + 2, words.end()));
    return "{\"op\": " + Quote(words[0]) + ", \"error\": {\"message\": \"unknown command\", \"context\": " +
           Quote(line) + ", \"category\": \"qtxhost\"}}";
}

// Written to stderr, because stdout carries the JSON answers. The status 2 is also what an
// unreadable script file gives.
int Usage()
{
    std::fprintf(stderr, "usage: qtxhost --settings DIR [--script FILE] [--xcb]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string settings, script;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last, without its value, fails the i + 1 test and falls through to
        // Usage.
        if (a == "--settings" && i + 1 < argc)
            settings = argv[++i];
        else if (a == "--script" && i + 1 < argc)
            script = argv[++i];
        else if (a == "--xcb")
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        else
            return Usage();
    }
    if (settings.empty())
        return Usage();
    ::setenv("QTX_SETTINGS_DIR", settings.c_str(), 1);
    // The --xcb option or the caller's own setting is kept; otherwise no display is needed. From
    // here on the variable is set, and the comparison further down depends on that, as a
    // std::string cannot be made from a null pointer.
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // Built only after the environment is set, so the library finds both variables from the start.
    // It lives on this frame, and g_facade and the line handlers refer to it until main returns.
    CQTXInterface facade;
    g_facade = &facade;
    try {
        const int result = facade.Create(nullptr);
        std::printf("{\"op\": \"Create\", \"result\": %d}\n", result);
    } catch (CBrondiException *e) {
        // A failed Create is reported like any other answer, and the host still goes on to take
        // its lines.
        std::printf("{\"op\": \"Create\", \"error\": {\"message\": %s, \"context\": %s, \"category\": %s}}\n",
                    Quote(e->GetMessageText().str()).c_str(), Quote(e->GetContextText().str()).c_str(),
                    Quote(e->GetCategoryText().str()).c_str());
        e->Delete();
    }
    // Stdout into a pipe is buffered in blocks; without the flush a program that waits for this
    // answer before sending a command would wait for good.
    std::fflush(stdout);
    // On a display the host has a window: it reports every close-if-open
    // request (and whether the study's saver is still there) and acknowledges it.
    CWnd *hostWindow = nullptr;
    if (std::string(std::getenv("QT_QPA_PLATFORM")) == "xcb") {
        hostWindow = CreateHostMessageWindow("qtxhost", [](const char *path) {
            std::error_code error;
            // The form with an error code does not throw; a path that cannot be examined is
            // reported as not existing.
            const bool exists = std::filesystem::exists(path, error);
            std::printf("{\"closeifopen\": %s, \"exists\": %s}\n", Quote(path).c_str(), exists ? "true" : "false");
            std::fflush(stdout);
        });
        // Without a window the library is told nothing, and the clean-up at the end is skipped by
        // the same test.
        if (hostWindow)
            facade.m_pPrivate->SetMainWnd(hostWindow);
    }

    // A script file is read whole first and its lines go with the line source,
    // which may outlive this frame on the script runner's reader thread.
    std::vector<std::string> scriptLines;
    if (!script.empty()) {
        std::ifstream file(script);
        if (!file) {
            std::fprintf(stderr, "qtxhost: cannot open %s\n", script.c_str());
            return 2;
        }
        for (std::string line; std::getline(file, line);)
            scriptLines.push_back(line);
    }
    // The closure owns the lines and its position, which is why it is mutable. A copy of the
    // std::function takes both along and counts on its own, so one run must read through one copy;
    // two would each deliver the lines from where they were copied.
    const std::function<bool(std::string *)> nextLine =
        [fromInput = script.empty(), lines = std::move(scriptLines), next = std::size_t(0)](std::string *line) mutable {
            if (fromInput)
                return static_cast<bool>(std::getline(std::cin, *line));
            // With three lines, next runs 0, 1, 2 and the fourth request returns false, the same
            // signal as the end of standard input.
            if (next >= lines.size())
                return false;
            *line = lines[next++];
            return true;
        };
    int status = 0;
    // The address is tested because the runner is weak too. With it, dialog commands can act while
    // a call waits in a modal dialog.
    if (QtxRunDialogScript) {
        status = QtxRunDialogScript(*facade.m_pPrivate, nextLine,
                                    [&facade](const std::string &line) { return RunLine(*facade.m_pPrivate, line); });
    } else {
        // Without the runner a line is read only after the one before has returned. Error answers
        // do not change the exit status here, which stays 0.
        for (std::string line; nextLine(&line);) {
            const std::string json = RunLine(*facade.m_pPrivate, line);
            // Blank and comment lines give no answer, so a reader cannot pair answers with input
            // lines by counting all of them.
            if (!json.empty()) {
                std::printf("%s\n", json.c_str());
                std::fflush(stdout);
            }
        }
    }
    // The library must let go of the window before it is destroyed, or it would be left with a
    // pointer to a dead one while the facade lives on to the end of main.
    if (hostWindow) {
        facade.m_pPrivate->SetMainWnd(nullptr);
        DestroyHostMessageWindow(hostWindow);
    }
    return status;
}
