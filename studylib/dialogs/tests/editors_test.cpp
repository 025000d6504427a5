// The profile and template editors driven on the offscreen platform: Save
// refusals, sorting, Up and Down at the ends, rule warnings, hidden fields,
// the override boxes and the template save routine.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QTreeWidget>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

#include "BrondiException.h"
#include "FilterDlg.h"
#include "GuardedModal.h"
#include "LibraryMessageBox.h"
#include "MPTemplateEditDlg.h"
#include "Match.h"
#include "QTXInterface_Private.h"
#include "RecordTestSupport.h"
#include "SPSeriesPropDlg.h"
#include "SelectTemplateDlg.h"
#include "SelectionProfileEditDlg.h"
#include "SelectionProfileRuleEditDlg.h"
#include "SettingsEditSeams.h"
#include "SettingsEditors.h"
#include "UiMessageBox.h"
#include "UiThread.h"

namespace fs = std::filesystem;

namespace {
struct Box {
    std::string caption, text;
};

// Answers the library's message boxes from a script and records them.
class Boxes {
public:
    Boxes()
    {
        // Setting a null handler is how the previous one is learnt. Reinstall drops the value it
        // gets back, so it can be called repeatedly without m_old ever becoming this object's own
        // handler.
        m_old = SetLibraryMessageBoxHandler(nullptr);
        Reinstall();
    }
    ~Boxes() { SetLibraryMessageBoxHandler(m_old); }
    // After something else installed its own routine.
    void Reinstall()
    {
        // The handler holds this, so it may be installed only while the object lives; the
        // destructor puts the old one back.
        SetLibraryMessageBoxHandler([this](CWnd *, const char *text, const char *caption, UINT type) {
            shown.push_back({caption ? caption : "", text ? text : ""});
            // Scripted answers are used from the front, one for each box. When none is left, the
            // default declines: No for Yes/No, Cancel for OK/Cancel, and OK for the other button
            // sets.
            if (!answers.empty()) {
                const int a = answers.front();
                answers.pop_front();
                return a;
            }
            // The low four bits of type hold the button set and the icon flags lie above them, so
            // MB_YESNO | MB_ICONQUESTION, 0x24, still compares equal to MB_YESNO, 4.
            return (type & 0x0F) == MB_YESNO ? IDNO : (type & 0x0F) == MB_OKCANCEL ? IDCANCEL : IDOK;
        });
    }
    std::vector<Box> shown;
    std::deque<int> answers;

private:
    MessageBoxHandler m_old;
};

// Runs act once the dialog is up; act returns whether the dialog should be
// cancelled afterwards (it is left alone when act ended it).
int RunWith(CDialog &dialog, std::function<void()> act)
{
    // Polls every 5 ms until a modal widget is active, since act needs the dialog's controls.
    // Because a dialog still open afterwards is cancelled, IDOK in the result means that act
    // itself ended it, and a refused OK comes back as IDCANCEL.
    auto *timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, [timer, act, &dialog] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // Stopped before act runs, because act may enter another event loop in which the timer
        // would fire again. The timer is inside its own signal here, so it is freed with
        // deleteLater.
        timer->stop();
        timer->deleteLater();
        act();
        // If act ended the dialog, it is no longer the active modal widget and its result must not
        // be overwritten.
        if (QApplication::activeModalWidget() == modal)
            dialog.EndDialog(IDCANCEL);
    });
    timer->start(5);
    return static_cast<int>(dialog.DoModal());
}

// Binary mode keeps the bytes as they are, so two results can be compared for identical files. A
// file that cannot be opened reads as an empty string.
std::string ReadAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

CTemplateSeries Series(const char *name)
{
    CTemplateSeries s;
    s.m_strName = name;
    return s;
}

// Builds a page with one slot for each given series. The four arrays run in parallel: index i in
// each of them describes slot i, so they have to grow together.
CTemplatePageEntry Page(const char *name, const std::vector<const char *> &series)
{
    CTemplatePageEntry page;
    page.m_strUserPageName = name;
    page.m_strPageTemplateName = kInternalDefaultPageName;
    for (const char *s : series) {
        page.m_SlotNames.Add(CString("Any"));
        page.m_SeriesNames.Add(CString(s));
        // The size is taken before the element is added, so the order numbers come out as 0, 1, 2
        // and so on.
        page.m_StudyOrder.Add(static_cast<std::int32_t>(page.m_StudyOrder.GetSize()));
        page.m_OrthoOverrides.Add(CTemplateOrthoOverride());
    }
    return page;
}

// Base of the editor tests: a private folder for user templates, one page template, and recorders
// for message boxes and errors, so that nothing waits for a person. boxes is already installed
// when SetUp starts, being a member.
class EditorsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        EnsureUiApplication();
        SetUiMessageBoxRoutine(LibraryMessageBox);  // the layer's own boxes reach the recorder
        m_root = fs::temp_directory_path() / ("editors_test_" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "user");
        // Ends in a slash because the tests form file names by appending to it directly.
        m_user = (m_root / "user").string() + "/";
        qtx.m_userConfig.m_strUserTemplateDir = m_user.c_str();
        CTemplatePageData internal;
        internal.SetInternalDefault();
        // Page names this page template through kInternalDefaultPageName, so it has to be present
        // before Template applies its page.
        qtx.m_templatePages.Add(internal);
        m_oldError = SetErrorDialog([this](CQTXInterface_Private &, const char *message, const char *, CWnd *) {
            errors.push_back(message);
        });
    }
    void TearDown() override
    {
        // The recorder captures the fixture, so the former routine returns before the fixture is
        // destroyed.
        SetErrorDialog(m_oldError);
        fs::remove_all(m_root);
    }

    // A template with two series and one page, resolved as if read.
    CTemplateData Template(const char *name)
    {
        CTemplateData t;
        std::string ignored;
        // Starts from a complete default and then swaps in its own series and page. The series
        // stand as Stress, Rest, unsorted, so index 1 is Rest; several tests rely on that.
        t.MakeInternalDefault(qtx.m_templatePages, &ignored);
        t.m_strName = name;
        t.m_bFactoryTemplate = FALSE;
        t.m_Series.RemoveAll();
        t.m_Series.Add(Series("Stress"));
        t.m_Series.Add(Series("Rest"));
        t.m_Pages.RemoveAll();
        t.m_Pages.Add(Page("Both", {"Rest", "Stress"}));
        // The page just added is not resolved yet. It is applied after the series are in place,
        // because they are an input to this call.
        t.m_Pages[0].ApplyPageTemplate(qtx.m_templatePages, t.m_Series, CContrastPredefArray(), &ignored);
        return t;
    }

    fs::path m_root;
    std::string m_user;
    CQTXInterface_Private qtx;
    Boxes boxes;
    std::vector<std::string> errors;
    ErrorDialog m_oldError;
};
}  // namespace

