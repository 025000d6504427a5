/*
 * Plays a script of text lines against the modal Qt dialogs of its own process. CScriptRunner
 * takes lines from a list or a reader thread and steps through them on a 10 ms timer. Each line is
 * split into words and goes either to RunDialogCommand, which acts on the dialog now up, or to the
 * call handler, which may block in a dialog while the timer keeps stepping. A dialog command
 * answers Done, NotReady or Failed, and the runner retries NotReady up to a time limit. Clicks and
 * key presses are queued to run after the step that asked for them.
 */
#include "DialogScript.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "JsonLine.h"

// A quote groups only at the start of a word: a"b c" gives the words a"b and c", while "a"b gives
// a and b. An empty pair of quotes yields an empty word, so callers can pass one on purpose.
std::vector<std::string> SplitScriptLine(const std::string &line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        if (i >= line.size())
            break;
        std::string word;
        if (line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                // Inside quotes \n becomes a line break and any other escaped character stands for
                // itself, so a path there needs doubled backslashes. Unquoted words keep their
                // backslashes. One at the very end of the line has nothing to escape and is kept.
                if (line[i] == '\\' && i + 1 < line.size()) {
                    ++i;
                    word += line[i] == 'n' ? '\n' : line[i];
                    continue;
                }
                word += line[i];
            }
            // When the closing quote is missing the word runs to the end of the line and this
            // moves i beyond size(); the outer loop compares with <, so it still ends.
            ++i;  // closing quote
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                word += line[i++];
        }
        words.push_back(word);
    }
    return words;
}

