// The Multi Study dialog in both modes: the outline it shows, dragging
// studies with the mouse, and OK against the plan's report.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "ListViewWidget.h"
#include "LocationMultiStudyCreateDlg.h"
#include "SelectionProfile.h"
#include "UiMessageBox.h"
#include "UiThread.h"

namespace {

using Texts = std::vector<std::string>;

struct ShownBox {
    std::string text, caption;
};

// Message boxes are recorded and answered from a queue (IDOK when empty).
struct MessageBoxes {
    // Boxes in the order they were raised, so a test can check both how many appeared and what
    // each one said.
    std::vector<ShownBox> seen;
    // Replies still to be given, used from the front, one per box. With {IDNO, IDYES} the first
    // box gets No, the second Yes, and a third would get IDOK.
    std::vector<int> answers;
    MessageBoxes()
    {
        // The routine is global to the process and captures this, so the object must stay where it
        // is while installed; a copy would record nothing, because the routine would still write
        // to the original.
        SetUiMessageBoxRoutine([this](CWnd *, const char *text, const char *caption, UINT) {
            // A null text or caption is recorded as an empty string, since building a std::string
            // from null is undefined.
            seen.push_back({text ? text : "", caption ? caption : ""});
            if (answers.empty())
                return IDOK;
            int answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        });
    }
    // Takes the routine out again, as the lambda would otherwise point at a destroyed object when
    // a later box is raised.
    ~MessageBoxes() { SetUiMessageBoxRoutine(nullptr); }
};

// A one-level capability with two string fields. Field 0 holds the patient and field 1 the study,
// the same order in which Row fills them, and the outline shows them as its two columns.
CDirCapability Capability()
{
    CDirCapability caps;
    caps.SetNumFields(2);
    caps.SetField(0, CDirField(true, "Patient Name", 20, true, false, "string"));
    caps.SetField(1, CDirField(true, "Study", 20, true, false, "string"));
    CDirLevelCapability level;
    level.SetName("Study");
    level.AddFieldWithFlags(0, false, false, true);
    level.AddFieldWithFlags(1, false, false, true);
    caps.SetLevelCap(0, level);
    return caps;
}

// The series name goes into the row's own text, not into a field. The outline places the row under
// the template series of that name, so it has to match a name in CardiacProfile.
CMatch Row(const std::string &patient, const std::string &study, const std::string &seriesName)
{
    CMatch row;
    row.SetNumFields(2);
    for (int i = 0; i < 2; ++i) {
        CMatchValue value;
        value.SetType(FIELD_TYPE_STRING);
        value.SetFromText(i == 0 ? patient : study);
        row.SetField(i, value);
    }
    row.SetText(seriesName);
    return row;
}

// Stress must have exactly one study, Rest may have none, one or two. Stress is added first on
// purpose for the checks: the outline lists Rest before Stress, which shows that it sorts by name
// and does not keep template order.
CSelectionProfile CardiacProfile()
{
    CSelectionProfile profile;
    profile.m_Template.m_strName = "Cardiac";
    for (auto [name, min, max] : {std::tuple{"Stress", 1, 1}, std::tuple{"Rest", 0, 2}}) {
        CTemplateSeries series;
        series.m_strName = name;
        series.m_nMinSeries = min;
        series.m_nMaxSeries = max;
        profile.m_Template.m_Series.Add(series);
    }
    return profile;
}

// Reads column 0 only: headers and series lines give their names, study lines the patient.
Texts Shown(CMultiStudyDragListCtrl &list)
{
    Texts texts;
    for (int i = 0; i < list.GetItemCount(); ++i)
        texts.push_back(list.GetItemText(i, 0).GetString());
    return texts;
}

// Gives the centre of the line in viewport coordinates. The layout is forced first because Qt may
// put it off after lines are added or moved, and the rectangle would then be out of date. The
// outline is flat, so an item number is also a top-level index.
QPoint RowPoint(CMultiStudyDragListCtrl &list, int item)
{
    list.View()->doItemsLayout();
    return list.View()->visualItemRect(list.View()->topLevelItem(item)).center();
}

// Presses on item from, drags with the button down and releases over item to.
void Drag(CMultiStudyDragListCtrl &list, int from, int to)
{
    QWidget *viewport = list.View()->viewport();
    // Both points are worked out before the press, from the outline as it stands before the drag
    // changes anything.
    const QPoint start = RowPoint(list, from), end = RowPoint(list, to);
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, start);
    // Three pixels is under Qt's default start-drag distance of 10 and the next move of 20 is over
    // it, so the gesture passes from a click to a drag as a real one would.
    QTest::mouseMove(viewport, start + QPoint(0, 3));
    QTest::mouseMove(viewport, start + QPoint(0, 20));
    QTest::mouseMove(viewport, end);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, end);
}