// Each case spoils one thing in a good template, or types a bad name, and presses OK. A refusal
// shows exactly one box and leaves the dialog open, which RunWith turns into IDCANCEL.
TEST_F(EditorsTest, TemplateSaveRefusalsKeepTheDialogOpen)
{
    // The typed name "Factory_Two" differs from this one, but cleaning "Factory Two" for use as a
    // file name gives the same text, so the clash shows up there.
    CTemplateData factory = Template("Factory Two");
    factory.m_bFactoryTemplate = TRUE;
    qtx.m_templates.Add(factory);
    struct Case {
        const char *what;
        std::function<void(CTemplateData &)> change;
        const char *name;
        const char *caption;
        // Null means that only the caption is compared.
        const char *text;
    } cases[] = {
        {"no series", [](CTemplateData &t) { t.m_Series.RemoveAll(); }, "Mine", "Invalid Template",
         "There must be at least 1 study in the template."},
        {"names differing in case",
         [](CTemplateData &t) {
             t.m_Series.Add(Series("rest"));
         },
         "Mine", "Invalid Template",
         "Study names must be unique.\nCurrently there are two copies of \"rest\".  One must be changed or removed."},
        {"no pages", [](CTemplateData &t) { t.m_Pages.RemoveAll(); }, "Mine", "Invalid Template",
         "There must be at least 1 page in the template."},
        {"a page naming a removed series", [](CTemplateData &t) { t.m_Series.RemoveAt(1); }, "Mine",
         "Inconsistent Template",
         "The page \"Both\" has a reference to the study \"Rest\" which is not a member of this template.  It must be "
         "removed/fixed before this multi-page template may be saved."},
        {"a page naming a series in another case", [](CTemplateData &t) { t.m_Series[1].m_strName = "REST"; },
         "Mine", "Inconsistent Template", nullptr},
        {"default", [](CTemplateData &) {}, "dEfAuLt", "Invalid Template Name",
         "A user template may NOT be named \"Default\".  Please choose a new name."},
        {"a factory name after cleaning", [](CTemplateData &) {}, "Factory_Two",
         "Attempt to overwrite Factory Template", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        boxes.shown.clear();
        // Built anew for each case, so that one case's damage does not reach the next.
        CTemplateData start = Template("x");
        c.change(start);
        CMPTemplateEditDlg dialog(&qtx, &start, &qtx.m_templatePages, nullptr);
        const int result = RunWith(dialog, [&] {
            dialog.m_strName = c.name;
            // FALSE copies the members into the controls, so the name stands there as if typed
            // when OK is handled.
            dialog.UpdateData(FALSE);
            dialog.DispatchCommand(IDOK);
        });
        EXPECT_EQ(result, IDCANCEL);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].caption, c.caption);
        if (c.text) {
            EXPECT_EQ(boxes.shown[0].text, c.text);
        }
    }
}

// Saves a user template under its own name, once answering No and once Yes. The file named here is
// not created on disk: the dialog works from the names in the template list and reports what would
// be replaced.
TEST_F(EditorsTest, OverwritingAUserTemplateOnlyRecordsItsFile)
{
    CTemplateData mine = Template("My Two");
    mine.m_strFileName = (m_user + "My_Two_00.mtemplate").c_str();
    qtx.m_templates.Add(mine);
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer);
        boxes.shown.clear();
        boxes.answers = {answer};
        CMPTemplateEditDlg dialog(&qtx, &mine, &qtx.m_templatePages, nullptr);
        const int result = RunWith(dialog, [&] { dialog.DispatchCommand(IDOK); });
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].caption, "Overwrite template");
        EXPECT_NE(boxes.shown[0].text.find("If you procede this new version"), std::string::npos);
        // No leaves the dialog open with no file recorded; Yes closes it and hands the old file's
        // name to the caller.
        EXPECT_EQ(result, answer == IDYES ? IDOK : IDCANCEL);
        EXPECT_EQ(dialog.m_strReplacedFile.str(), answer == IDYES ? m_user + "My_Two_00.mtemplate" : "");
        // The proposed name comes from "My Two" with the space turned into an underscore. It
        // carries no number yet, whereas the recorded old file has _00.
        EXPECT_EQ(dialog.m_Template.m_strFileName.str(), m_user + "My_Two.mtemplate");
    }
}

TEST_F(EditorsTest, SaveSortsSeriesAndBringsALostInitialPageBack)
{
    CTemplateData start = Template("Fresh");
    start.m_Series.Add(Series("alpha"));
    start.m_nInitialPage = 3;  // a page removed earlier
    CMPTemplateEditDlg dialog(&qtx, &start, &qtx.m_templatePages, nullptr);
    EXPECT_EQ(RunWith(dialog, [&] { dialog.DispatchCommand(IDOK); }), IDOK);
    EXPECT_TRUE(boxes.shown.empty());
    // The template has a single page, so the only valid initial page is 0; the stored 3 falls back
    // to it.
    EXPECT_EQ(dialog.m_Template.m_nInitialPage, 0);
    EXPECT_FALSE(dialog.m_Template.m_bFactoryTemplate);
    std::vector<std::string> names;
    for (const CTemplateSeries &s : dialog.m_Template.m_Series)
        names.push_back(s.m_strName.str());
    // Case is ignored: compared by character codes "alpha" would come last, as capitals sort
    // before small letters.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Rest", "Stress"}));
}

TEST_F(EditorsTest, SortSeriesIsStableAndIgnoresCase)
{
    // The dialog is not shown in this test. SortSeries works on the template member alone, so null
    // pointers are enough here.
    CMPTemplateEditDlg dialog(&qtx, nullptr, nullptr, nullptr);
    for (const char *name : {"b", "B", "a", "C", "A", "b"})
        dialog.m_Template.m_Series.Add(Series(name));
    // Marks the capital "B" so that it can be followed through the sort and shows that whole
    // entries move, not just their names.
    dialog.m_Template.m_Series[1].m_strAutoMatch = "second";
    dialog.SortSeries();
    std::vector<std::string> names;
    for (const CTemplateSeries &s : dialog.m_Template.m_Series)
        names.push_back(s.m_strName.str());
    // Equal names keep their order. Counting from 0, the a's come from places 2 and 4 and the b's
    // from 0, 1 and 5, which puts the marked "B" at index 3.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "A", "b", "B", "b", "C"}));
    EXPECT_EQ(dialog.m_Template.m_Series[3].m_strAutoMatch.str(), "second");
}

TEST_F(EditorsTest, PageUpAndDownAtTheEnds)
{
    // Command 1084 moves the selected page up and 1085 moves it down. At either end nothing
    // changes and the selection stays; elsewhere the selection follows the page, as when P1 goes
    // up from 1 to 0.
    struct Case {
        int selected, command;
        std::vector<std::string> order;
        int selectedAfter;
    } cases[] = {
        {0, 1084, {"P0", "P1", "P2"}, 0},
        {2, 1085, {"P0", "P1", "P2"}, 2},
        {1, 1084, {"P1", "P0", "P2"}, 0},
        {1, 1085, {"P0", "P2", "P1"}, 2},
    };
    for (const Case &c : cases) {
        CTemplateData start = Template("Pages");
        start.m_Pages.Add(Page("P1", {"Rest"}));
        start.m_Pages.Add(Page("P2", {"Rest"}));
        // Template already supplies one page, so renaming it gives the three pages P0, P1 and P2.
        start.m_Pages[0].m_strUserPageName = "P0";
        CMPTemplateEditDlg dialog(&qtx, &start, &qtx.m_templatePages, nullptr);
        std::vector<std::string> order;
        // GetNextItem returns -1 for no selection, so -2 is left standing only if the actions did
        // not run.
        int selectedAfter = -2;
        RunWith(dialog, [&] {
            dialog.m_PageList.SetItemState(c.selected, LVIS_SELECTED, LVIS_SELECTED);
            dialog.DispatchCommand(c.command);
            for (int i = 0; i < dialog.m_PageList.GetItemCount(); ++i)
                order.push_back(dialog.m_PageList.GetItemText(i, 0).str());
            selectedAfter = dialog.m_PageList.GetNextItem(-1, LVNI_SELECTED);
        });
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(selectedAfter, c.selectedAfter);
    }
}