// Compares bytes, case included, and the whole text must match. "*ab" against "aab": the star
// first takes nothing, 'a' matches, then 'b' meets the second 'a'; the star is widened to one
// character and the rest matches.
bool WildcardMatch(const std::string &pattern, const std::string &text)
{
    // Iterative match with back-tracking to the last '*'.
    size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        // The star test comes before the literal test, so a '*' in the text is not used up as a
        // plain character of the pattern.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            // Lets the last star swallow one more character and tries the rest of the pattern
            // again from there. Earlier stars need no second try.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so "Print*" accepts "Print".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// StepOnce uses this to route a line: a word missing here starts a call instead. A new dialog
// command therefore needs an entry here as well as its branch in RunDialogCommand.
bool IsDialogCommand(const std::string &word)
{
    static const char *const commands[] = {"click",  "text",   "select",      "rows",    "key",  "expect",
                                           "msgbox", "wait-dialog", "printer", "dump", "wait", "rows-where",
                                           "wait-return"};
    for (const char *c : commands)
        if (word == c)
            return true;
    return false;
}

namespace {
// Holds the routine shared by SetPrinterAnswerRoutine and the "printer" command. It is a local
// static, constructed on first use, so it does not depend on the order in which globals are
// initialised.
std::function<void(const std::string &)> &PrinterAnswerRoutine()
{
    static std::function<void(const std::string &)> routine;
    return routine;
}
}  // namespace

void SetPrinterAnswerRoutine(std::function<void(const std::string &file)> routine)
{
    // Replaces the routine set before. While it is empty, "printer" fails.
    PrinterAnswerRoutine() = std::move(routine);
}

namespace {
// How long a line waits for a dialog, or for a call still in one.
constexpr int kCallWaitMs = 10000;

// A script's seconds ("2.5") in milliseconds, 0 when the word is no number:
// read with '.' although this host's Qt application set the user's locale.
int ScriptMilliseconds(const std::string &word)
{
    // Stays 0 if nothing can be parsed, and then the first try that is not ready already exceeds
    // the limit. Text after the number is ignored: "3s" gives 3000.
    double seconds = 0;
    std::from_chars(word.data(), word.data() + word.size(), seconds);
    return static_cast<int>(seconds * 1000);
}

// Acts after the current step: a click may open a dialog of its own, whose
// modal loop must not run inside the script's step.
void Later(QObject *target, std::function<void()> act)
{
    // target is the timer's context object: if it is destroyed before the timer fires, act is
    // dropped, so the pointer to it that act captured is not used afterwards.
    QTimer::singleShot(0, target, std::move(act));
}

QWidget *ActiveDialog() { return QApplication::activeModalWidget(); }

QWidget *Control(QWidget *dialog, const std::string &id)
{
    if (id == "dialog" || id == "0")
        return dialog;
    // Pages are children too and share ids: the control the user sees wins.
    const QList<QWidget *> found = dialog->findChildren<QWidget *>(QString::fromStdString(id));
    // isVisibleTo asks whether the control would show if the dialog did, which rules out controls
    // on hidden pages. If none qualifies the first one found is used, so a hidden control can
    // still be read.
    for (QWidget *c : found)
        if (c->isVisibleTo(dialog))
            return c;
    return found.isEmpty() ? nullptr : found.first();
}

// The text comes back as the widget stores it, so a button's includes its '&' mnemonic mark. A
// widget of no listed kind falls through to its window title, which is how the dialog itself is
// read.
std::string TextOf(QWidget *w)
{
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text().toStdString();
    if (auto *e = qobject_cast<QPlainTextEdit *>(w))
        return e->toPlainText().toStdString();
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->currentText().toStdString();
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text().toStdString();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text().toStdString();
    if (auto *s = qobject_cast<QAbstractSlider *>(w))
        return std::to_string(s->value());  // a scroll bar's position
    return w->windowTitle().toStdString();
}

// For a tree only the top-level rows count, the same rows that Dump, Select and RowsWhere number.
// Other kinds of control count as 0.
int CountOf(QWidget *w)
{
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->count();
    if (auto *t = qobject_cast<QTreeWidget *>(w))
        return t->topLevelItemCount();
    if (auto *l = qobject_cast<QListWidget *>(w))
        return l->count();
    return 0;
}

std::string DefaultButtonId(QWidget *dialog)
{
    // findChildren also descends into dialogs that are children of this one; the window() test
    // leaves out their default buttons.
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->isDefault() && b->window() == dialog)
            return b->objectName().toStdString();
    return "";
}

// Names are case-sensitive, and ok is the only sign of failure the caller should test. "Enter" is
// another name for the Return key, not the keypad's Enter.
Qt::Key KeyNamed(const std::string &name, bool &ok)
{
    ok = true;
    if (name == "Return" || name == "Enter")
        return Qt::Key_Return;
    if (name == "Escape")
        return Qt::Key_Escape;
    if (name == "Tab")
        return Qt::Key_Tab;
    if (name == "Space")
        return Qt::Key_Space;
    if (name == "Up")
        return Qt::Key_Up;
    if (name == "Down")
        return Qt::Key_Down;
    if (name == "Home")
        return Qt::Key_Home;
    if (name == "End")
        return Qt::Key_End;
    ok = false;
    return Qt::Key_unknown;
}

// Puts plain text in out, not JSON; StepOnce recognises it by the missing "{" and wraps it as an
// error line. Functions returning bool compare the result with Done, which gives false.
ScriptStep Fail(std::string &out, const std::string &why)
{
    out = why;
    return ScriptStep::Failed;
}

// What "expect" and "wait" read: false with the reason in out when the words name nothing readable.
bool ReadShown(QWidget *dialog, const std::vector<std::string> &w, std::string &found, std::string &out);

// Judges once, without retrying: a missing control or a different value fails the script at once.
// A value that takes time to appear needs "wait" first. The comparison is an exact string match,
// so states are written as "1" or "0".
ScriptStep Expect(QWidget *dialog, const std::vector<std::string> &w, std::string &out)
{
    if (w.size() < 4)
        return Fail(out, "expect needs ID, what and value");
    std::string found;
    if (!ReadShown(dialog, w, found, out))
        return ScriptStep::Failed;
    bool ok = found == w[3];
    out = JsonLine().Text("expect", w[1]).Text("what", w[2]).Text("value", found).Number("ok", ok ? 1 : 0).Str();
    return ok ? ScriptStep::Done : ScriptStep::Failed;
}

// Waits until the control shows the value; silent when it does.
ScriptStep Wait(QWidget *dialog, const std::vector<std::string> &w, std::string &out)
{
    // A fifth word, the seconds, is not looked at here; StepOnce reads it when it sets the time
    // limit.
    if (w.size() < 4 || w[1] == "dialog")
        return Fail(out, "wait needs ID, text|enabled|checked|count and value");
    std::string found;
    // The reason stays in out while the line is retried, and StepOnce reports it as the last state
    // seen if time runs out. A misspelt property name thus shows up only at the time-out.
    if (!ReadShown(dialog, w, found, out))
        return ScriptStep::NotReady;  // the control may come with the next dialog
    if (found != w[3]) {
        // This line is printed only on a time-out, as the "last" value; while retries go on
        // StepOnce drops it.
        out = JsonLine().Text("wait", w[1]).Text("what", w[2]).Text("value", found).Number("ok", 0).Str();
        return ScriptStep::NotReady;
    }
    // An empty out keeps StepOnce from printing a line for a wait that succeeded.
    out.clear();
    return ScriptStep::Done;
}

// Reads w[1] and w[2] without a size test, so callers must have checked for at least three words.
// found is set only when the result is true.
bool ReadShown(QWidget *dialog, const std::vector<std::string> &w, std::string &found, std::string &out)
{
    if (w[1] == "dialog") {
        if (w[2] == "title")
            found = dialog->windowTitle().toStdString();
        else if (w[2] == "default")
            found = DefaultButtonId(dialog);
        else
            return Fail(out, "expect dialog: title or default") == ScriptStep::Done;
        return true;
    }
    QWidget *c = Control(dialog, w[1]);
    if (!c)
        return Fail(out, "no control " + w[1]) == ScriptStep::Done;
    // "focused" asks the dialog which child holds its focus, which Qt remembers even while the
    // window is not the active one, so the answer does not depend on the desktop's focus.
    if (w[2] == "text")
        found = TextOf(c);
    else if (w[2] == "enabled")
        found = c->isEnabled() ? "1" : "0";
    else if (w[2] == "focused")
        found = dialog->focusWidget() == c ? "1" : "0";
    else if (w[2] == "checked") {
        // A control that is no button reads as unchecked, "0", and not as an error.
        auto *b = qobject_cast<QAbstractButton *>(c);
        found = b && b->isChecked() ? "1" : "0";
    } else if (w[2] == "count")
        found = std::to_string(CountOf(c));
    else
        return Fail(out, "expect: text, enabled, focused, checked or count") == ScriptStep::Done;
    return true;
}

// Whole entries are compared and the first match wins. Combo boxes and list boxes ignore case; a
// tree compares its first column exactly.
ScriptStep Select(QWidget *c, const std::string &entry, std::string &out)
{
    QString value = QString::fromStdString(entry);
    if (auto *combo = qobject_cast<QComboBox *>(c)) {
        for (int i = 0; i < combo->count(); ++i) {
            if (QString::compare(combo->itemText(i), value, Qt::CaseInsensitive) == 0) {
                // setCurrentIndex does not emit activated, which Qt reserves for a user's choice,
                // so the signal is emitted by hand. It fires even when the entry was already
                // current.
                combo->setCurrentIndex(i);
                combo->activated(i);
                return ScriptStep::Done;
            }
        }
    } else if (auto *tree = qobject_cast<QTreeWidget *>(c)) {
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            if (tree->topLevelItem(i)->text(0) == value) {
                // Clearing first and selecting explicitly leaves just this row selected, also in a
                // tree that allows several.
                tree->clearSelection();
                tree->setCurrentItem(tree->topLevelItem(i));
                tree->topLevelItem(i)->setSelected(true);
                return ScriptStep::Done;
            }
        }
    } else if (auto *list = qobject_cast<QListWidget *>(c)) {
        // MatchFixedString compares the whole text and ignores case unless told otherwise.
        auto items = list->findItems(value, Qt::MatchFixedString);
        if (!items.isEmpty()) {
            list->setCurrentItem(items.first());
            return ScriptStep::Done;
        }
    }
    return Fail(out, "no entry \"" + entry + "\"");
}