// DoModal blocks, so the body is queued first and runs from the dialog's own event loop. An ASSERT
// in a body leaves only that body; control comes back here and the dialog is still closed.
void RunDialog(CLocationMultiStudyCreateDlg &dialog, std::function<void(CLocationMultiStudyCreateDlg &)> body,
         INT_PTR expected)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EnsureUiApplication();
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.GetSafeWidget()));
        body(dialog);
        // Closes a dialog that the body left open, so that DoModal cannot hang. A test expecting
        // IDOK then fails on the result, while one whose OK is refused expects the IDCANCEL given
        // here.
        if (dialog.GetSafeWidget() && dialog.GetSafeWidget()->isVisible())
            dialog.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), expected);
}

}  // namespace

TEST(MultiStudyDialog, ArrangeShowsBoldHeadersSeriesInByteOrderAndDragsStudies)
{
    // RunDialog does this too, but the dialog is constructed before that call. The platform has to
    // be set before the QApplication exists, because Qt reads it at that point.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EnsureUiApplication();
    MessageBoxes boxes;
    CSelectionProfile profile = CardiacProfile();
    std::vector<CMatch> rows = {Row("ANN", "rest 1", "Rest"), Row("ANN", "stress 1", "Stress"),
                                Row("BOB", "rest 2", "Rest")};
    CLocationMultiStudyCreateDlg dialog(nullptr, Capability(), 0, &profile, &rows, nullptr);
    RunDialog(
        dialog,
        [&](CLocationMultiStudyCreateDlg &d) {
            CMultiStudyDragListCtrl &list = d.m_List;
            EXPECT_EQ(list.GetColumnCount(), 2);
            // Line numbers used below: 2 and 4 are ANN's studies, 5 the second Cardiac header, 7
            // BOB's study, 8 the second Stress line, which is shown although nothing is under it,
            // and 9 the Default header.
            EXPECT_EQ(Shown(list), (Texts{"Cardiac", "Rest", "ANN", "Stress", "ANN", "Cardiac", "Rest", "BOB",
                                          "Stress", "Default"}));
            EXPECT_EQ(std::string(list.GetItemText(2, 1).GetString()), "rest 1");
            EXPECT_GT(list.View()->topLevelItem(0)->font(0).weight(), QFont::Bold);
            EXPECT_EQ(list.View()->topLevelItem(1)->font(0).weight(), list.View()->font().weight());

            // OK: the second multi-study lacks its Stress study.
            d.OnOK();
            ASSERT_EQ(boxes.seen.size(), 1u);
            EXPECT_EQ(boxes.seen[0].caption, "Multi-Study Errors");
            // Multi-studies are counted from 1 in the report, so # 2 is the one at index 1 in the
            // plan.
            EXPECT_EQ(boxes.seen[0].text,
                      "In Multistudy # 2 'Cardiac':\nERRORS:\nStudy 'Stress' contains 0 entries and the min is 1\n");
            EXPECT_TRUE(d.GetSafeWidget()->isVisible());

            // BOB's study dropped on the "Default" header goes to the singles part.
            Drag(list, 7, 9);
            EXPECT_FALSE(list.m_bDragging);
            EXPECT_EQ(Shown(list),
                      (Texts{"Cardiac", "Rest", "ANN", "Stress", "ANN", "Cardiac", "Rest", "Stress", "Default", "BOB"}));
            d.OnOK();
        },
        IDOK);
    // Still the one box from the first OK: the emptied multi-study no longer counts as lacking its
    // Stress study.
    EXPECT_EQ(boxes.seen.size(), 1u);
    const CMultiStudyPlan &plan = dialog.m_List.m_Plan;
    ASSERT_EQ(plan.m_MultiStudies.size(), 1u);  // the emptied one is dropped
    ASSERT_EQ(plan.m_Singles.m_Series.size(), 1u);
    // The singles keep their studies in one series under the empty name.
    const auto &singles = plan.m_Singles.m_Series.at("").m_Items;
    ASSERT_EQ(singles.size(), 1u);
    // The index is the study's place in the rows given to the dialog, and BOB's is rows[2]; it
    // survives the move.
    EXPECT_EQ(singles[0].m_nIndex, 2);
    EXPECT_EQ(plan.m_MultiStudies[0].m_Series.at("Rest").m_Items.size(), 1u);
}

