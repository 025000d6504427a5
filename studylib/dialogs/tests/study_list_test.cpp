// The Select A Study dialog and its study list, driven with QTest on the
// offscreen platform over a scripted location: column sorts, the delete
// question, the selection from a non-terminal row, and Next at the ends of
// the levels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "InterfaceTestSupport.h"
#include "ListViewWidget.h"
#include "LocationMatchDlg.h"
#include "Menu.h"
#include "ModalButtons.h"
#include "PtStdy.h"
#include "SaverStudies.h"
#include "StudyOfSaver.h"
#include "QTXInterface_Private.h"
#include "ScriptedLocation.h"
#include "SelectionProfile.h"
#include "SettingsEditSeams.h"
#include "UiThread.h"

namespace {
// Reduces rows to "field 0/field 1" so that whole lists can be compared at once; an empty second
// field leaves the slash, as in "Roe/".
std::vector<std::string> Names(const std::vector<CMatch> &rows)
{
    std::vector<std::string> names;
    for (const CMatch &row : rows)
        names.push_back(row.GetField(0).GetText() + "/" + row.GetField(1).GetText());
    return names;
}

// "Perfusion" of the template "Cardiac" with a Stress series; at level, the
// rows named name (field 0) are Stress.
CSelectionProfile PerfusionProfile(CSelector &selector, int level, const char *name = "stress")
{
    // The capabilities are read at the time of the call, so a test that needs a deeper level must
    // set the script's levels before building the profile.
    CDirCapability caps;
    selector.GetCapabilities(caps);
    CSelectionProfile profile;
    profile.m_strName = "Perfusion";
    profile.m_strTemplateName = "Cardiac";
    profile.m_Template.m_strName = "Cardiac";
    CTemplateSeries series;
    series.m_strName = "Stress";
    profile.m_Template.m_Series.Add(series);
    // This must come before m_Levels is indexed below: the profile starts out empty, and it is
    // here that it takes on the selector's levels.
    profile.SyncWithCapabilities(caps);
    CSelectionRule rule;
    // The study id has to name a series of the profile's template; the test with the id "Nowhere"
    // shows that a profile is refused otherwise.
    rule.m_strStudyId = "Stress";
    rule.AddEntry(0, name);
    profile.m_Levels[static_cast<std::size_t>(level)].m_TermRules.push_back(rule);
    return profile;
}

// Shared set-up of the dialog tests: a selector that answers from a script, a settings folder of
// its own, and recorders for message boxes and errors in place of real windows. Googletest builds
// a new fixture for each test, so rows, logs and settings do not carry over between tests, though
// they do between the cases within one.
class StudyList : public ::testing::Test {
public:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        EnsureUiApplication();
        ::setenv("QTX_SETTINGS_DIR", root.path().c_str(), 1);
        location.m_strName = "Scripted";
        selector = MakeScriptedSelector(location, script);
        // Errors are collected instead of shown, since a modal box would stop an unattended run.
        // The function captures this fixture, which is why TearDown has to put the old one back.
        m_oldError = SetErrorDialog([this](CQTXInterface_Private &, const char *message, const char *, CWnd *) {
            errors.push_back(message);
        });
    }
    void TearDown() override
    {
        SetErrorDialog(m_oldError);
        ::unsetenv("QTX_SETTINGS_DIR");
    }
    // Runs the dialog at the level; act runs once it is up and ends it.
    int Run(CLocationMatchDlg &dialog, std::function<void()> act)
    {
        // DoModal blocks, so the action is queued first and runs from the dialog's own event loop.
        // It must end the dialog on every path, or Run does not return.
        QTimer::singleShot(0, [act] { act(); });
        return static_cast<int>(dialog.DoModal());
    }
    void Select(CSelectFromLocationCtl &list, std::vector<int> items)
    {
        // Clearing every item first makes the selection exactly the given items, whatever was
        // selected before. The numbers are positions in the displayed order, not in the scripted
        // rows.
        for (int i = 0; i < list.GetItemCount(); ++i)
            list.SetItemState(i, 0, LVIS_SELECTED);
        for (int i : items)
            list.SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
    }

    TempFolder root{"study_list"};
    CQTXInterface_Private qtx;
    CLocation location;
    // The selector works from this same object, so rows, levels and notes changed after SetUp
    // still take effect, and its logs of searches and deletes can be read back.
    std::shared_ptr<CFetchScript> script = std::make_shared<CFetchScript>();
    std::shared_ptr<CSelector> selector;
    // Records each message box and answers it from a queue, in the order the boxes appear.
    MessageBoxRecorder boxes;
    std::vector<std::string> errors;
    ErrorDialog m_oldError;
};