// One line with every row's column texts and the selected positions of a
// list control, list box or combo box.
ScriptStep Dump(QWidget *c, const std::string &id, std::string &out)
{
    // Rows and selected positions count from 0 in display order, so a position can be passed on to
    // the "rows" command.
    std::vector<std::vector<std::string>> rows;
    std::vector<int> selected;
    if (auto *tree = qobject_cast<QTreeWidget *>(c)) {
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            std::vector<std::string> row;
            for (int k = 0; k < tree->columnCount(); ++k)
                row.push_back(tree->topLevelItem(i)->text(k).toStdString());
            rows.push_back(row);
            if (tree->topLevelItem(i)->isSelected())
                selected.push_back(i);
        }
    } else if (auto *list = qobject_cast<QListWidget *>(c)) {
        for (int i = 0; i < list->count(); ++i) {
            rows.push_back({list->item(i)->text().toStdString()});
            if (list->item(i)->isSelected())
                selected.push_back(i);
        }
    } else if (auto *combo = qobject_cast<QComboBox *>(c)) {
        for (int i = 0; i < combo->count(); ++i)
            rows.push_back({combo->itemText(i).toStdString()});
        // The index is -1 when the combo box has no current entry, and "selected" is then an empty
        // list.
        if (combo->currentIndex() >= 0)
            selected.push_back(combo->currentIndex());
    } else {
        return Fail(out, "control " + id + " is no list or combo box");
    }
    // The nested lists are assembled by hand: rows (a, b) and (c) become [["a", "b"], ["c"]], with
    // the separator put before every element but the first.
    std::string text = "[";
    for (size_t i = 0; i < rows.size(); ++i) {
        text += i ? ", [" : "[";
        for (size_t k = 0; k < rows[i].size(); ++k)
            text += (k ? ", " : "") + JsonLine::Quote(rows[i][k]);
        text += "]";
    }
    text += "]";
    std::string positions = "[";
    for (size_t i = 0; i < selected.size(); ++i)
        positions += (i ? ", " : "") + std::to_string(selected[i]);
    positions += "]";
    char *end = nullptr;
    // An id that is a whole number is written as a JSON number, anything else as a string: 12
    // stays 12, "12a" is quoted. The empty id needs its own test, since strtol stops at its
    // terminator too and would make it 0.
    const long number = std::strtol(id.c_str(), &end, 10);
    const std::string idValue = end && *end == '\0' && !id.empty() ? std::to_string(number) : JsonLine::Quote(id);
    out = "{\"id\": " + idValue + ", \"rows\": " + text + ", \"selected\": " + positions + "}";
    return ScriptStep::Done;
}