TEST(MultiStudyDialog, DropOnAHeaderLandsInItsFirstSeriesAndOnlyStudiesMove)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EnsureUiApplication();
    MessageBoxes boxes;
    CSelectionProfile profile = CardiacProfile();
    std::vector<CMatch> rows = {Row("ANN", "rest 1", "Rest"), Row("ANN", "stress 1", "Stress"),
                                Row("BOB", "rest 2", "Rest"), Row("BOB", "stress 2", "Stress")};
    CLocationMultiStudyCreateDlg dialog(nullptr, Capability(), 0, &profile, &rows, nullptr);
    RunDialog(
        dialog,
        [&](CLocationMultiStudyCreateDlg &d) {
            CMultiStudyDragListCtrl &list = d.m_List;
            ASSERT_EQ(Shown(list), (Texts{"Cardiac", "Rest", "ANN", "Stress", "ANN", "Cardiac", "Rest", "BOB",
                                          "Stress", "BOB", "Default"}));
            // Header, series line and both of BOB's studies selected; the drag
            // moves only the studies, in their order, below ANN's "Rest" line.
            for (int item : {5, 6, 7, 9})
                list.SetItemState(item, LVIS_SELECTED, LVIS_SELECTED);
            list.OnReflectNotify(LVN_BEGINDRAG, 7, 0);
            ASSERT_TRUE(list.m_bDragging);
            EXPECT_EQ(list.m_DragLines, (std::vector<int>{7, 9}));
            EXPECT_EQ(list.GetItemState(5, LVIS_SELECTED), 0u);
            EXPECT_EQ(list.GetItemState(6, LVIS_SELECTED), 0u);
            QWidget *viewport = list.View()->viewport();
            const QPoint target = RowPoint(list, 0);
            // The button is held down since the drag began.
            QMouseEvent move(QEvent::MouseMove, target, viewport->mapToGlobal(target), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(viewport, &move);
            EXPECT_EQ(list.m_nDropItem, 0);
            EXPECT_EQ(list.GetItemState(0, LVIS_DROPHILITED), LVIS_DROPHILITED);
            // In a release event the left button is the one that caused it, while the set of
            // buttons still held is already empty.
            QMouseEvent release(QEvent::MouseButtonRelease, target, viewport->mapToGlobal(target), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &release);
            EXPECT_FALSE(list.m_bDragging);
            EXPECT_EQ(list.GetItemState(0, LVIS_DROPHILITED), 0u);
            EXPECT_EQ(Shown(list), (Texts{"Cardiac", "Rest", "BOB", "BOB", "ANN", "Stress", "ANN", "Cardiac", "Rest",
                                          "Stress", "Default"}));
            // ANN's multi-study now has three Rest studies: over the maximum of 2.
            d.OnOK();
            ASSERT_EQ(boxes.seen.size(), 1u);
            // Only # 1 is reported. The second multi-study lost both its studies, so its missing
            // Stress study raises no error.
            EXPECT_EQ(boxes.seen[0].text, "In Multistudy # 1 'Cardiac':\nERRORS:\nStudy 'Rest' contains 3 entries "
                                          "and the max is 2.\n");
            // A drop over no item moves nothing.
            list.m_nDropItem = -1;
            list.m_DragLines = {2};
            list.OnLButtonUp(0, CPoint(1, 1));
            EXPECT_EQ(list.GetItemCount(), 11);
        },
        IDCANCEL);
}