namespace {
// Builds three levels, each with three fields and with rules for Rest, Stress and Rest. Field 2 is
// hidden, and the text matched on field 0 is "m" plus the study id, so a rule can be recognised by
// its condition.
CSelectionProfile Profile()
{
    CSelectionProfile p;
    p.m_strName = "Chest";
    for (int l = 0; l < 3; ++l) {
        CSelectionLevel level;
        level.m_nLevel = l;
        level.m_strName = "Level " + std::to_string(l);
        for (int f = 0; f < 3; ++f) {
            CSelectionCapEntry cap;
            cap.m_nField = f;
            cap.m_strName = "Field" + std::to_string(f);
            cap.m_bVisible = f != 2;
            level.m_CapEntries.push_back(cap);
        }
        for (const char *id : {"Rest", "Stress", "Rest"}) {
            CSelectionRule rule;
            rule.m_strStudyId = id;
            rule.AddEntry(0, std::string("m") + id);
            level.m_TermRules.push_back(rule);
        }
        p.m_Levels.push_back(level);
    }
    // Gives just the first rule of level 0 a condition on the hidden field, so tests can see
    // whether an editor loses what it does not show.
    p.m_Levels[0].m_TermRules[0].AddEntry(2, "hidden");
    return p;
}
}  // namespace

TEST_F(EditorsTest, ProfileEditorClampsTheLevelAndMovesSeriesRules)
{
    // The profile has levels 0 to 2, so 5 is taken down to 2 and -1 up to 0, while 1 stays.
    for (auto [level, shown] : {std::pair{5, 2}, std::pair{-1, 0}, std::pair{1, 1}}) {
        CSelectionProfileEditDlg dialog(&qtx, Profile(), level, nullptr);
        EXPECT_EQ(dialog.m_nCurLevel, shown);
    }
    struct Case {
        // Besides Up and Down, 1121 copies the selected rule and 1024 removes it. The copy is
        // appended and selected: copying row 1 of three gives row 3. After a removal no row is
        // selected.
        int selected, command;
        std::vector<std::string> ids;
        int selectedAfter;
    } cases[] = {
        {0, 1084, {"Rest", "Stress", "Rest"}, 0},   // Up on the first
        {2, 1085, {"Rest", "Stress", "Rest"}, 2},   // Down on the last
        {0, 1085, {"Stress", "Rest", "Rest"}, 1},
        {1, 1121, {"Rest", "Stress", "Rest", "Stress"}, 3},  // Copy goes last
        {1, 1024, {"Rest", "Rest"}, -1},
    };
    for (const Case &c : cases) {
        CSelectionProfileEditDlg dialog(&qtx, Profile(), 0, nullptr);
        std::vector<std::string> ids;
        int selectedAfter = -2;
        RunWith(dialog, [&] {
            dialog.m_SeriesRuleList.SetItemState(c.selected, LVIS_SELECTED, LVIS_SELECTED);
            dialog.DispatchCommand(c.command);
            selectedAfter = dialog.m_SeriesRuleList.GetNextItem(-1, LVNI_SELECTED);
            // Column 1 holds the study id of a rule; the next test reads its conditions from
            // column 2.
            for (int i = 0; i < dialog.m_SeriesRuleList.GetItemCount(); ++i)
                ids.push_back(dialog.m_SeriesRuleList.GetItemText(i, 1).str());
        });
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(selectedAfter, c.selectedAfter);
    }
}

TEST_F(EditorsTest, ProfileEditorRefusesTheReservedNameAndShowsConditions)
{
    CTemplateData templ = Template("T");
    CSelectionProfile profile = Profile();
    profile.m_Template = templ;
    CSelectionProfileEditDlg dialog(&qtx, profile, 0, nullptr);
    std::string condition;
    const int result = RunWith(dialog, [&] {
        condition = dialog.m_SeriesRuleList.GetItemText(0, 2).str();
        dialog.m_strProfileName = "*none*";
        dialog.UpdateData(FALSE);
        dialog.DispatchCommand(IDOK);
    });
    EXPECT_EQ(result, IDCANCEL);
    // The conditions are joined as name="text" in one cell, and the one on the hidden field is
    // listed too.
    EXPECT_EQ(condition, "Field0=\"mRest\" Field2=\"hidden\"");
    // The reserved name brings up one box and the dialog stays open, so the IDCANCEL above comes
    // from RunWith.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, "Invalid Selection Profile");
}