// rows-where ID "COLUMN" TEXT...: selects every row whose column titled
// COLUMN reads one of the texts; not ready until each text is in some row
// (a host picks its own rows among others it cannot know the place of).
ScriptStep RowsWhere(QWidget *c, const std::vector<std::string> &w, std::string &out)
{
    auto *tree = qobject_cast<QTreeWidget *>(c);
    if (!tree)
        return Fail(out, "control " + w[1] + " is no list");
    if (w.size() < 4)
        return Fail(out, "rows-where needs a column title and a text");
    // The first column with the title is used. A title not found counts as not ready instead of
    // failed, so columns added later are still picked up.
    int column = -1;
    for (int k = 0; k < tree->columnCount() && column < 0; ++k)
        if (tree->headerItem()->text(k).toStdString() == w[2])
            column = k;
    if (column < 0)
        return ScriptStep::NotReady;
    std::vector<int> chosen;
    for (size_t t = 3; t < w.size(); ++t) {
        // A text that adds no row sends the whole line back for another try. The selection has not
        // been touched by then, so retries leave no half-made choice behind.
        const std::size_t before = chosen.size();
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(column).toStdString() == w[t])
                chosen.push_back(i);
        if (chosen.size() == before)
            return ScriptStep::NotReady;
    }
    // A text given twice enters its rows twice; sorting and removing duplicates selects and
    // reports each row once, in list order. At least one text was given and each was found, so
    // front() below has an element.
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    tree->clearSelection();
    // NoUpdate moves the current row without altering the selection, which the loop below builds
    // row by row.
    tree->setCurrentItem(tree->topLevelItem(chosen.front()), 0, QItemSelectionModel::NoUpdate);
    std::vector<std::string> positions;
    for (int row : chosen) {
        tree->topLevelItem(row)->setSelected(true);
        positions.push_back(std::to_string(row));
    }
    out = JsonLine().Text("rows", w[1]).Texts("value", positions).Str();
    return ScriptStep::Done;
}

