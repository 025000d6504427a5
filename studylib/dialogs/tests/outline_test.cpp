// The outline list (collapse, expand, keys, clicks on the box) and the
// Study Type dialog, driven with QTest on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "DialogTemplate.h"
#include "ListViewWidget.h"
#include "MultiStudyListCtrl.h"
#include "StudyTypeDlg.h"
#include "TemplateData.h"
#include "UiThread.h"

namespace {
const DlgItem kOutlineItems[] = {
    {300, "SysListView32", "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 5, 5, 300, 150},
    {IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 5, 160, 40, 14},
};

class OutlineDlg : public CDialog {
public:
    explicit OutlineDlg(std::function<void(OutlineDlg &)> body) : CDialog(9102, nullptr), m_body(std::move(body))
    {
        RegisterDialogTemplate(MakeDlgTemplate(9102, "Outline", 320, 180, kOutlineItems));
    }
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        SubclassDlgItem(300, &m_list);
        m_list.InsertColumn(0, "Name");
        m_list.InsertColumn(1, "More");
        QTimer::singleShot(0, GetSafeWidget(), [this] {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(GetSafeWidget()));
            m_body(*this);
            EndDialog(IDOK);
        });
        return TRUE;
    }
    // The column-0 texts of the shown items.
    std::vector<std::string> Shown()
    {
        std::vector<std::string> texts;
        for (int i = 0; i < m_list.GetItemCount(); ++i)
            texts.push_back(m_list.GetItemText(i, 0).GetString());
        return texts;
    }
    int StateImage(int item) { return static_cast<int>(m_list.GetItemState(item, LVIS_STATEIMAGEMASK) >> 12); }
    void Select(int item)
    {
        m_list.SetItemState(-1, 0, LVIS_SELECTED);
        m_list.SetItemState(item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = QString())
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(m_list.View(), &press);
    }
    void ClickAt(int item, int x)
    {
        m_list.View()->doItemsLayout();
        const QRect row = m_list.View()->visualItemRect(m_list.View()->topLevelItem(item));
        QTest::mouseClick(m_list.View()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, row.center().y()));
    }
    CMultiStudyListCtrl m_list;
    std::function<void(OutlineDlg &)> m_body;
};

void RunOutline(std::function<void(OutlineDlg &)> body)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EnsureUiApplication();
    OutlineDlg dialog(std::move(body));
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// Two headers; the first has series A (two studies) and B (one study).
void AddSampleLines(CMultiStudyListCtrl &list)
{
    const std::vector<std::pair<std::string, int>> lines = {
        {"H1", 0}, {"A", 1}, {"a1", 2}, {"a2", 2}, {"B", 1}, {"b1", 2}, {"H2", 0}, {"C", 1}, {"c1", 2}};
    for (const auto &[text, level] : lines)
        list.AddLine(text, 0, level, level == 2);
}

using Texts = std::vector<std::string>;
}  // namespace

TEST(Outline, NewLinesStartCollapsedAndExpandAllShowsEveryLine)
{
    RunOutline([](OutlineDlg &d) {
        AddSampleLines(d.m_list);
        EXPECT_EQ(d.Shown(), (Texts{"H1", "H2"}));  // only level 0 gets an item at once
        EXPECT_EQ(d.m_list.GetExtendedStyle(), LVS_EX_FULLROWSELECT);
        d.m_list.ExpandAll();
        EXPECT_EQ(d.Shown(), (Texts{"H1", "A", "a1", "a2", "B", "b1", "H2", "C", "c1"}));
        // Boxes: minus on lines with lines below, none on leaves and the last line.
        EXPECT_EQ(d.StateImage(0), OUTLINE_STATE_MINUS);
        EXPECT_EQ(d.StateImage(2), OUTLINE_STATE_NONE);
        EXPECT_EQ(d.StateImage(8), OUTLINE_STATE_NONE);
        for (int i = 0; i < d.m_list.GetItemCount(); ++i)
            EXPECT_EQ(static_cast<int>(d.m_list.GetItemData(i)), i);
        d.m_list.SetLineText(4, 1, "two");
        EXPECT_EQ(std::string(d.m_list.GetItemText(4, 1).GetString()), "two");
        EXPECT_THROW(d.m_list.GetLineItem(99), std::out_of_range);
    });
}