TEST_F(EditorsTest, RuleEditorWarningsAndHiddenFields)
{
    CSelectionProfile profile = Profile();
    profile.m_Template = Template("T");
    // act works on the open dialog, then OK is pressed and answers feeds the boxes that follow.
    // The entries are compared only when the dialog ended with OK, so a cancelled case leaves them
    // empty.
    struct Case {
        const char *what;
        std::function<void(CSelectionProfileRuleEditDlg &)> act;
        std::vector<int> answers;
        int result;
        std::vector<std::string> warnings;
        std::vector<std::pair<int, std::string>> entries;
    } cases[] = {
        {"hidden field keeps its use",
         [](CSelectionProfileRuleEditDlg &d) { EXPECT_EQ(d.m_FieldList.GetItemCount(), 2); },
         {},
         IDOK,
         {},
         {{0, "mRest"}, {2, "hidden"}}},
        {"clearing every use warns; Cancel stays",
         [](CSelectionProfileRuleEditDlg &d) {
             // Row 0 is in use and row 1 is not. The toggle does not flip them one by one: it
             // takes the opposite of the first selected row and gives it to both, so both end up
             // unused.
             d.m_FieldList.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
             d.m_FieldList.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
             d.DispatchCommand(1121);  // the first (used) decides: both off
             // The hidden field is still in use at this point, so it has to be shown and switched
             // off as well before the rule is without fields.
             d.m_bShowHidden = 1;
             d.UpdateData(FALSE);
             d.DispatchCommand(1027);
             // Rows 0 and 1 are deselected first; otherwise row 0, now unused, would come first in
             // the selection and decide the toggle instead of row 2.
             d.m_FieldList.SetItemState(0, 0, LVIS_SELECTED);
             d.m_FieldList.SetItemState(1, 0, LVIS_SELECTED);
             d.m_FieldList.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
             d.DispatchCommand(1121);
         },
         {IDCANCEL},
         IDCANCEL,
         {"The rule has no fields in use, either press 'Cancel' and select some fields, or OK to delete this rule"},
         {}},
        {"OK on the no-fields warning gives an empty rule",
         [](CSelectionProfileRuleEditDlg &d) {
             // Rows 0 and 2 are the ones the rule uses. m_Rows also holds the hidden field, so
             // index 2 can be reached without showing it.
             d.m_Rows[0].m_bUsed = false;
             d.m_Rows[2].m_bUsed = false;
         },
         {IDOK},
         IDOK,
         {"The rule has no fields in use, either press 'Cancel' and select some fields, or OK to delete this rule"},
         {}},
        {"a used field without text warns",
         [](CSelectionProfileRuleEditDlg &d) {
             // Field 1 is switched on without a text. After the warning is accepted, the entry is
             // kept with an empty match.
             d.m_Rows[1].m_bUsed = true;
         },
         {IDOK},
         IDOK,
         {"Field 'Field1' has no match text - this rule will only match if the field is blank."},
         {{0, "mRest"}, {1, ""}, {2, "hidden"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        boxes.shown.clear();
        boxes.answers.assign(c.answers.begin(), c.answers.end());
        CSelectionProfileRuleEditDlg dialog(nullptr);
        dialog.SetRule(profile, true, 0, nullptr, profile.m_Levels[0].m_TermRules[0]);
        const int result = RunWith(dialog, [&] {
            c.act(dialog);
            dialog.DispatchCommand(IDOK);
        });
        EXPECT_EQ(result, c.result);
        std::vector<std::string> warnings;
        for (const Box &b : boxes.shown) {
            EXPECT_EQ(b.caption, "Profile Rule Warning");
            warnings.push_back(b.text);
        }
        EXPECT_EQ(warnings, c.warnings);
        // An emptied rule still ends with IDOK and keeps its study id, so a caller recognises it
        // by its missing entries.
        if (result == IDOK) {
            std::vector<std::pair<int, std::string>> entries;
            for (const CSelectionRuleEntry &e : dialog.m_Rule.m_Entries)
                entries.push_back({e.m_nField, e.m_strMatch});
            EXPECT_EQ(entries, c.entries);
            EXPECT_EQ(dialog.m_Rule.m_strStudyId, "Rest");
        }
    }
}

TEST_F(EditorsTest, ARowLackingAFieldIsShownNotThrownThroughTheEventLoop)
{
    CSelectionProfile profile = Profile();
    CMatch row;
    // The rule editor covers fields 0 to 2 of the level, so with one field in the row, reading the
    // next one is out of bounds.
    row.SetNumFields(1);  // the level has three fields
    CSelectionProfileRuleEditDlg dialog(nullptr);
    dialog.SetRule(profile, false, 0, &row, profile.m_Levels[0].m_TermRules[0]);
    // No timer drives this dialog, because it fails while opening. The exception has to be caught
    // before it passes through Qt's event loop; DoModalShowingErrors turns it into an error
    // message and IDCANCEL.
    EXPECT_EQ(DoModalShowingErrors(dialog, &qtx, "Error editing the rule"), IDCANCEL);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Reference out of bounds."), std::string::npos);
}

// Covers which override flags a row gets, how a typed label outlives its switch, and the range of
// the clip edits. The three parts use separate dialogs on the same view and series.
TEST_F(EditorsTest, SeriesOverrideBoxes)
{
    CTemplatePageOrthoView view;
    view.m_strName = "Any";
    view.m_nPatientOrientation = 1;
    view.m_Views[0].m_Label.m_strText = "page label";
    view.m_Views[0].m_ClipRect = CRect(-1, -1, -1, -1);
    CArray<CTemplatePageOrthoView> views;
    views.Add(view);
    CArray<CTemplateSeries> series;
    series.Add(Series("Rest"));

    // Every override off: no override flag, orientation flags only where changed.
    {
        // Passing no row makes the dialog start a new one. With a single slot and a single series
        // on offer, the row ends up as "Any" and "Rest".
        CSPSeriesPropDlg dialog(nullptr, &views, &series, nullptr, 1, nullptr);
        EXPECT_EQ(RunWith(dialog, [&] {
                      dialog.m_nOrthoOrientation = 1;
                      dialog.UpdateData(FALSE);
                      dialog.DispatchCommand(IDOK);
                  }),
                  IDOK);
        const CTemplateOrthoOverride &o = dialog.m_Row.m_Override;
        // The patient orientation was left as the page has it, so its flag stays off; the ortho
        // orientation was changed and gets one.
        EXPECT_FALSE(o.m_bSetPatientOrientation);
        EXPECT_TRUE(o.m_bSetOrthoOrientation);
        EXPECT_FALSE(o.m_bSetIsOrtho);
        for (const CTemplateOrthoSeries &s : o.m_Series)
            EXPECT_FALSE(s.m_bOverrideLabel || s.m_bOverrideRowCol || s.m_bOverrideClip || s.m_bOverrideContrast);
        EXPECT_EQ(dialog.m_Row.m_strSlotName.str(), "Any");
        EXPECT_EQ(dialog.m_Row.m_strSeriesName.str(), "Rest");
    }
    // A label override survives turning it off; the page's label shows meanwhile.
    {
        CPageSeriesRow row;
        row.m_strSlotName = "Any";
        row.m_strSeriesName = "Rest";
        CSPSeriesPropDlg dialog(&row, &views, &series, nullptr, 1, nullptr);
        std::string shownOn, shownOff;
        BOOL labelEnabledOff = TRUE;
        RunWith(dialog, [&] {
            // Control 1145 is the box that switches the label override and 1120 is the label
            // itself. SetCheck alone sends no click, so the command is dispatched after each
            // change of the box.
            auto *box = static_cast<CButton *>(dialog.GetDlgItem(1145));
            box->SetCheck(1);
            dialog.DispatchCommand(1145);
            dialog.SetDlgItemText(1120, "mine");
            dialog.DispatchCommand(1126);  // any update takes the typed label over
            box->SetCheck(0);
            dialog.DispatchCommand(1145);
            // With the override off the edit shows the page's text and is disabled. The typed
            // "mine" is kept aside and returns when the box is checked again.
            shownOff = dialog.GetDlgItemText(1120).str();
            labelEnabledOff = dialog.GetDlgItem(1120)->IsWindowEnabled();
            box->SetCheck(1);
            dialog.DispatchCommand(1145);
            shownOn = dialog.GetDlgItemText(1120).str();
        });
        EXPECT_EQ(shownOff, "page label");
        EXPECT_FALSE(labelEnabledOff);
        EXPECT_EQ(shownOn, "mine");
    }
    // The clip edits take 0 to 10000 once the clip is overridden and set.
    for (auto [value, accepted] : {std::pair{10001, false}, std::pair{10000, true}, std::pair{-1, false}}) {
        SCOPED_TRACE(value);
        boxes.shown.clear();
        CPageSeriesRow row;
        // Both flags are needed before the clip edits count, so they are set in the row ahead of
        // opening the dialog.
        row.m_Override.m_Series[0].m_bOverrideClip = TRUE;
        row.m_Override.m_Series[0].m_bSetClip = TRUE;
        CSPSeriesPropDlg dialog(&row, &views, &series, nullptr, 1, nullptr);
        // A structured binding cannot be captured by a lambda in C++17, so value is copied into a
        // capture of its own.
        const int result = RunWith(dialog, [&, value = value] {
            dialog.SetDlgItemText(1143, std::to_string(value).c_str());
            dialog.DispatchCommand(IDOK);
        });
        EXPECT_EQ(result, accepted ? IDOK : IDCANCEL);
        EXPECT_EQ(boxes.shown.empty(), accepted);
        if (accepted) {
            // Control 1143 is the right edge of the clip, and the upper limit of 10000 itself is
            // still accepted.
            EXPECT_EQ(dialog.m_Row.m_Override.m_Series[0].m_ClipRect.right, value);
        }
    }
}

TEST_F(EditorsTest, PageAndSeriesDialogsRefuseEmptyChoices)
{
    CArray<CTemplateSeries> none;
    CTemplatePageDataArray noPages;
    CTemplatePageEntry entry = Page("Page", {"Rest"});
    {
        // Both lists are empty, so there is neither a page template nor a series to choose, and OK
        // is refused although the entry passed in already has a name and a slot.
        CTemplatePagePropDlg dialog(&qtx, &noPages, &none, &entry, nullptr);
        EXPECT_EQ(RunWith(dialog, [&] { dialog.DispatchCommand(IDOK); }), IDCANCEL);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].caption, "Incomplete Page Data");
    }
    CArray<CTemplatePageOrthoView> noViews;
    CArray<CTemplatePageOrthoView> views;
    // Takes a real view from the internal default page, so that the second pair below lacks
    // nothing but a series.
    views.Add(qtx.m_templatePages[0].m_Series[0]);
    CArray<CTemplateSeries> series;
    series.Add(Series("Rest"));
    // Either gap alone is enough for a refusal: first a series without a view, then a view without
    // a series.
    for (auto [v, s] : {std::pair{&noViews, &series}, std::pair{&views, &none}}) {
        boxes.shown.clear();
        CSPSeriesPropDlg dialog(nullptr, v, s, nullptr, 1, nullptr);
        EXPECT_EQ(RunWith(dialog, [&] { dialog.DispatchCommand(IDOK); }), IDCANCEL);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].caption, "Incomplete Page Data");
    }
}