ScriptStep MessageBoxAnswer(const std::string &answer, std::string &out)
{
    // Looks only at the topmost modal window: as long as that is an ordinary dialog or nothing,
    // the answer waits.
    auto *box = qobject_cast<QMessageBox *>(ActiveDialog());
    if (!box)
        return ScriptStep::NotReady;
    // An unknown word maps to NoButton, for which the box has no button, so it ends in the same
    // failure as an answer the box does not offer, such as "yes" where there is only OK.
    QMessageBox::StandardButton which = answer == "ok"       ? QMessageBox::Ok
                                        : answer == "cancel" ? QMessageBox::Cancel
                                        : answer == "yes"    ? QMessageBox::Yes
                                        : answer == "no"     ? QMessageBox::No
                                        : answer == "abort"  ? QMessageBox::Abort
                                        : answer == "retry"  ? QMessageBox::Retry
                                        : answer == "ignore" ? QMessageBox::Ignore
                                                             : QMessageBox::NoButton;
    QAbstractButton *button = box->button(which);
    if (!button)
        return Fail(out, "the message box has no " + answer + " button");
    JsonLine inner;
    inner.Text("caption", box->windowTitle().toStdString()).Text("text", box->text().toStdString()).Text("answer", answer);
    out = "{\"msgbox\": " + inner.Str() + "}";
    // The click is queued because it ends the box's modal loop and may lead straight to the next
    // dialog; caption and text were read above while the box was still up.
    Later(button, [button] { button->click(); });
    return ScriptStep::Done;
}
}  // namespace