TEST(Outline, CollapseAndOneLevelExpandKeepCollapsedParts)
{
    RunOutline([](OutlineDlg &d) {
        AddSampleLines(d.m_list);
        d.m_list.ExpandAll();
        d.m_list.Collapse(1, 1);  // series A
        EXPECT_EQ(d.Shown(), (Texts{"H1", "A", "B", "b1", "H2", "C", "c1"}));
        d.m_list.Collapse(0, 0);  // the whole first header
        EXPECT_EQ(d.Shown(), (Texts{"H1", "H2", "C", "c1"}));
        int position = 0;
        EXPECT_EQ(d.m_list.Expand(0, false, position), 6);
        EXPECT_EQ(d.Shown(), (Texts{"H1", "A", "B", "b1", "H2", "C", "c1"}));  // A stays collapsed
        d.m_list.RebuildItems();
        EXPECT_EQ(d.Shown(), (Texts{"H1", "A", "B", "b1", "H2", "C", "c1"}));
    });
}

TEST(Outline, KeysOpenCloseAndMove)
{
    RunOutline([](OutlineDlg &d) {
        AddSampleLines(d.m_list);
        d.m_list.ExpandAll();
        d.m_list.Collapse(0, 0);
        d.m_list.Collapse(1, 1);
        d.m_list.RebuildItems();
        EXPECT_EQ(d.Shown(), (Texts{"H1", "H2", "C", "c1"}));
        // "*" opens every level below a collapsed line, also collapsed ones.
        d.Select(0);
        d.Key(Qt::Key_Asterisk, Qt::NoModifier, "*");
        EXPECT_EQ(d.Shown(), (Texts{"H1", "A", "a1", "a2", "B", "b1", "H2", "C", "c1"}));
        EXPECT_EQ(d.StateImage(0), OUTLINE_STATE_MINUS);
        // Left on an expanded line closes it; left on the closed line moves up a level.
        d.Select(1);
        d.Key(Qt::Key_Left);
        EXPECT_EQ(d.Shown(), (Texts{"H1", "A", "B", "b1", "H2", "C", "c1"}));
        EXPECT_EQ(d.StateImage(1), OUTLINE_STATE_PLUS);
        d.Key(Qt::Key_Left);
        EXPECT_EQ(d.m_list.GetNextItem(-1, LVNI_SELECTED), 0);
        // Keypad minus closes, keypad plus opens one level, right moves into it.
        d.Key(Qt::Key_Minus, Qt::KeypadModifier, "-");
        EXPECT_EQ(d.Shown(), (Texts{"H1", "H2", "C", "c1"}));
        d.Key(Qt::Key_Plus, Qt::KeypadModifier, "+");
        EXPECT_EQ(d.Shown(), (Texts{"H1", "A", "B", "b1", "H2", "C", "c1"}));
        d.Key(Qt::Key_Right);
        EXPECT_EQ(d.m_list.GetNextItem(-1, LVNI_SELECTED), 1);
        d.Key(Qt::Key_Right);  // A is collapsed: right opens it
        EXPECT_EQ(d.Shown(), (Texts{"H1", "A", "a1", "a2", "B", "b1", "H2", "C", "c1"}));
        // A leaf opens nothing; its keys move through the list as usual.
        d.Select(2);
        d.Key(Qt::Key_Minus, Qt::KeypadModifier, "-");
        EXPECT_EQ(d.m_list.GetItemCount(), 9);
    });
}