// Checks the order of a replacement: the new file is written under its own name first, and the old
// one is deleted only after that succeeded. SaveEditedTemplate returns 0 for success and 1 for a
// failure.
TEST_F(EditorsTest, AReplacementIsWrittenBeforeTheOldFileGoes)
{
    CTemplateData edited = Template("Kept");
    edited.m_strFileName = (m_user + "Kept.mtemplate").c_str();
    ASSERT_EQ(qtx.SaveEditedTemplate(edited, ""), 0);
    // Saving puts a number into the file name, so "Kept.mtemplate" is written as
    // "Kept_00.mtemplate".
    ASSERT_TRUE(fs::exists(m_user + "Kept_00.mtemplate"));
    const std::string old = ReadAll(m_user + "Kept_00.mtemplate");

    // A write cut short by the file-size limit keeps the old file alone.
    edited.m_Series[0].m_strAutoMatch = std::string(4096, 'x').c_str();
    {
        struct rlimit saved;
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // Going over the file-size limit raises SIGXFSZ, which ends the process by default. With
        // the signal ignored, the write fails with an error that the save routine can report.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // 512 bytes cannot hold the 4096 characters just put into the template, so the write
        // breaks off partway. Only the soft limit is lowered, which lets the process raise it
        // again afterwards.
        small.rlim_cur = 512;
        ::setrlimit(RLIMIT_FSIZE, &small);
        EXPECT_EQ(qtx.SaveEditedTemplate(edited, (m_user + "Kept_00.mtemplate").c_str()), 1);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        // Limit and handler belong to the whole process, so both are restored before any other
        // file is written.
        std::signal(SIGXFSZ, oldHandler);
    }
    std::vector<std::string> files;
    for (const auto &e : fs::directory_iterator(m_user))
        files.push_back(e.path().filename().string());
    // The half-written file must be gone as well: the folder holds the old file and nothing else.
    EXPECT_EQ(files, std::vector<std::string>{"Kept_00.mtemplate"});
    EXPECT_EQ(ReadAll(m_user + "Kept_00.mtemplate"), old);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, "Template Not Saved");

    // A refused template (its initial page outside the pages) keeps it too.
    boxes.shown.clear();
    CTemplateData refused = Template("Kept");
    // The template has one page, so an initial page of 4 lies outside and the template is turned
    // down, again with one box and the old file unchanged.
    refused.m_nInitialPage = 4;
    EXPECT_EQ(qtx.SaveEditedTemplate(refused, (m_user + "Kept_00.mtemplate").c_str()), 1);
    EXPECT_EQ(ReadAll(m_user + "Kept_00.mtemplate"), old);
    EXPECT_EQ(boxes.shown.size(), 1u);

    // A successful one replaces it.
    edited.m_Series[0].m_strAutoMatch = "";
    EXPECT_EQ(qtx.SaveEditedTemplate(edited, (m_user + "Kept_00.mtemplate").c_str()), 0);
    files.clear();
    for (const auto &e : fs::directory_iterator(m_user))
        files.push_back(e.path().filename().string());
    // The old file still held _00 while the new one was written, so the new one took _01. Once _00
    // is deleted, _01 is the one left.
    EXPECT_EQ(files, std::vector<std::string>{"Kept_01.mtemplate"});
    // The pattern is empty again, so the edited template has the contents of the first save and
    // the bytes agree.
    EXPECT_EQ(ReadAll(m_user + "Kept_01.mtemplate"), old);
}

namespace {
// Drives nested modal dialogs: each step waits for the dialog with its
// title, then acts through the widgets, as a user would.
class Steps {
public:
    using Act = std::function<void(QWidget *)>;
    // Steps run in the order they were added. One dialog may have several in a row, which is
    // needed when a later action depends on a posted click having taken effect.
    void Add(const char *title, Act act) { m_steps.push_back({title, std::move(act)}); }
    // Has to be called before the blocking call that opens the dialog. Each tick runs at most one
    // step; if the active dialog has another title, the tick does nothing and the step goes on
    // waiting.
    void Start()
    {
        m_timer = new QTimer();
        QObject::connect(m_timer, &QTimer::timeout, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || m_steps.empty() || modal->windowTitle().toStdString() != m_steps.front().first)
                return;
            if (s_pendingClicks > 0 || !Returned(modal))
                return;
            // The step leaves the queue before it runs. If the action entered an event loop, the
            // timer would fire inside it and would otherwise start the same step again.
            Act act = std::move(m_steps.front().second);
            m_steps.pop_front();
            act(modal);
        });
        m_timer->start(5);
    }
    // The timer's connection holds this, so the timer must not outlive the object.
    ~Steps() { delete m_timer; }
    // False after the dialogs have closed means that some expected dialog did not appear.
    bool Done() const { return m_steps.empty(); }

    // Controls are found by object name, which is the control's number written as text. The result
    // is null if the dialog has no such control.
    static QWidget *Control(QWidget *dialog, int id) { return dialog->findChild<QWidget *>(QString::number(id)); }
    // Later: a click that opens a modal dialog must not block the step.  The
    // next step waits for it, however late a busy machine runs it.
    static void Click(QWidget *dialog, int id)
    {
        auto *button = qobject_cast<QAbstractButton *>(Control(dialog, id));
        ASSERT_NE(button, nullptr) << id;
        ++s_pendingClicks;
        QTimer::singleShot(0, [button = QPointer<QAbstractButton>(button)] {
            // Lowered before click, not after it: click may block in a nested dialog, and with the
            // count still raised that dialog's steps would never run. The guarded pointer covers a
            // button destroyed in the meantime.
            --s_pendingClicks;
            if (button)
                button->click();
        });
    }
    static void Type(QWidget *dialog, int id, const char *text)
    {
        auto *edit = qobject_cast<QLineEdit *>(Control(dialog, id));
        ASSERT_NE(edit, nullptr) << id;
        edit->setText(text);
    }
    static void Choose(QWidget *dialog, int id, const char *entry)
    {
        auto *combo = qobject_cast<QComboBox *>(Control(dialog, id));
        ASSERT_NE(combo, nullptr) << id;
        const int at = combo->findText(entry);
        ASSERT_GE(at, 0) << entry;
        combo->setCurrentIndex(at);
        // Qt sends activated when a person picks an entry, not when setCurrentIndex is called, so
        // it is emitted by hand for handlers that listen to it.
        emit combo->activated(at);
    }