TEST_F(StudyList, ColumnClicksSortStablyAndTurnTheDirection)
{
    // The outer index is the level: level 0 has no rows and the dialog opens at level 1. In these
    // tests a last argument of 20 makes a terminal row and 0 a non-terminal one.
    script->rowsAt = {{}, {ListedRow("b", "1", 20), ListedRow("a", "2", 20), ListedRow("b", "0", 20)}};
    CLocationMatchDlg dialog(&qtx, true, true, {}, selector.get(), 1, CMatch(), {}, nullptr, true, nullptr);
    std::vector<std::vector<std::string>> seen;
    Run(dialog, [&] {
        std::vector<CMatch> shown;
        const auto record = [&] {
            dialog.m_List.GetDisplayedRows(shown);
            seen.push_back(Names(shown));
        };
        record();  // the search's rows, sorted on the first column
        // A click on the column already sorted by turns the direction; a click on another column
        // keeps it. The last click shows that a descending order survives the change of column as
        // well.
        for (int column : {0, 0, 1, 1, 0}) {
            dialog.m_List.OnReflectNotify(LVN_COLUMNCLICK, -1, column);
            record();
        }
        dialog.EndDialog(IDCANCEL);
    });
    // Traced: column 0 goes down, then up; column 1 starts up, putting "0" before "1" and "2",
    // then goes down; column 0 stays down, so both b rows precede a. The b rows then keep the
    // order 1, 0 that the sort before left them in, which is what a stable sort means here.
    const std::vector<std::vector<std::string>> expected = {
        {"a/2", "b/1", "b/0"},  // equal names keep the search's order
        {"b/1", "b/0", "a/2"},  // the same column again: descending
        {"a/2", "b/1", "b/0"},  // and ascending again
        {"b/0", "b/1", "a/2"},  // another column: in the current direction
        {"a/2", "b/1", "b/0"},
        {"b/1", "b/0", "a/2"},
    };
    EXPECT_EQ(seen, expected);
    // Sorting works on the rows already fetched: five clicks add no search to the one made on
    // opening.
    EXPECT_EQ(script->searchedLevels, std::vector<int>{1});
}