TEST(Outline, ClickOnTheBoxTogglesAndElsewhereDoesNot)
{
    RunOutline([](OutlineDlg &d) {
        AddSampleLines(d.m_list);
        d.m_list.ExpandAll();
        CRect icon;
        ASSERT_TRUE(d.m_list.GetItemRect(1, &icon, LVIR_ICON));
        // Line A has indent 1: its box lies between 16 pixels and its icon.
        EXPECT_GT(icon.left, 16 + 8);
        d.ClickAt(1, icon.left - 8);
        EXPECT_EQ(d.Shown(), (Texts{"H1", "A", "B", "b1", "H2", "C", "c1"}));
        d.ClickAt(1, icon.left + 40);  // on the text
        EXPECT_EQ(d.m_list.GetItemCount(), 7);
        d.ClickAt(1, icon.left - 8);
        EXPECT_EQ(d.m_list.GetItemCount(), 9);
        // A leaf's box place does nothing.
        ASSERT_TRUE(d.m_list.GetItemRect(2, &icon, LVIR_ICON));
        d.ClickAt(2, icon.left - 8);
        EXPECT_EQ(d.m_list.GetItemCount(), 9);
    });
}

TEST(Outline, LinesCopyTheirItems)
{
    COutlineLine line;
    line.m_Texts = {"x"};
    CPlanSeries series("Rest", 1, 2);
    line.m_pItem = series.Clone();
    COutlineLine copy(line);
    ASSERT_NE(copy.m_pItem, nullptr);
    EXPECT_NE(copy.m_pItem.get(), line.m_pItem.get());
    EXPECT_EQ(dynamic_cast<CPlanSeries &>(*copy.m_pItem).m_strName, "Rest");
}

namespace {
// Runs the Study Type dialog: body sees it open, the result and the chosen name come back.
std::pair<INT_PTR, std::string> RunStudyType(const std::string &current, std::function<void(CStudyTypeDlg &)> body)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EnsureUiApplication();
    CTemplateData templ;
    for (const char *name : {"Stress", "Rest", "Gated"}) {
        CTemplateSeries series;
        series.m_strName = name;
        series.m_strAutoMatch = "*NOTHING*";
        templ.m_Series.Add(series);
    }
    CStudyTypeDlg dialog(nullptr, &templ, {0, 0, 0}, current.c_str(), nullptr);
    QTimer::singleShot(0, [&] {
        body(dialog);
        dialog.OnOK();
    });
    const INT_PTR result = dialog.DoModal();
    return {result, dialog.m_strSeries.GetString()};
}

std::string Selected(CStudyTypeDlg &d) { return d.m_Combo.GetLBText(d.m_Combo.GetCurSel()).GetString(); }
}  // namespace

TEST(StudyType, PreselectsTheSeriesOrUnknown)
{
    std::vector<std::string> entries;
    auto seen = RunStudyType("rest", [&](CStudyTypeDlg &d) {
        for (int i = 0; i < d.m_Combo.GetCount(); ++i)
            entries.push_back(d.m_Combo.GetLBText(i).GetString());
        EXPECT_EQ(Selected(d), "Rest");
    });
    EXPECT_EQ(entries, (std::vector<std::string>{"Gated", "Rest", "Stress", "Unknown"}));
    EXPECT_EQ(seen, (std::pair<INT_PTR, std::string>{IDOK, "Rest"}));
    EXPECT_EQ(RunStudyType("Washout", [](CStudyTypeDlg &d) { EXPECT_EQ(Selected(d), "Unknown"); }).second, "Unknown");
    EXPECT_EQ(RunStudyType("", [](CStudyTypeDlg &d) { EXPECT_EQ(Selected(d), "Unknown"); }).second, "Unknown");
    // Without a study Auto Match finds no series.
    EXPECT_EQ(RunStudyType("Gated", [](CStudyTypeDlg &d) { d.OnAutoMatch(); }).second, "Unknown");
}