private:
    // Back in a dialog that opened another: a closed dialog is hidden before
    // its DoModal returns, so the one below is active again while the call
    // that opened the other has not yet handled its answer.  It has once the
    // other's window is destroyed (DoModal's last act).
    bool Returned(QWidget *modal)
    {
        // m_seen is a stack of the dialogs met so far, outermost first. With editor, page and slot
        // on it, the page becoming active again has to wait until the slot's window is destroyed;
        // then the slot's entry is cut off. A dialog not on the stack is pushed and can be used at
        // once.
        auto at = std::find(m_seen.begin(), m_seen.end(), modal);
        if (at == m_seen.end()) {
            m_seen.emplace_back(modal);
            return true;
        }
        if (std::any_of(at + 1, m_seen.end(), [](const QPointer<QWidget> &w) { return !w.isNull(); }))
            return false;
        m_seen.erase(at + 1, m_seen.end());
        return true;
    }

    // Static because Click is static, so the count is shared by all Steps objects.
    static inline int s_pendingClicks = 0;
    std::deque<std::pair<std::string, Act>> m_steps;
    // Guarded pointers turn null when their widget is destroyed. That is the sign Returned waits
    // for, and it also keeps a new dialog at a reused address from being taken for an old one.
    std::vector<QPointer<QWidget>> m_seen;
    QTimer *m_timer = nullptr;
};

// Directory iteration has no fixed order, so the names are sorted to make comparisons repeatable.
std::vector<std::string> FilesIn(const std::string &folder)
{
    std::vector<std::string> files;
    for (const auto &e : fs::directory_iterator(folder))
        files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

// These are compared with the whole window title, so they have to repeat the dialogs' wording
// letter for letter.
constexpr char kEditor[] = "Multi Page Template Editor";
constexpr char kSeries[] = "Mutlti-Page Series Properties";
constexpr char kPage[] = "Multi-Page Template Page Properties";
constexpr char kSlot[] = "Single-Page Series Properties";
}  // namespace

class EditorFlowsTest : public EditorsTest {
protected:
    void SetUp() override
    {
        // The installer goes first, so that the recorders set up after it, by the base class and
        // by Reinstall, are the ones in force.
        InstallSettingsEditorDialogs();
        EditorsTest::SetUp();
        boxes.Reinstall();
        fs::create_directories(m_root / "factory");
        qtx.m_userConfig.m_strTemplateDir = (m_root / "factory").string().c_str();
    }
};

// Builds a template through nested dialogs, from an empty name to a saved file, reads it back, and
// saves it again under the same name.
TEST_F(EditorFlowsTest, ATemplateMadeInTheEditorIsWrittenReadAndReplaced)
{
    qtx.InitDefaultTemplate();
    Steps steps;
    // The click is only posted here. Typing the name is a separate step for the same dialog, so it
    // happens after the click has been handled.
    steps.Add(kEditor, [](QWidget *d) {
        Steps::Click(d, 1119);
    });
    steps.Add(kEditor, [](QWidget *d) {
        Steps::Type(d, 1106, "Stress Rest");
        Steps::Click(d, 1109);
    });
    steps.Add(kSeries, [](QWidget *d) {
        Steps::Type(d, 1106, "Stress");
        // Field 1129 is the pattern and 1132 the largest number of studies, as the values read
        // back below show.
        Steps::Type(d, 1129, "STR*");
        Steps::Type(d, 1132, "2");
        Steps::Click(d, IDOK);
    });
    steps.Add(kEditor, [](QWidget *d) { Steps::Click(d, 1109); });
    steps.Add(kSeries, [](QWidget *d) {
        Steps::Type(d, 1106, "Rest");
        Steps::Click(d, IDOK);
    });
    // Adds four steps for each page: open the page dialog, name the page and open a slot, pick the
    // slot's series, and confirm the page. page is captured by value because the steps run long
    // after the loop has ended.
    for (const char *page : {"First", "Second"}) {
        steps.Add(kEditor, [](QWidget *d) { Steps::Click(d, 1111); });
        steps.Add(kPage, [page](QWidget *d) {
            Steps::Type(d, 1106, page);
            Steps::Click(d, 1109);
        });
        steps.Add(kSlot, [page](QWidget *d) {
            Steps::Choose(d, 1127, std::string(page) == "First" ? "Rest" : "Stress");
            Steps::Click(d, IDOK);
        });
        steps.Add(kPage, [](QWidget *d) { Steps::Click(d, IDOK); });
    }
    std::vector<std::string> seriesShown;
    steps.Add(kEditor, [&](QWidget *d) {
        auto *list = qobject_cast<QTreeWidget *>(Steps::Control(d, 1116));
        for (int i = 0; list && i < list->topLevelItemCount(); ++i)
            seriesShown.push_back(list->topLevelItem(i)->text(0).toStdString());
        Steps::Click(d, IDOK);
    });
    // EditMPTemplate blocks until the editor closes, so the steps must already be ticking.
    steps.Start();
    CTemplateData start = qtx.m_defaultTemplate;
    EXPECT_EQ(qtx.EditMPTemplate(start), 0);
    EXPECT_TRUE(steps.Done());
    // Stress was entered first, yet the list shows Rest first: the editor keeps the series sorted
    // while it is open.
    EXPECT_EQ(seriesShown, (std::vector<std::string>{"Rest", "Stress"}));
    EXPECT_EQ(FilesIn(m_user), std::vector<std::string>{"Stress_Rest_00.mtemplate"});
    const std::string first = ReadAll(m_user + "Stress_Rest_00.mtemplate");
    for (const std::string &e : errors)  // reading the folders may warn; saving must not fail
        EXPECT_EQ(e.find("Error saving"), std::string::npos) << e;
    ASSERT_EQ(qtx.TemplateIndexFromName("Stress Rest"), 0);
    // A reference into the template list, so it is read before the second edit below can change
    // that list. Because of the sorting, index 1 is Stress.
    const CTemplateData &read = qtx.m_templates[0];
    ASSERT_EQ(read.m_Series.GetSize(), 2);
    EXPECT_EQ(read.m_Series[1].m_strAutoMatch.str(), "STR*");
    EXPECT_EQ(read.m_Series[1].m_nMaxSeries, 2);
    ASSERT_EQ(read.m_Pages.GetSize(), 2);
    EXPECT_EQ(read.m_Pages[0].m_strUserPageName.str(), "First");
    EXPECT_EQ(read.m_Pages[0].m_SeriesNames[0].str(), "Rest");
    EXPECT_EQ(read.m_Pages[1].m_SeriesNames[0].str(), "Stress");
    EXPECT_EQ(read.m_Pages[1].m_SlotNames[0].str(), "Any");

    // Saved again under its name: Yes replaces the file with the same bytes.
    boxes.answers = {IDYES};
    Steps again;
    std::vector<std::string> pagesShown;
    again.Add(kEditor, [&](QWidget *d) {
        auto *list = qobject_cast<QTreeWidget *>(Steps::Control(d, 1112));
        for (int i = 0; list && i < list->topLevelItemCount(); ++i)
            pagesShown.push_back(list->topLevelItem(i)->text(0).toStdString());
        Steps::Click(d, IDOK);
    });
    again.Start();
    // The editor gets a copy, so the entry in the list is not altered while the dialog is open.
    CTemplateData reopened = qtx.m_templates[0];
    EXPECT_EQ(qtx.EditMPTemplate(reopened), 0);
    EXPECT_EQ(pagesShown, (std::vector<std::string>{"First", "Second"}));
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown.back().caption, "Overwrite template");
    // The old file was still there when the new one was written, so the number went from _00 to
    // _01 before _00 was deleted. Equal bytes show that reading and writing lose nothing.
    EXPECT_EQ(FilesIn(m_user), std::vector<std::string>{"Stress_Rest_01.mtemplate"});
    EXPECT_EQ(ReadAll(m_user + "Stress_Rest_01.mtemplate"), first);
}