TEST_F(StudyList, WhatASearchCouldNotDoIsSaidBesideItsRows)
{
    script->rowsAt = {{}, {ListedRow("a", "1", 20)}};
    script->searchNotes = {"Unpacking /disc/x.qvz failed: unzip exit code 9; the archive is kept.", "second"};
    CLocationMatchDlg dialog(&qtx, true, true, {}, selector.get(), 1, CMatch(), {}, nullptr, true, nullptr);
    int shown = -1;
    Run(dialog, [&] {
        shown = dialog.m_List.GetShownCount();
        dialog.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Search notes");
    // Both notes are joined by a line break into a single box, rather than one box for each.
    EXPECT_EQ(boxes.boxes[0].text, script->searchNotes[0] + "\n" + script->searchNotes[1]);

    // A search that notes nothing says nothing.
    script->searchNotes.clear();
    // A second dialog over the same script, now without notes; the count stays at the one box
    // recorded above.
    CLocationMatchDlg quiet(&qtx, true, true, {}, selector.get(), 1, CMatch(), {}, nullptr, true, nullptr);
    Run(quiet, [&] { quiet.EndDialog(IDCANCEL); });
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(StudyList, DeleteAsksOnlyAboveTwoRowsAndSearchesAgain)
{
    script->rowsAt = {{},
                      {ListedRow("a", "1", 20), ListedRow("b", "2", 20), ListedRow("c", "3", 20),
                       ListedRow("d", "4", 20)}};
    CLocationMatchDlg dialog(&qtx, true, true, {}, selector.get(), 1, CMatch(), {}, nullptr, true, nullptr);
    // The first delete covers two rows and takes no answer from the queue, so No goes to the
    // second delete and Yes to the third. If two rows were asked about too, the answers would
    // shift and the deleted lists below would differ.
    boxes.answers = {IDNO, IDYES};
    Run(dialog, [&] {
        Select(dialog.m_List, {0, 1});
        dialog.m_List.DeleteSelected();
        Select(dialog.m_List, {0, 1, 2});
        dialog.m_List.DeleteSelected();  // answered No
        // The script still returns all four rows after a delete, so positions 1 to 3 are b, c and
        // d even though b was in the first delete.
        Select(dialog.m_List, {1, 2, 3});
        dialog.m_List.DeleteSelected();  // answered Yes
        dialog.EndDialog(IDCANCEL);
    });
    ASSERT_EQ(script->deleted.size(), 2u);
    EXPECT_EQ(Names(script->deleted[0]), (std::vector<std::string>{"a/1", "b/2"}));
    EXPECT_EQ(Names(script->deleted[1]), (std::vector<std::string>{"b/2", "c/3", "d/4"}));
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].caption, "Confirm Delete");
    EXPECT_EQ(boxes.boxes[0].text, "Are you sure?\r\nReally Delete 3 entries?");
    // The refused delete starts no search: opening, first delete and third delete make three.
    EXPECT_EQ(script->searchedLevels.size(), 3u);  // the first search and one after each delete
}

TEST_F(StudyList, SelectionFromANonTerminalRowOnAndTerminalRowsConfirmed)
{
    script->rowsAt = {{}, {ListedRow("a", "1", 20), ListedRow("b", "2", 0), ListedRow("c", "3", 20)}};
    CLocationMatchDlg dialog(&qtx, true, true, {}, selector.get(), 1, CMatch(), {}, nullptr, true, nullptr);
    std::vector<CMatch> picked;
    bool confirmedTerminalOnly = false;
    Run(dialog, [&] {
        Select(dialog.m_List, {0, 1, 2});
        // With a terminal, b non-terminal and c terminal all selected, the result starts at b, so
        // a is left out while c, which comes after b, is kept.
        dialog.m_List.GetSelectedRows(picked);
        Select(dialog.m_List, {0});
        // With only terminal rows selected nothing has to be expanded, and the row itself becomes
        // the result.
        confirmedTerminalOnly = dialog.ConfirmSelection();
        dialog.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(Names(picked), (std::vector<std::string>{"b/2", "c/3"}));
    EXPECT_TRUE(confirmedTerminalOnly);
    EXPECT_EQ(Names(dialog.m_Results), std::vector<std::string>{"a/1"});
}

TEST_F(StudyList, NextAtLevelZeroPassesTheQueryAndTheLastLevelDefaultsToOpen)
{
    // At level 0 the query row passed in stands in for a choice from a list; Next hands it on
    // unchanged as the result, together with the level to go to.
    CLocationMatchDlg first(&qtx, true, true, {}, selector.get(), 0, ListedRow("Roe", "", 0), {}, nullptr, true,
                            nullptr);
    std::string help;
    EXPECT_EQ(Run(first,
                  [&] {
                      help = first.m_strHelp.str();
                      // No EndDialog is needed here because Next itself closes the dialog with
                      // IDOK.
                      first.OnNext();
                  }),
              IDOK);
    EXPECT_EQ(first.m_nAction, MATCH_NEXT);
    EXPECT_EQ(first.m_nLevel, 1);
    EXPECT_EQ(Names(first.m_Results), std::vector<std::string>{"Roe/"});
    EXPECT_EQ(help.rfind("You may enter a partial 'Name' in the box", 0), 0u);

    script->rowsAt = {{}, {ListedRow("a", "1", 20)}};
    CLocationMatchDlg last(&qtx, true, true, {}, selector.get(), 1, CMatch(), {}, nullptr, false, nullptr);
    // The starting values are the opposite of what is expected, so the checks cannot pass unless
    // the action really read the controls.
    int defaultId = 0;
    bool nextEnabled = true, openEnabled = true;
    Run(last, [&] {
        defaultId = last.GetDefID();
        nextEnabled = last.GetDlgItem(1105)->IsWindowEnabled();
        openEnabled = last.GetDlgItem(IDOK)->IsWindowEnabled();
        last.OnNext();  // nothing happens at the last level
        last.EndDialog(IDCANCEL);
    });
    // Open stays the default button at the last level even when it is disabled.
    EXPECT_EQ(defaultId, IDOK);
    EXPECT_FALSE(nextEnabled);
    EXPECT_FALSE(openEnabled);  // opening is not allowed here
    // Still -1, so neither Next at the last level nor the cancel recorded an action.
    EXPECT_EQ(last.m_nAction, -1);
    EXPECT_TRUE(errors.empty());
}
}  // namespace

namespace {
TEST_F(StudyList, AnInvalidProfileChosenInTheBoxIsShownAndTheDialogStays)
{
    script->rowsAt = {{}, {ListedRow("a", "1", 20)}};
    CDirCapability caps;
    selector->GetCapabilities(caps);
    CSelectionProfile bad;
    bad.m_strName = "Bad";
    // The levels must be filled in before the rule is added to level 1 below. The profile
    // therefore fits the location, and its only flaw is the rule's study id.
    bad.SyncWithCapabilities(caps);
    CSelectionRule rule;
    rule.m_strStudyId = "Nowhere";  // no series of its (empty) template
    rule.AddEntry(0, "a");
    bad.m_Levels[1].m_TermRules.push_back(rule);
    qtx.m_selectionProfiles.push_back(bad);

    CLocationMatchDlg dialog(&qtx, true, true, {}, selector.get(), 1, CMatch(), {}, nullptr, true, nullptr);
    int shownRows = -1;
    Run(dialog, [&] {
        auto *box = dynamic_cast<CComboBox *>(dialog.GetDlgItem(1018));
        box->SetCurSel(box->FindStringExact(-1, "Bad"));
        // Setting the selection from code sends no notification in MFC, so the change has to be
        // dispatched for the dialog to react.
        dialog.DispatchNotifyCommand(1018, CBN_SELCHANGE);  // as the user's choice
        dialog.DispatchCommand(1019);                       // Show Unmatched
        shownRows = dialog.m_List.GetItemCount();
        dialog.EndDialog(IDCANCEL);
    });
    // One error for choosing the profile and one for the Show Unmatched command, which applies the
    // profile again.
    ASSERT_EQ(errors.size(), 2u);
    for (const std::string &error : errors)
        EXPECT_EQ(error.rfind("Error applying selection profile:\nSelection Profile Invalid:\n", 0), 0u) << error;
    // The list still shows its row although the profile could not be applied.
    EXPECT_EQ(shownRows, 1);
}
}  // namespace

namespace {
TEST_F(StudyList, ConfirmingTwoPatientRowsSearchesTheNextLevelOnceAndKeepsRowsWithAStudyId)
{
    // Set before the profile is built, because its rule goes into level 2, which must exist by
    // then.
    script->levels = 3;
    script->rowsAt = {{},
                      {ListedRow("p1", "1", 0), ListedRow("p2", "2", 0), ListedRow("p3", "3", 0)},
                      {ListedRow("stress", "s1", 20), ListedRow("other", "o1", 20), ListedRow("stress", "s2", 20)}};
    qtx.m_selectionProfiles.push_back(PerfusionProfile(*selector, 2));

    CLocationMatchDlg dialog(&qtx, true, true, {}, selector.get(), 1, CMatch(), {}, nullptr, true, nullptr);
    dialog.m_strProfile = "Perfusion";
    bool confirmed = false;
    // A value no search would give, so the check shows that ExpandNonTerm wrote it. It becomes 2
    // here because both chosen rows are non-terminal and only level 2 contributes results.
    int firstLevel = -2;
    Run(dialog, [&] {
        Select(dialog.m_List, {0, 2});
        dialog.CollectSelection();
        // Works on what CollectSelection has just gathered, so the two calls have to come in this
        // order.
        dialog.ExpandNonTerm(firstLevel);
        // The selection is made anew because ConfirmSelection goes through collecting and
        // expanding by itself, which accounts for the second search of level 2.
        Select(dialog.m_List, {0, 2});
        confirmed = dialog.ConfirmSelection();  // without a multi-study step: the rows as singles
        dialog.EndDialog(IDCANCEL);
    });
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(firstLevel, 2);
    // "other" matches no rule of the profile and is dropped from the expansion; the two stress
    // rows keep their order.
    EXPECT_EQ(Names(dialog.m_Results), (std::vector<std::string>{"stress/s1", "stress/s2"}));
    // The list's own search, then one search of level 2 per expansion, with both rows as parents.
    EXPECT_EQ(script->searchedLevels, (std::vector<int>{1, 2, 2}));
    // The number of parents per search: none for the opening one, then both patient rows together,
    // not one search for each patient.
    EXPECT_EQ(script->searchParents, (std::vector<std::size_t>{0, 2, 2}));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(errors.empty());
}
}  // namespace

namespace {
TEST_F(StudyList, ExpandingSearchesOnceAndWarnsOfRowsOfALevelShowingOtherFields)
{
    // Both cases expand the same selection, one non-terminal and two terminal rows; they differ
    // only in whether level 2 shows the same fields as level 1.
    const struct {
        const char *name;
        int nameOnlyLevel;
        std::vector<std::string> results;
        const char *warning;
    } cases[] = {
        {"same fields: every terminal row kept", -1, {"b/2", "c/3", "stress/s1", "stress/s2"}, nullptr},
        {"level 2 shows other fields than level 1", 2, {"b/2", "c/3"},
         "Warning - 2 entries could not be automatically expanded because they were not compatible with the "
         "selection profile"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new script gives each case empty search logs. The selector has to be rebuilt over it,
        // and the profile after that, since the profile copies the selector's capabilities.
        script = std::make_shared<CFetchScript>();
        script->levels = 3;
        script->nameOnlyLevel = c.nameOnlyLevel;
        script->rowsAt = {{},
                          {ListedRow("a", "1", 0), ListedRow("b", "2", 20), ListedRow("c", "3", 20)},
                          {ListedRow("stress", "s1", 20), ListedRow("other", "o1", 20), ListedRow("stress", "s2", 20)}};
        selector = MakeScriptedSelector(location, script);
        qtx.m_selectionProfiles = {PerfusionProfile(*selector, 2)};
        boxes.boxes.clear();
        CLocationMatchDlg dialog(&qtx, true, true, {}, selector.get(), 1, CMatch(), {}, nullptr, true, nullptr);
        dialog.m_strProfile = "Perfusion";
        int firstLevel = -2;
        Run(dialog, [&] {
            Select(dialog.m_List, {0, 1, 2});
            dialog.CollectSelection();
            dialog.ExpandNonTerm(firstLevel);
            dialog.EndDialog(IDCANCEL);
        });
        // The terminal rows b and c already belong to the results, so the first level is 1 and not
        // the level reached by expanding.
        EXPECT_EQ(firstLevel, 1);
        // Terminal rows of the list come first and the expanded ones after them. In the second
        // case the two stress rows are left out, and they are the 2 entries of the warning;
        // "other" does not match the rule and is not counted.
        EXPECT_EQ(Names(dialog.m_Results), c.results);
        // The list's search, then level 2 once with the one non-terminal row as parent.
        EXPECT_EQ(script->searchedLevels, (std::vector<int>{1, 2}));
        EXPECT_EQ(script->searchParents, (std::vector<std::size_t>{0, 1}));
        if (!c.warning) {
            EXPECT_TRUE(boxes.boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].caption, "Auto expansion warning");
        EXPECT_EQ(boxes.boxes[0].type, MB_ICONEXCLAMATION);
        EXPECT_EQ(boxes.boxes[0].text, c.warning);
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(StudyList, ConfirmingWithAProfileArrangesInTheMultiStudyDialogWhosePlanMakesTheStudies)
{
    // The step is set outside the fixture and would outlast this test, so the old one is kept and
    // put back at the end.
    const MultiStudyStep old = SetMultiStudyStep(ArrangeMultiStudies);
    TempFolder studies{"arranged_studies"};
    const std::string rest = MakeSaverStudy(studies.path(), "rest", 11);
    const std::string stress = MakeSaverStudy(studies.path(), "stress", 12);
    ASSERT_FALSE(rest.empty() || stress.empty());
    script->rowsAt = {{}, {ListedRow("Doe", "stress", 20), ListedRow("Doe", "rest", 20)}};
    CSelectionProfile profile = PerfusionProfile(*selector, 1, "Doe");
    CTemplateSeries series;
    series.m_strName = "Rest";
    profile.m_Template.m_Series.Add(series);
    // The helper's rule matches the name, which both rows share, so it could not tell them apart.
    // It is replaced by one rule per series on field 1.
    profile.m_Levels[1].m_TermRules.clear();
    for (const char *id : {"Stress", "Rest"}) {
        CSelectionRule rule;
        rule.m_strStudyId = id;
        rule.AddEntry(1, std::string(id) == "Rest" ? "rest" : "stress");
        profile.m_Levels[1].m_TermRules.push_back(rule);
    }
    qtx.m_selectionProfiles = {profile};
    const struct {
        int button;
        bool confirmed;
    } cases[] = {{IDCANCEL, false}, {IDOK, true}};
    for (const auto &c : cases) {
        CLocationMatchDlg dialog(&qtx, true, true, {}, selector.get(), 1, CMatch(), {}, nullptr, true, nullptr);
        dialog.m_strProfile = "Perfusion";
        // Starts as the opposite of the expected value, so the check holds only if
        // ConfirmSelection returned it.
        bool confirmed = !c.confirmed, arranged = false;
        Run(dialog, [&] {
            Select(dialog.m_List, {0, 1});
            // Has to be armed before ConfirmSelection, which blocks inside the "Multi Study"
            // dialog until a button is pressed.
            PressWhenShown("Multi Study", c.button, arranged);
            confirmed = dialog.ConfirmSelection();
            dialog.EndDialog(IDCANCEL);
        });
        EXPECT_TRUE(arranged);
        EXPECT_EQ(confirmed, c.confirmed);
        // A plan exists only after OK; after Cancel the selection counts as not confirmed and
        // there is nothing further to check.
        EXPECT_EQ(static_cast<bool>(dialog.m_Plan), c.confirmed);
        if (!dialog.m_Plan)
            continue;
        // The transfer brings each chosen row's study; the plan combines them, Rest first.
        std::vector<CMatch> transferred = dialog.m_Results;
        for (CMatch &row : transferred)
            row.AddStdy(row.GetField(1).GetText() == "rest" ? rest : stress);
        std::vector<std::string> files;
        EXPECT_TRUE(dialog.m_Plan(qtx, transferred, files));
        ASSERT_EQ(files.size(), 1u);
        // The study is loaded again from the file the plan wrote, so the checks cover what was
        // saved and not objects still in memory.
        std::unique_ptr<CPtStdy> combined = MakeStudyOfSaver(files[0].c_str(), CString());
        ASSERT_TRUE(combined && combined->IsMultiStdy());
        ASSERT_EQ(combined->GetNumStudies(), 2);
        // Rest is first although both the list and the template have Stress before it, so the
        // order comes from the arrangement and not from the selection.
        EXPECT_STREQ(combined->GetStudy(0)->GetSaverName(), rest.c_str());
        EXPECT_STREQ(combined->GetStudy(1)->GetSaverName(), stress.c_str());
    }
    SetMultiStudyStep(old);
    EXPECT_TRUE(errors.empty());
}

// The list item showing the row named name (-1 when none).
int ItemNamed(CSelectFromLocationCtl &list, const std::string &name)
{
    // Searches the displayed order and returns the first match; callers look a row up again after
    // an edit because the list may have been refilled.
    for (int i = 0; i < list.GetItemCount(); ++i)
        if (list.GetItemText(i, 0).str() == name)
            return i;
    return -1;
}

void RightClick(CSelectFromLocationCtl &list, int item)
{
    // Qt lays items out lazily, so the layout is forced before the item's rectangle is asked for.
    // The click goes to the viewport because that rectangle is in viewport coordinates.
    list.View()->doItemsLayout();
    const QPoint at = list.View()->visualItemRect(list.View()->topLevelItem(item)).center();
    QTest::mouseClick(list.View()->viewport(), Qt::RightButton, Qt::NoModifier, at);
}

TEST_F(StudyList, RightClickAddsOrEditsARuleThroughTheRuleEditorAndTheProfileEditor)
{
    script->rowsAt = {{}, {ListedRow("a", "1", 20), ListedRow("b", "2", 20)}};
    std::vector<std::vector<std::string>> edited;  // per profile editor run: the level's rules
    // Replaces the profile editor by a recorder that accepts at once. It notes each rule as "study
    // id:match", so the rule of the helper's profile reads "Stress:a".
    const SelectionProfileEditDialog oldEditor =
        SetSelectionProfileEditDialog([&](CQTXInterface_Private &, CSelectionProfile &profile, int level, CWnd *) {
            std::vector<std::string> rules;
            for (const CSelectionRule &rule : profile.m_Levels[static_cast<std::size_t>(level)].m_TermRules)
                rules.push_back(rule.m_strStudyId + ":" + rule.m_Entries.at(0).m_strMatch);
            edited.push_back(rules);
            return IDOK;
        });
    // A saved profile is written into the settings folder and read back with
    // the interface's template of its name.
    qtx.m_userConfig.m_strConnectionsDir = (root.path().string() + "/").c_str();
    qtx.m_templates.Add(PerfusionProfile(*selector, 1).m_Template);
    enum Choice { kNothing, kAdd, kEdit };
    // An empty edited list means that no editor is expected at all: the check on editorShown is
    // derived from it. The second case picks the grayed entry on purpose, to show that this choice
    // has no effect.
    const struct {
        const char *name;
        const char *profile;
        const char *row;
        Choice choice;
        bool tracked, editGrayed;
        std::vector<std::vector<std::string>> edited;
        std::string templateIdAfter;
    } cases[] = {
        {"without a profile nothing happens", "*None*", "b", kAdd, false, false, {}, ""},
        {"an unmatched row offers Edit Rule grayed", "Perfusion", "b", kEdit, true, true, {}, ""},
        {"Add Rule makes a rule of the row", "Perfusion", "b", kAdd, true, true, {{"Stress:a", "Stress:b"}},
         "Stress"},
        {"Edit Rule edits the rule that matched", "Perfusion", "a", kEdit, true, false, {{"Stress:a"}}, "Stress"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        edited.clear();
        // Profiles saved by the case before are removed, so each case starts from the single rule
        // set just below.
        for (const auto &file : std::filesystem::directory_iterator(root.path()))
            if (file.path().extension() == ".selprofile")
                std::filesystem::remove(file.path());
        qtx.m_selectionProfiles = {PerfusionProfile(*selector, 1, "a")};
        CLocationMatchDlg dialog(&qtx, true, true, {}, selector.get(), 1, CMatch(), {}, nullptr, true, nullptr);
        dialog.m_strProfile = c.profile;
        // Row b matches no rule and would be hidden; showing unmatched rows is what makes it
        // available for the right click.
        dialog.m_bShowUnmatched = 1;
        bool tracked = false, grayed = false, editorShown = false;
        std::string templateId;
        Run(dialog, [&] {
            CSelectFromLocationCtl &list = dialog.m_List;
            // The entries' ids: the number of template series (one) plus 2 and 3.
            const int addRule = 3, editRule = 4;
            // Takes the place of the popup menu: it looks at the entries and returns the id of the
            // chosen one, or 0 for none.
            list.m_TrackMenu = [&](CMenu &menu) {
                tracked = true;
                grayed = (menu.GetMenuState(editRule) & MF_GRAYED) != 0;
                EXPECT_EQ(menu.GetMenuString(addRule), "Add Rule");
                EXPECT_EQ(menu.GetMenuString(editRule), "Edit Rule");
                return c.choice == kAdd ? addRule : c.choice == kEdit ? editRule : 0;
            };
            // The rule editor: a new rule uses the row's name; OK.
            QTimer *editorWatch = WhenModalShown([](QWidget *modal) { return modal->findChild<QWidget *>("1024") != nullptr; },
                           [&](QWidget *modal) {
                               auto *fields = modal->findChild<QTreeWidget *>("1024");
                               // A new rule has no entry yet, so the first field is selected and
                               // added with button 1121. An edited rule already has its entry and
                               // is only accepted.
                               if (c.choice == kAdd && fields && fields->topLevelItemCount() > 0) {
                                   fields->topLevelItem(0)->setSelected(true);
                                   ClickControl(modal, 1121);
                               }
                               ClickControl(modal, IDOK);
                           },
                           editorShown);
            // Menu, rule editor and profile editor all run inside this click, so the outcome can
            // be read right after it.
            RightClick(list, ItemNamed(list, c.row));
            // A watch that never fired would go on waiting for a modal window and act on variables
            // of this scope, so it is removed here.
            if (!editorShown)
                delete editorWatch;
            // Looked up again, since applying the edited profile may have changed the list.
            const int item = ItemNamed(list, c.row);
            if (item >= 0)
                templateId = list.GetItemText(item, 2).str();  // "Template ID", after Name and Id
            dialog.EndDialog(IDCANCEL);
        });
        EXPECT_EQ(tracked, c.tracked);
        EXPECT_EQ(grayed, c.editGrayed);
        EXPECT_EQ(editorShown, !c.edited.empty());
        EXPECT_EQ(edited, c.edited);
        if (!c.edited.empty()) {
            EXPECT_EQ(templateId, c.templateIdAfter);
        }
    }
    // The recorder refers to local variables of this test, so it must not stay installed after the
    // test returns.
    SetSelectionProfileEditDialog(oldEditor);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(boxes.boxes.empty());
}
}  // namespace

namespace {
// Failures of the right click's rule editing go to the Error dialog; the
// Select A Study dialog stays up and nothing is saved.
TEST_F(StudyList, RightClickFailuresShowTheErrorDialogAndTheDialogStays)
{
    // Row a matches the profile's rule and row b does not; b is the one right-clicked, so that Add
    // Rule has a new rule to make.
    script->rowsAt = {{}, {ListedRow("a", "1", 20), ListedRow("b", "2", 20)}};
    bool profileEditorRan = false;
    const SelectionProfileEditDialog oldEditor =
        SetSelectionProfileEditDialog([&](CQTXInterface_Private &, CSelectionProfile &, int, CWnd *) {
            profileEditorRan = true;
            return IDOK;
        });
    const struct {
        const char *name;
        // Changes one level of a good profile so that the edit fails at a chosen point; a plain
        // function pointer suffices because the lambdas capture nothing.
        void (*spoil)(CSelectionLevel &);
        const char *error;
    } cases[] = {
        // A field the row does not have: the rule editor cannot fill its list.
        {"the rule editor fails in its set-up",
         [](CSelectionLevel &level) {
             CSelectionCapEntry ghost;
             // The scripted rows have no such field, yet the entry is marked visible, so the rule
             // editor tries to show it.
             ghost.m_nField = 999;
             ghost.m_strName = "Ghost";
             ghost.m_bVisible = true;
             level.m_CapEntries.push_back(ghost);
         },
         "Error editing the rule"},
        // The first field under another name: once a rule uses it, the profile
        // no longer fits the location.
        {"the edited profile no longer fits",
         [](CSelectionLevel &level) { level.m_CapEntries.at(0).m_strName = "Renamed"; },
         "Somehow editing incompatible profile."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        profileEditorRan = false;
        CSelectionProfile profile = PerfusionProfile(*selector, 1, "a");
        // The level is changed before the profile is stored, so the dialog starts with the altered
        // copy.
        c.spoil(profile.m_Levels.at(1));
        qtx.m_selectionProfiles = {profile};
        CLocationMatchDlg dialog(&qtx, true, true, {}, selector.get(), 1, CMatch(), {}, nullptr, true, nullptr);
        dialog.m_strProfile = "Perfusion";
        dialog.m_bShowUnmatched = 1;
        bool editorShown = false, stayed = false;
        Run(dialog, [&] {
            CSelectFromLocationCtl &list = dialog.m_List;
            // The template has one series, so Add Rule has the id 1 + 2 = 3.
            list.m_TrackMenu = [](CMenu &) { return 3; };  // Add Rule
            QTimer *editorWatch =
                WhenModalShown([](QWidget *modal) { return modal->findChild<QWidget *>("1024") != nullptr; },
                               [&](QWidget *modal) {
                                   auto *fields = modal->findChild<QTreeWidget *>("1024");
                                   // The field list may be missing or empty when the editor's
                                   // set-up failed, so it is checked before an item is selected.
                                   if (fields && fields->topLevelItemCount() > 0) {
                                       fields->topLevelItem(0)->setSelected(true);
                                       ClickControl(modal, 1121);
                                   }
                                   ClickControl(modal, IDOK);
                               },
                               editorShown);
            RightClick(list, ItemNamed(list, "b"));
            // Whether the editor appears depends on the case, so a watch that is still waiting is
            // removed before its variables go out of scope.
            if (!editorShown)
                delete editorWatch;
            // Read before EndDialog, which would close the dialog in either case.
            stayed = dialog.GetSafeWidget() && dialog.GetSafeWidget()->isVisible();
            dialog.EndDialog(IDCANCEL);
        });
        EXPECT_TRUE(stayed);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
        // Both failures come before the profile editor's turn.
        EXPECT_FALSE(profileEditorRan);
        // Still only the rule the profile started with: the new one for b was not kept.
        EXPECT_EQ(qtx.m_selectionProfiles.at(0).m_Levels.at(1).m_TermRules.size(), 1u);
    }
    SetSelectionProfileEditDialog(oldEditor);
}
}  // namespace

namespace {
// Sets the label alone, which is what the test compares and what the stored choice is matched by.
CUserDefButtonData UserButton(const char *label)
{
    CUserDefButtonData button;
    button.m_label = label;
    return button;
}

TEST_F(StudyList, UserButtonsShowByTheirNumberAndTheMenuChoiceIsKeptForTheNextVisit)
{
    script->rowsAt = {{}, {ListedRow("a", "1", 20)}};
    const std::vector<CUserDefButtonData> three = {UserButton("One"), UserButton("Two"), UserButton("Three")};
    // The cases build on each other through the stored choice and must keep their order: the third
    // stores "Three", the fourth starts from it, and the fifth finds no button of that name and
    // falls back to its first, "Four".
    const struct {
        const char *name;
        std::vector<CUserDefButtonData> buttons;
        int menuChoice;  // -1: the menu is not opened
        bool userDefShown, menuShown;
        std::string labelBefore, labelAfter;
    } cases[] = {
        {"no buttons: neither shown", {}, -1, false, false, "", ""},
        {"one button: no menu", {UserButton("One")}, -1, true, false, "One", "One"},
        {"three: the menu's third entry is chosen", three, 3, true, true, "One", "Three"},
        {"the next visit starts with the stored choice; a dismissed menu keeps it", three, 0, true, true, "Three",
         "Three"},
        {"a stored name that no button has: the first", {UserButton("Four"), UserButton("Five")}, 2, true, true,
         "Four", "Five"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CLocationMatchDlg dialog(&qtx, true, true, c.buttons, selector.get(), 1, CMatch(), {}, nullptr, true, nullptr);
        std::vector<std::string> entries;
        dialog.m_TrackMenu = [&](CMenu &menu) {
            // Menu ids count from 1 in button order, so choice 3 is the third button; 0 stands for
            // a menu closed without a choice.
            for (int id = 1; id <= menu.GetMenuItemCount(); ++id)
                entries.push_back(menu.GetMenuString(id));
            return c.menuChoice;
        };
        bool userDefShown = false, menuShown = false;
        std::string before, after;
        int result = Run(dialog, [&] {
            userDefShown = dialog.GetDlgItem(1036)->IsWindowVisible();
            menuShown = dialog.GetDlgItem(1017)->IsWindowVisible();
            before = dialog.GetDlgItem(1036)->GetWindowText().str();
            // Opens the menu, which ends up in the function set above; the label is read before
            // and after to see the effect of the choice.
            if (c.menuChoice >= 0)
                dialog.DispatchCommand(1017);
            after = dialog.GetDlgItem(1036)->GetWindowText().str();
            // The user button acts on the selected rows, so one is selected before it is pressed.
            Select(dialog.m_List, {0});
            dialog.DispatchCommand(1036);  // USERDEF: ends the dialog when it can
            // If the command did not close the dialog it is cancelled here, so that the run ends
            // and a wrong result shows as a failed check instead of a hang.
            if (dialog.GetSafeWidget() && dialog.GetSafeWidget()->isVisible())
                dialog.EndDialog(IDCANCEL);
        });
        EXPECT_EQ(userDefShown, c.userDefShown);
        EXPECT_EQ(menuShown, c.menuShown);
        if (c.buttons.empty())
            continue;
        EXPECT_EQ(before, c.labelBefore);
        EXPECT_EQ(after, c.labelAfter);
        EXPECT_EQ(dialog.m_CurUserButton.m_label, c.labelAfter);
        if (c.menuChoice >= 0) {
            std::vector<std::string> labels;
            for (const CUserDefButtonData &button : c.buttons)
                labels.push_back(button.m_label);
            // The menu lists every button's label in the given order, including the one currently
            // shown on the button.
            EXPECT_EQ(entries, labels);
        }
        EXPECT_EQ(result, IDOK);
        // The caller tells a user button from a plain Open by this action, as the dialog's result
        // is IDOK.
        EXPECT_EQ(dialog.m_nAction, MATCH_USERDEF);
    }
    EXPECT_TRUE(errors.empty());
}
}  // namespace

namespace {
// The shown rows as "name:Template ID" (the column after Name and Id).
std::vector<std::string> ShownWithTemplateIds(CSelectFromLocationCtl &list)
{
    // A row without a template id leaves nothing after the colon, as in "b:".
    std::vector<std::string> shown;
    for (int i = 0; i < list.GetItemCount(); ++i)
        shown.push_back(list.GetItemText(i, 0).str() + ":" + list.GetItemText(i, 2).str());
    return shown;
}

TEST_F(StudyList, AProfileFiltersByItsRulesAndItsColumnSortsByTheRowTexts)
{
    script->rowsAt = {{}, {ListedRow("b", "1", 20), ListedRow("a", "2", 20), ListedRow("c", "3", 20)}};
    CSelectionProfile ruled = PerfusionProfile(*selector, 1, "a");  // a is Stress
    CTemplateSeries rest;
    rest.m_strName = "Rest";
    // The second series has to be in the template before a rule may refer to "Rest"; a rule naming
    // an unknown series makes the whole profile invalid.
    ruled.m_Template.m_Series.Add(rest);
    CSelectionRule rule;
    rule.m_strStudyId = "Rest";
    rule.AddEntry(0, "c");
    ruled.m_Levels[1].m_TermRules.push_back(rule);
    CSelectionProfile bare = PerfusionProfile(*selector, 1);
    bare.m_strName = "No rules";
    // The profile keeps its template and levels and loses only the rules, which separates having
    // no rules from having no profile.
    bare.m_Levels[1].m_TermRules.clear();
    qtx.m_selectionProfiles = {ruled, bare};
    // The expected rows are in name order, the list's first sort, not in the scripted order b, a,
    // c.
    const struct {
        const char *profile;
        int showUnmatched;
        std::vector<std::string> shown;
        std::vector<std::vector<std::string>> afterClicks;  // on "Template ID", twice
    } cases[] = {
        {"*None*", 0, {"a:", "b:", "c:"}, {}},
        {"No rules", 0, {"a:", "b:", "c:"}, {}},  // no rules for the level: every row
        {"Perfusion", 0, {"a:Stress", "c:Rest"}, {}},
        {"Perfusion", 1, {"a:Stress", "b:", "c:Rest"}, {{"b:", "c:Rest", "a:Stress"}, {"a:Stress", "c:Rest", "b:"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.profile) + (c.showUnmatched ? " showing unmatched rows" : ""));
        CLocationMatchDlg dialog(&qtx, true, true, {}, selector.get(), 1, CMatch(), {}, nullptr, true, nullptr);
        dialog.m_strProfile = c.profile;
        dialog.m_bShowUnmatched = c.showUnmatched;
        std::vector<std::string> shown;
        std::vector<std::vector<std::string>> afterClicks;
        Run(dialog, [&] {
            shown = ShownWithTemplateIds(dialog.m_List);
            for (std::size_t i = 0; i < c.afterClicks.size(); ++i) {
                // Column 2 is new to the sort, so the first click keeps the ascending direction:
                // empty, "Rest", "Stress". The second click turns it round and the unmatched row b
                // goes last.
                dialog.m_List.OnReflectNotify(LVN_COLUMNCLICK, -1, 2);
                afterClicks.push_back(ShownWithTemplateIds(dialog.m_List));
            }
            dialog.EndDialog(IDCANCEL);
        });
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(afterClicks, c.afterClicks);
    }
    EXPECT_TRUE(errors.empty());
}
}  // namespace