// The order of the tests matters: "printer" needs no dialog, "msgbox" needs a message box, and
// "wait-dialog" takes either kind. Only after these does the general rule apply that a plain
// dialog must be on top.
ScriptStep RunDialogCommand(const std::vector<std::string> &w, std::string &out)
{
    out.clear();
    if (w.empty())
        return Fail(out, "empty command");
    const std::string &command = w[0];
    if (command == "printer") {
        if (w.size() < 2 || !PrinterAnswerRoutine())
            return Fail(out, "printer FILE|cancel");
        // The word "cancel" is passed on as an empty file name, the routine's sign for cancelling.
        PrinterAnswerRoutine()(w[1] == "cancel" ? std::string() : w[1]);
        out = JsonLine().Text("printer", w[1]).Str();
        return ScriptStep::Done;
    }
    if (command == "msgbox")
        return w.size() < 2 ? Fail(out, "msgbox needs an answer") : MessageBoxAnswer(w[1], out);
    QWidget *dialog = ActiveDialog();
    if (command == "wait-dialog") {
        if (w.size() < 2)
            return Fail(out, "wait-dialog needs a title");
        if (!dialog || !WildcardMatch(w[1], dialog->windowTitle().toStdString()))
            return ScriptStep::NotReady;
        out = JsonLine().Text("dialog", dialog->windowTitle().toStdString()).Str();
        return ScriptStep::Done;
    }
    // With a message box on top, commands for controls wait until it has been answered, so they do
    // not search the box for an id that belongs to the dialog beneath.
    if (!dialog || qobject_cast<QMessageBox *>(dialog))
        return ScriptStep::NotReady;
    if (command == "expect")
        return Expect(dialog, w, out);
    if (command == "wait")
        return Wait(dialog, w, out);
    if (w.size() < 2)
        return Fail(out, command + " needs a control id");
    QWidget *c = Control(dialog, w[1]);
    // Unlike "wait", these commands do not wait for a control to appear: a missing id fails the
    // script at once.
    if (!c)
        return Fail(out, "no control " + w[1]);
    if (command == "dump")
        return Dump(c, w[1], out);
    if (command == "click") {
        auto *b = qobject_cast<QAbstractButton *>(c);
        // click() does nothing on a disabled button, so without this test the script would report
        // a click that had no effect.
        if (!b || !b->isEnabled())
            return Fail(out, "control " + w[1] + " is no enabled button");
        out = JsonLine().Text("click", w[1]).Str();
        // The step returns before the click runs, so its line is printed ahead of whatever the
        // click brings up.
        Later(b, [b] { b->click(); });
        return ScriptStep::Done;
    }
    if (command == "text") {
        if (w.size() < 3)
            return Fail(out, "text needs a value");
        QString value = QString::fromStdString(w[2]);
        if (auto *e = qobject_cast<QLineEdit *>(c)) {
            // setText emits textChanged but not textEdited, so code that listens for typing would
            // miss the change without the signal emitted below. A combo box takes text only if it
            // is editable; others need "select".
            e->setText(value);
            emit e->textEdited(value);  // as typed by the user
        } else if (auto *e = qobject_cast<QPlainTextEdit *>(c))
            e->setPlainText(value);
        else if (auto *cb = qobject_cast<QComboBox *>(c); cb && cb->isEditable())
            cb->setEditText(value);
        else
            return Fail(out, "control " + w[1] + " takes no text");
        out = JsonLine().Text("text", w[1]).Text("value", w[2]).Str();
        return ScriptStep::Done;
    }
    if (command == "select") {
        if (w.size() < 3)
            return Fail(out, "select needs an entry");
        ScriptStep step = Select(c, w[2], out);
        // On failure the reason from Select stays in out; only success replaces it with the JSON
        // line.
        if (step == ScriptStep::Done)
            out = JsonLine().Text("select", w[1]).Text("value", w[2]).Str();
        return step;
    }
    if (command == "rows-where")
        return RowsWhere(c, w, out);
    if (command == "rows") {
        auto *tree = qobject_cast<QTreeWidget *>(c);
        if (!tree)
            return Fail(out, "control " + w[1] + " is no list");
        // Happens before any row number is read, so "rows ID" with no numbers simply clears the
        // selection.
        tree->clearSelection();
        std::vector<std::string> chosen;
        for (size_t i = 2; i < w.size(); ++i) {
            int row = std::atoi(w[i].c_str());
            if (row < 0 || row >= tree->topLevelItemCount())
                return Fail(out, "no row " + w[i]);
            // The first row named becomes the current one; NoUpdate leaves the selection to
            // setSelected.
            if (i == 2)
                tree->setCurrentItem(tree->topLevelItem(row), 0, QItemSelectionModel::NoUpdate);
            tree->topLevelItem(row)->setSelected(true);
            chosen.push_back(w[i]);
        }
        out = JsonLine().Text("rows", w[1]).Texts("value", chosen).Str();
        return ScriptStep::Done;
    }
    if (command == "key") {
        if (w.size() < 3)
            return Fail(out, "key needs a key name");
        bool ok = false;
        Qt::Key key = KeyNamed(w[2], ok);
        if (!ok)
            return Fail(out, "unknown key " + w[2]);
        // keyClick sends the key to the given widget whether or not it has the focus; moving the
        // focus first makes the dialog's state match what a user's key press would find. For the
        // dialog itself the focus stays where it is.
        if (c != dialog)
            c->setFocus(Qt::OtherFocusReason);
        out = JsonLine().Text("key", w[1]).Text("value", w[2]).Str();
        // Queued like a click, since Return or Escape may close the dialog or open another.
        Later(c, [c, key] { QTest::keyClick(c, key); });
        return ScriptStep::Done;
    }
    return Fail(out, "unknown command " + command);
}

// Wraps the handler so that both constructors fill the same m_call, dropping the raw line.
// m_source stays empty, so no reader thread starts and the script ends with the last line given.
// An empty handler makes every call line fail.
CScriptRunner::CScriptRunner(std::vector<std::string> lines, CallHandler call, Output output)
    : m_lines(std::move(lines)),
      m_call([call = std::move(call)](const std::string &, const std::vector<std::string> &words, std::string &out) {
          return call && call(words, out);
      }),
      m_output(std::move(output))
{
}

// Only stores the source; Run starts the thread that reads from it.
CScriptRunner::CScriptRunner(LineSource source, LineCallHandler call, Output output)
    : m_source(std::move(source)), m_call(std::move(call)), m_output(std::move(output))
{
}

// The mutex guards lines and ended. The reader thread holds its own shared pointer to the queue,
// so the queue outlives the runner if the thread does.
struct CScriptRunner::ReaderQueue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::string> lines;
    bool ended = false;
};