namespace {
// The lines of a profile with one level, two visible fields and one rule for Rest. The end line is
// left out, so callers can add further rules before closing the file.
std::vector<std::pair<std::string, std::string>> ProfileHead(const std::string &name)
{
    return {{"Selection Profile Saver file", ""}, {"version of keys", "1"}, {"profile name", name},
            {"mp template name", "Stress Rest"}, {"begin level", ""}, {"match level", "0"},
            {"match level name", "Study"}, {"begin cap entry", ""}, {"cap field name", "Patient Name"},
            {"cap field num", "0"}, {"cap field visible", "true"}, {"begin cap entry", ""},
            {"cap field name", "Study Description"}, {"cap field num", "1"}, {"cap field visible", "true"},
            {"begin rule", ""}, {"mp study id", "Rest"}, {"begin rule entry", ""}, {"match field num", "1"},
            {"match string", "REST"}};
}

void SelectListRow(QWidget *dialog, int id, int row)
{
    auto *tree = qobject_cast<QTreeWidget *>(Steps::Control(dialog, id));
    ASSERT_NE(tree, nullptr) << id;
    ASSERT_LT(row, tree->topLevelItemCount());
    // Clears first, so the commands that act on the selection find exactly this row.
    tree->clearSelection();
    tree->topLevelItem(row)->setSelected(true);
}

int ListCount(QWidget *dialog, int id)
{
    auto *tree = qobject_cast<QTreeWidget *>(Steps::Control(dialog, id));
    // -1 tells a missing list from an empty one, which gives 0.
    return tree ? tree->topLevelItemCount() : -1;
}
}  // namespace

// Renames a profile, copies its rule and edits the copy, then compares the new file line by line.
// The hand-written original has to survive, since it belongs to the old name.
TEST_F(EditorFlowsTest, ARenamedProfileWithAnEditedCopyOfItsRuleIsWrittenAsANewFile)
{
    fs::create_directories(m_root / "connections");
    const std::string connections = (m_root / "connections").string() + "/";
    qtx.m_userConfig.m_strConnectionsDir = connections.c_str();
    // The profile refers to its template by the name "Stress Rest", so a template of that name is
    // added before the profile is read.
    qtx.m_templates.Add(Template("Stress Rest"));
    auto head = ProfileHead("Chest");
    head.push_back({"end of Selection Profile file", ""});
    const std::string handMade = SettingsLines(head);
    {
        std::ofstream(connections + "hand.selprofile", std::ios::binary) << handMade;
    }
    qtx.ReadSelectionProfiles(connections.c_str());
    ASSERT_EQ(qtx.m_selectionProfiles.size(), 1u);

    Steps steps;
    steps.Add("Selection Profile Edit", [](QWidget *d) {
        // Field 1028 is the profile name and list 1031 holds the rules; 1121 copies the selected
        // rule and 1120 in the next step opens the copy for editing.
        Steps::Type(d, 1028, "Chest Renamed");
        SelectListRow(d, 1031, 0);
        Steps::Click(d, 1121);
    });
    steps.Add("Selection Profile Edit", [](QWidget *d) {
        EXPECT_EQ(ListCount(d, 1031), 2);
        Steps::Click(d, 1120);  // Copy left the copy selected
    });
    steps.Add("Edit Selection Profile Rule", [](QWidget *d) {
        Steps::Choose(d, 1100, "Stress");
        // Row 1 is the field "Study Description", the one on which the copied rule matches "REST".
        // Button 1120 opens the dialog for its text.
        SelectListRow(d, 1024, 1);
        Steps::Click(d, 1120);
    });
    steps.Add("Selection Profile Rule Entry Edit", [](QWidget *d) {
        Steps::Type(d, 1034, "STRESS");
        Steps::Click(d, IDOK);
    });
    steps.Add("Edit Selection Profile Rule", [](QWidget *d) { Steps::Click(d, IDOK); });
    steps.Add("Selection Profile Edit", [](QWidget *d) { Steps::Click(d, IDOK); });
    steps.Start();
    std::string saved;
    CSelectionProfile start = qtx.m_selectionProfiles[0];
    EXPECT_EQ(qtx.EditSelectionProfile(start, 0, &saved, nullptr), 0);
    EXPECT_TRUE(steps.Done());
    EXPECT_EQ(saved, "Chest Renamed");
    EXPECT_EQ(ReadAll(connections + "hand.selprofile"), handMade);
    const std::vector<std::string> files = FilesIn(connections);
    ASSERT_EQ(files.size(), 2u);
    // The new file's name is not fixed by the test: with two files present, it is the one that is
    // not the hand-written file. Its last 11 characters must be ".selprofile".
    const std::string written = files[0] == "hand.selprofile" ? files[1] : files[0];
    EXPECT_EQ(written.substr(written.size() - 11), ".selprofile");
    auto expected = ProfileHead("Chest Renamed");
    // The Rest rule stays first and unchanged, and the edited copy follows it before the end line.
    for (const auto &line : std::vector<std::pair<std::string, std::string>>{
             {"begin rule", ""}, {"mp study id", "Stress"}, {"begin rule entry", ""}, {"match field num", "1"},
             {"match string", "STRESS"}, {"end of Selection Profile file", ""}})
        expected.push_back(line);
    EXPECT_EQ(ReadAll(connections + written), SettingsLines(expected));

    // Reopened: both rules; the reserved name is refused and the dialog stays.
    const int index = qtx.SelectionProfileIndexFromName("Chest Renamed");
    ASSERT_GE(index, 0);
    boxes.shown.clear();
    Steps again;
    int rules = -1;
    again.Add("Selection Profile Edit", [&](QWidget *d) {
        rules = ListCount(d, 1031);
        Steps::Type(d, 1028, "*none*");
        Steps::Click(d, IDOK);
    });
    // Runs after the OK click of the previous step. The dialog is still open with its box already
    // recorded, and Cancel now closes it without saving.
    again.Add("Selection Profile Edit", [&](QWidget *d) {
        EXPECT_EQ(boxes.shown.size(), 1u);
        Steps::Click(d, IDCANCEL);
    });
    again.Start();
    CSelectionProfile reopened = qtx.m_selectionProfiles[static_cast<size_t>(index)];
    // 1 reports that nothing was saved, and the folder still holds the same two files.
    EXPECT_EQ(qtx.EditSelectionProfile(reopened, 0, &saved, nullptr), 1);
    EXPECT_TRUE(again.Done());
    EXPECT_EQ(rules, 2);
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown[0].caption, "Invalid Selection Profile");
    EXPECT_EQ(FilesIn(connections).size(), 2u);
}