TEST(MultiStudyDialog, ReviewDropsEmptyMultiStudiesAndAsksAboutWarnings)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EnsureUiApplication();
    MessageBoxes boxes;
    // The outline leaves out the first text, the path: column n shows text n + 1. Column 0 is thus
    // the patient, column 1 the description and column 3 the "64".
    auto row = [](const std::string &patient, const std::string &description) {
        CPlanStudyRow r;
        r.m_Texts = {"/s/" + description + ".qvm", patient, description, "ID1", "64", "20260314", "Dicom"};
        return r;
    };
    CMultiStudyPlan plan;
    plan.m_Singles.InitSingles();
    CTemplateData templ;
    templ.m_strName = "Cardiac";
    CTemplateSeries rest;
    rest.m_strName = "Rest";
    templ.m_Series.Add(rest);
    for (int k = 0; k < 2; ++k) {
        CPlanMultiStudy &multi = plan.m_MultiStudies.emplace_back();
        multi.InitFromTemplate(templ);
        multi.m_strPatient = "DOE JANE";
    }
    // The lookup uses at, which throws if InitFromTemplate had not made a series for the
    // template's Rest.
    CPlanSeries &series = plan.m_MultiStudies[1].m_Series.at("Rest");
    series.m_bFinalized = true;
    // One name agrees with the multi-study's DOE JANE and the other does not, which is what brings
    // up the warning. The multi-study at index 0 gets no rows and is there to be dropped.
    series.m_Rows = {row("DOE JANE", "one"), row("DOE JOHN", "two")};
    plan.m_MultiStudies[0].Finalize();
    plan.m_MultiStudies[1].Finalize();
    plan.m_Singles.Finalize();
    plan.m_bFinalized = true;
    boxes.answers = {IDNO, IDYES};
    CLocationMultiStudyCreateDlg dialog(nullptr, plan, nullptr);
    RunDialog(
        dialog,
        [&](CLocationMultiStudyCreateDlg &d) {
            CMultiStudyDragListCtrl &list = d.m_List;
            EXPECT_EQ(list.GetColumnCount(), 6);
            EXPECT_EQ(std::string(list.View()->headerItem()->text(2).toStdString()), "ID#");
            EXPECT_EQ(Shown(list), (Texts{"Cardiac", "Rest", "DOE JANE", "DOE JOHN", "Default"}));
            EXPECT_EQ(std::string(list.GetItemText(3, 1).GetString()), "two");
            EXPECT_EQ(std::string(list.GetItemText(3, 3).GetString()), "64");
            // The multi-study was at index 1 in the plan but is reported as # 1, because the empty
            // one ahead of it is gone before numbering.
            const std::string report = "In Multistudy # 1 'Cardiac':\nWARNINGS:\nMulti-Study Patient Name is "
                                       "'DOE JANE', and studies under 'Rest' use the names 'DOE JANE''DOE JOHN'.\n";
            d.OnOK();  // No: stays
            ASSERT_EQ(boxes.seen.size(), 1u);
            EXPECT_EQ(boxes.seen[0].caption, "Multi-Study Warning");
            EXPECT_EQ(boxes.seen[0].text, report + "\nDo you wish to continue anyway?");
            EXPECT_TRUE(d.GetSafeWidget()->isVisible());
            EXPECT_EQ(list.GetItemCount(), 5);
            d.OnOK();  // Yes
        },
        IDOK);
    EXPECT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(dialog.m_List.m_Plan.m_MultiStudies.size(), 1u);
}

TEST(MultiStudyDialog, MoveLinesKeepsOrderAndHandlesTheTargetAmongTheDragged)
{
    CMultiStudyDragListCtrl list;  // lines only: no window needed
    for (auto [text, level] : std::vector<std::pair<const char *, int>>{
             {"H", 0}, {"S", 1}, {"a", 2}, {"b", 2}, {"c", 2}, {"D", 0}})
        list.AddLine(text, 0, level, level == 2);
    list.MoveLines({4, 2}, 3);  // target b: a and c come right after it
    Texts order;
    for (int i = 0; i < list.GetLineCount(); ++i)
        order.push_back(list.GetLine(i).m_Texts[0]);
    EXPECT_EQ(order, (Texts{"H", "S", "b", "a", "c", "D"}));
    list.MoveLines({3, 4}, 3);  // target among the dragged: they stay where it stood
    order.clear();
    for (int i = 0; i < list.GetLineCount(); ++i)
        order.push_back(list.GetLine(i).m_Texts[0]);
    EXPECT_EQ(order, (Texts{"H", "S", "b", "a", "c", "D"}));
    list.MoveLines({2}, 5);  // the last line is a header: lands after it
    EXPECT_EQ(list.GetLine(5).m_Texts[0], "b");
}

TEST(MultiStudyDialog, StudyLinesBeforeAnySeriesGatherInAnUnnamedSeriesWithoutLimits)
{
    // A template without series: its multi-study line is followed directly by studies.
    CTemplateData bare;
    bare.m_strName = "Bare";
    CPlanMultiStudy multi;
    multi.InitFromTemplate(bare);
    CPlanMultiStudy singles;
    singles.InitSingles();
    CMultiStudyDragListCtrl list;  // lines only: no window needed
    // Each header line carries its plan entry, and CollectPlan reads the lines from top to bottom
    // to rebuild the plan from them.
    list.SetLineItem(list.AddLine("Bare", 0, 0, false), multi);
    for (int i = 0; i < 2; ++i)
        list.SetLineItem(list.AddLine("study", 0, 2, true), CPlanMatchItem(i, Row("ANN", "s", "")));
    list.SetLineItem(list.AddLine("Default", 0, 0, false), singles);
    list.CollectPlan();
    const CMultiStudyPlan &plan = list.m_Plan;
    ASSERT_EQ(plan.m_MultiStudies.size(), 1u);
    ASSERT_EQ(plan.m_MultiStudies[0].m_Series.size(), 1u);
    const CPlanSeries &series = plan.m_MultiStudies[0].m_Series.at("");
    // A limit of -1 means none, so two studies in the unnamed series pass Validate with an empty
    // report.
    EXPECT_EQ((std::vector<int>{series.m_nMin, series.m_nMax}), (std::vector<int>{-1, -1}));
    EXPECT_EQ(series.m_Items.size(), 2u);
    std::string report;
    EXPECT_TRUE(plan.Validate(report));
    EXPECT_EQ(report, "");
}