CScriptRunner::~CScriptRunner()
{
    // A thread object still joinable when destroyed terminates the program, so a started reader
    // must be joined or detached here.
    if (!m_readerThread.joinable())
        return;
    bool ended;
    {
        // The lock is released before join, because the reader may still hold or need the mutex as
        // it finishes.
        std::lock_guard<std::mutex> lock(m_reader->mutex);
        ended = m_reader->ended;
    }
    // A script that stopped early may leave the reader waiting on input that
    // never comes; it holds only its own queue, and the process ends with it.
    if (ended)
        m_readerThread.join();
    else
        m_readerThread.detach();
}

void CScriptRunner::StartReader()
{
    m_reader = std::make_shared<ReaderQueue>();
    // Captures copies of the queue and the source and not this, which lets a detached reader go on
    // after the runner is gone.
    m_readerThread = std::thread([queue = m_reader, source = m_source] {
        // source may block, so it is called with the mutex free; the lock covers only the push.
        // clear() gives the string a defined state again after it was moved from.
        for (std::string line; source(line); line.clear()) {
            std::lock_guard<std::mutex> lock(queue->mutex);
            queue->lines.push_back(std::move(line));
            queue->arrived.notify_all();
        }
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->ended = true;
        queue->arrived.notify_all();
    });
}

CScriptRunner::LineState CScriptRunner::HaveLine()
{
    if (m_next < m_lines.size())
        return LineState::Ready;
    if (!m_reader)
        return LineState::End;
    std::unique_lock<std::mutex> lock(m_reader->mutex);
    // With no call in its dialog nothing else needs the event loop, so the next
    // line is waited for here (and a call it makes then runs outside the step
    // timer, which can go on stepping inside the call's dialog).  With a call in
    // its dialog the loop must keep running: a queued click may still have to
    // close that dialog before the next line is written.
    if (m_callDepth == 0)
        m_reader->arrived.wait(lock, [this] { return !m_reader->lines.empty() || m_reader->ended; });
    // Queued lines are handed out before ended is looked at, so lines read just before the input
    // closed still run.
    if (m_reader->lines.empty())
        return m_reader->ended ? LineState::End : LineState::Pending;
    // One line moves over per call and stays in m_lines, where m_next indexes it and time-out
    // messages quote it.
    m_lines.push_back(std::move(m_reader->lines.front()));
    m_reader->lines.pop_front();
    return LineState::Ready;
}

bool CScriptRunner::Run()
{
    QTimer timer;
    // The 10 ms here is the same 10 that StepOnce adds to m_waitedMs for each step that is not
    // ready; changing one without the other would falsify the time limits.
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] { Step(); });
    timer.start();
    QEventLoop loop;
    QTimer done;
    done.setInterval(10);
    // The last step may run outside this loop's own slots, so the end is noticed by polling
    // m_finished.
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (m_finished)
            loop.quit();
    });
    done.start();
    if (m_source && !m_reader)
        StartReader();
    Step();
    // The first Step may already finish a script, for instance one of comments only. quit() has no
    // effect on a loop not yet started, so exec() must be skipped then.
    if (!m_finished)
        loop.exec();
    return !m_failed;
}

void CScriptRunner::StartCall(std::string line, std::vector<std::string> words)
{
    // The call runs from a timer of its own, never inside the step timer's
    // slot: a modal loop does not fire a timer whose slot is still running,
    // so a dialog the call opens there would never see the script's next lines.
    QTimer::singleShot(0, [this, line = std::move(line), words = std::move(words)] {
        std::string out;
        // Blocks here for as long as the handler's dialog is up; Run's step timer meanwhile plays
        // the following lines inside that dialog's loop.
        const bool ok = m_call && m_call(line, words, out);
        // Must come before Step below, which would otherwise take the finished call as still
        // running and hold back the next call or the end of the script.
        --m_callDepth;
        // Output starting with "{" counts as finished JSON and is passed on; other text is wrapped
        // as an error line.
        if (!out.empty())
            m_output(out.rfind("{", 0) == 0 ? out : JsonLine().Text("error", out).Str());
        if (!ok)
            m_failed = true;
        Step();
    });
}