namespace {
// Level 0 offers the quick-search fields 2 (text) and 0 (integer).
CDirCapability FilterCapability()
{
    CDirCapability caps;
    caps.SetNumFields(3);
    const char *names[] = {"Age", "Unused", "Patient Name"};
    for (int f = 0; f < 3; ++f) {
        CDirField field;
        field.SetName(names[f]);
        caps.SetField(f, field);
    }
    caps.SetNumLevels(1);
    CDirLevelCapability level;
    // Fields are offered in the order they are added here, not by number: row 0 is Patient Name,
    // field 2, and row 1 is Age, field 0. Field 1 is not offered at all.
    level.AddFieldWithFlags(2, true, false, false);
    level.AddFieldWithFlags(0, true, false, false);
    caps.SetLevelCap(0, level);
    return caps;
}

// A row with a text value, an integer value and a text of its own, so a test can tell which of the
// three an action changes.
CMatch FilterQuery()
{
    CMatch query;
    query.SetNumFields(3);
    CMatchValue text;
    text.SetType(FIELD_TYPE_STRING);
    text.SetFromText("SMITH*");
    query.SetField(2, text);
    CMatchValue number;
    number.SetType(FIELD_TYPE_INTEGER);
    number.SetInt(40);
    query.SetField(0, number);
    query.SetText("kept");
    return query;
}

std::vector<std::string> Column(CListCtrl &list, int column)
{
    std::vector<std::string> values;
    for (int i = 0; i < list.GetItemCount(); ++i)
        values.push_back(list.GetItemText(i, column).str());
    return values;
}
}  // namespace

TEST_F(EditorsTest, FilterEditsTextValuesOnlyAndClears)
{
    const CDirCapability caps = FilterCapability();
    const CMatch query = FilterQuery();
    // Only level 0 exists, so asking for level 3 throws. The exception arrives as a pointer and
    // has to be released with Delete; an int is thrown in its place, giving EXPECT_THROW a type to
    // check.
    EXPECT_THROW(
        {
            try {
                CFilterDlg bad(&query, &caps, 3, nullptr);
            } catch (CBrondiException *e) {
                e->Delete();
                throw 1;
            }
        },
        int);

    CFilterDlg dialog(&query, &caps, 0, nullptr);
    std::vector<std::string> names, before, afterEdit, afterInteger, afterClear;
    std::string caption, offered;
    Steps steps;
    steps.Add("Filter", [&](QWidget *) {
        names = Column(dialog.m_FieldList, 0);
        before = Column(dialog.m_FieldList, 1);
        dialog.m_FieldList.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
        // Posted rather than called, because the double-click opens a nested modal dialog and
        // would block this step. The next step waits for that dialog's title.
        QTimer::singleShot(0, [&] { dialog.DispatchNotify(1181, NMLISTVIEW{NM_DBLCLK, 0, 0, {}}); });
    });
    steps.Add("Patient Name", [&](QWidget *d) {
        caption = d->windowTitle().toStdString();
        offered = qobject_cast<QLineEdit *>(Steps::Control(d, 1183))->text().toStdString();
        Steps::Type(d, 1183, "");
        Steps::Click(d, IDOK);
    });
    steps.Add("Filter", [&](QWidget *) {
        afterEdit = Column(dialog.m_FieldList, 1);
        dialog.m_FieldList.SetItemState(0, 0, LVIS_SELECTED);
        dialog.m_FieldList.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
        // Called directly, since for an integer no dialog opens that could block. The values are
        // then compared to show that nothing changed.
        dialog.DispatchNotify(1181, NMLISTVIEW{NM_DBLCLK, 1, 0, {}});  // an integer: no Text dialog
        afterInteger = Column(dialog.m_FieldList, 1);
        dialog.DispatchCommand(1184);
        afterClear = Column(dialog.m_FieldList, 1);
        // Steps does not close dialogs by itself, so the last step has to, or DoModal would not
        // return.
        dialog.EndDialog(IDOK);
    });
    steps.Start();
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(steps.Done());
    EXPECT_EQ(names, (std::vector<std::string>{"Patient Name", "Age"}));
    EXPECT_EQ(before, (std::vector<std::string>{"SMITH*", "40"}));
    EXPECT_EQ(offered, "SMITH*");
    EXPECT_EQ(afterEdit, (std::vector<std::string>{"", "40"}));
    EXPECT_EQ(afterInteger, afterEdit);
    EXPECT_EQ(afterClear, (std::vector<std::string>{"", ""}));
    // Clearing empties the dialog's own copy of the query, both its fields and its text.
    EXPECT_FALSE(dialog.m_Query.GetField(2).IsSet());
    EXPECT_TRUE(dialog.m_Query.GetText().empty());
    EXPECT_EQ(query.GetText(), "kept");  // the caller's row is untouched
}

TEST_F(EditorsTest, SelectTemplateOffersTheNamesSortedAndEmptyGivesNothing)
{
    CTemplateDataArray templates;
    templates.Add(Template("Zeta"));
    templates.Add(Template("alpha"));
    CSelectTemplateDlg dialog(&templates, nullptr);
    EXPECT_EQ(RunWith(dialog, [&] { dialog.DispatchCommand(IDOK); }), IDOK);
    // OK is pressed without choosing, so the first name is taken. "alpha" comes before "Zeta" only
    // when case is ignored.
    EXPECT_EQ(dialog.m_strSelected.str(), "alpha");
    CTemplateDataArray none;
    CSelectTemplateDlg empty(&none, nullptr);
    EXPECT_EQ(RunWith(empty, [&] { empty.DispatchCommand(IDOK); }), IDOK);
    // OK still closes the dialog when there is nothing to offer, so IDOK alone does not mean that
    // a template was chosen; the name has to be checked as well.
    EXPECT_TRUE(empty.m_strSelected.IsEmpty());
}