void CScriptRunner::Step()
{
    // One line per tick, so that a dialog that a command closed can end its
    // modal loop before the next line runs.  A call blocks in its dialog; the
    // timer keeps stepping inside it.
    if (m_finished || m_stepping)
        return;
    // A command or close() can run the event loop and let the timer fire again inside this step;
    // the flag drops that tick. It is not held during a call, because StartCall only queues it.
    m_stepping = true;
    StepOnce();
    m_stepping = false;
}

// The loop goes round again only for lines that cost no tick, such as comments, and to act on a
// failure. Other paths return and leave the rest to the next tick.
void CScriptRunner::StepOnce()
{
    while (!m_finished) {
        if (m_failed) {
            // After a failure each tick closes the topmost modal window, one at a time, until the
            // blocked call returns and lowers m_callDepth; only then does the script end.
            if (m_callDepth == 0)
                m_finished = true;
            else if (QWidget *modal = ActiveDialog())
                modal->close();  // a failed script must not leave a call blocked in its dialog
            return;
        }
        const LineState state = HaveLine();
        if (state == LineState::Pending)
            return;  // the next line has not come yet: look again at the next tick
        if (state == LineState::End) {
            if (m_callDepth == 0) {
                m_finished = true;
                return;
            }
            // The script ended with a call still in its dialog.
            m_waitedMs += 10;
            if (m_waitedMs <= kCallWaitMs)
                return;
            m_output(JsonLine().Text("error", "the script ended while a call waits in its dialog").Str());
            m_failed = true;
            continue;
        }
        // A line that is not ready is split again on every try, since m_next moves only when the
        // line is done or has failed.
        std::vector<std::string> words = SplitScriptLine(m_lines[m_next]);
        if (words.empty() || words[0][0] == '#') {
            ++m_next;
            continue;
        }
        std::string out;
        ScriptStep step;
        if (!IsDialogCommand(words[0])) {
            if (m_callDepth > 0) {
                step = ScriptStep::NotReady;  // the previous call is still in its dialog
            } else {
                // Advanced before the call starts, so that steps nested in its dialog carry on
                // with the line after it.
                ++m_next;
                m_waitedMs = 0;
                // Counted here and not when the queued call begins, so a step that comes in
                // between already sees it as running.
                ++m_callDepth;
                // A copy: the nested steps may read more lines into m_lines.
                StartCall(m_lines[m_next - 1], words);
                return;
            }
        } else if (words[0] == "wait-return") {
            // Waits for the call in its dialog to return (a long transfer).
            step = m_callDepth > 0 ? ScriptStep::NotReady : ScriptStep::Done;
        } else {
            step = RunDialogCommand(words, out);
        }
        if (step == ScriptStep::NotReady) {
            // "wait-dialog Print* 2.5" gives a limit of 2500: 250 tries that are not ready bring
            // m_waitedMs to 2500, and the next one fails. The seconds are word 1, 2 or 4,
            // depending on how many words the command itself takes.
            int limit = kCallWaitMs;
            if (words[0] == "wait-return" && words.size() > 1)
                limit = ScriptMilliseconds(words[1]);
            if (words[0] == "wait-dialog" && words.size() > 2)
                limit = ScriptMilliseconds(words[2]);
            if (words[0] == "wait" && words.size() > 4)
                limit = ScriptMilliseconds(words[4]);
            m_waitedMs += 10;
            if (m_waitedMs <= limit)
                return;
            // Only "wait" sets the flag behind WaitTimedOut; "wait-dialog" and the others fail as
            // ordinary errors. Its message is built from the old out before out is overwritten.
            if (words[0] == "wait") {
                // The last value the wait saw tells why it timed out.
                m_bWaitTimedOut = true;
                out = JsonLine().Text("error", "timed out waiting: " + m_lines[m_next]).Text("last", out).Str();
            } else {
                out = "timed out waiting: " + m_lines[m_next];
            }
            step = ScriptStep::Failed;
        }
        // Each line starts with its full time allowance, whatever the one before it used.
        m_waitedMs = 0;
        ++m_next;
        if (step == ScriptStep::Failed) {
            m_output(out.rfind("{", 0) == 0 ? out : JsonLine().Text("error", out).Str());
            m_failed = true;
            continue;
        }
        // Nothing is printed for steps that leave out empty, such as a "wait" or "wait-return"
        // that succeeded.
        if (!out.empty())
            m_output(out);
        return;
    }
}
