// The drag-select list with real mouse events, the column fit, and the page
// host's show, hide and unknown pages (offscreen platform).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <functional>

#include "DragSelectListCtrl.h"
#include "ListViewWidget.h"
#include "PageHostDlg.h"
#include "PtDirBase.h"
#include "PtStdySelectCtl.h"

#include <filesystem>
#include <unistd.h>
#include "UiThread.h"

namespace {
// Both ListDlg and StudyListDlg register this layout under template 9101 and attach their own list
// class to control 300, so a changed id or size reaches the tests of both.
const DlgItem kListItems[] = {
    {300, "SysListView32", "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 5, 5, 200, 80},
    {IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 5, 90, 40, 14},
};

// A dialog with a drag-select list of 40 rows; the test body runs inside it.
class ListDlg : public CDialog {
public:
    // The base constructor receives only the template id. The template itself is registered in the
    // body, which is early enough because it runs before any DoModal.
    explicit ListDlg(std::function<void(ListDlg &)> body) : CDialog(9101, nullptr), m_body(std::move(body))
    {
        RegisterDialogTemplate(MakeDlgTemplate(9101, "List", 220, 110, kListItems));
    }
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        // Columns and rows can go in only once m_list is attached to control 300, so this comes
        // before the inserts.
        SubclassDlgItem(300, &m_list);
        m_list.InsertColumn(0, "Name");
        for (int i = 0; i < 40; ++i)
            m_list.InsertItem(i, ("row " + std::to_string(i)).c_str());
        // The zero-delay timer puts the body off until the modal event loop is running, when the
        // window can be exposed and take mouse events. A failed ASSERT in the body returns only
        // from the body, so EndDialog still runs and the test cannot hang in DoModal.
        QTimer::singleShot(0, GetSafeWidget(), [this] {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(GetSafeWidget()));
            // Forces the layout now, because RowPoint depends on item rectangles that the view
            // otherwise works out lazily.
            m_list.View()->doItemsLayout();
            m_body(*this);
            EndDialog(IDOK);
        });
        return TRUE;
    }
    QWidget *Viewport() { return m_list.View()->viewport(); }
    // The point is in viewport coordinates, which is why the mouse events go to the viewport and
    // not to the list widget. It depends on the scroll position, so fetch it again after
    // scrolling.
    QPoint RowPoint(int row)
    {
        QRect r = m_list.View()->visualItemRect(m_list.View()->topLevelItem(row));
        return r.center();
    }
    void Press(int row, Qt::KeyboardModifiers keys = Qt::NoModifier)
    {
        QTest::mousePress(Viewport(), Qt::LeftButton, keys, RowPoint(row));
    }
    // Builds the event by hand so that it reports the left button as held while no button changes,
    // which is what makes it a drag. sendEvent delivers it before returning, so the selection can
    // be checked at once. The point may lie outside the viewport.
    void MoveTo(QPoint p)
    {
        QMouseEvent move(QEvent::MouseMove, p, Viewport()->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Viewport(), &move);
    }
    void Release(int row) { QTest::mouseRelease(Viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(row)); }
    std::vector<int> Selected()
    {
        std::vector<int> rows;
        m_list.GetSelectedIndexes(rows);
        return rows;
    }
    CDragSelectListCtrl m_list;
    std::function<void(ListDlg &)> m_body;
};

// The platform variable is set before EnsureUiApplication because Qt reads it when the application
// object is created. The IDOK check confirms that the dialog ended through the timer in
// OnInitDialog.
void RunList(std::function<void(ListDlg &)> body)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EnsureUiApplication();
    ListDlg dialog(std::move(body));
    EXPECT_EQ(dialog.DoModal(), IDOK);
}
}  // namespace

// The steps build on one another: each starts from the selection and focus that the step before
// left behind, so they cannot be reordered.
TEST(DragSelectList, ClickDragAndDragBackRestoreTheSavedStates)
{
    RunList([](ListDlg &d) {
        d.Press(1);
        d.MoveTo(d.RowPoint(4));
        EXPECT_EQ(d.Selected(), (std::vector<int>{1, 2, 3, 4}));
        d.MoveTo(d.RowPoint(2));  // back towards the anchor
        // Rows 3 and 4 were unselected before the drag and return to that state once the pointer
        // has passed back over them.
        EXPECT_EQ(d.Selected(), (std::vector<int>{1, 2}));
        d.Release(2);
        EXPECT_FALSE(d.m_list.m_bDragging);

        // Ctrl on a selected row deselects it; dragging deselects rows passed over.
        d.m_list.SetItemState(6, LVIS_SELECTED, LVIS_SELECTED);
        d.Press(2, Qt::ControlModifier);
        // The selection was {1, 2, 6} before this press, and Ctrl takes out row 2. Dragging to row
        // 0 then takes out row 1, leaving {6}. Coming back to row 2 restores row 1 but leaves the
        // pressed row deselected, giving {1, 6}.
        EXPECT_EQ(d.Selected(), (std::vector<int>{1, 6}));
        d.MoveTo(d.RowPoint(0));
        EXPECT_EQ(d.Selected(), (std::vector<int>{6}));
        d.MoveTo(d.RowPoint(2));
        EXPECT_EQ(d.Selected(), (std::vector<int>{1, 6}));
        d.Release(2);

        // Shift extends from the focused row (2) without moving the focus.
        d.Press(5, Qt::ShiftModifier);
        // The range replaces the old selection, so rows 1 and 6 drop out. Row 2 still has the
        // focus from the Ctrl press.
        EXPECT_EQ(d.Selected(), (std::vector<int>{2, 3, 4, 5}));
        EXPECT_EQ(d.m_list.GetNextItem(-1, LVNI_FOCUSED), 2);
        d.Release(5);

        // A click on empty space changes nothing and starts no drag.
        QTest::mousePress(d.Viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, d.Viewport()->height() + 50));
        EXPECT_FALSE(d.m_list.m_bDragging);
        EXPECT_EQ(d.Selected(), (std::vector<int>{2, 3, 4, 5}));
    });
}

TEST(DragSelectList, ShiftWithoutAFocusedRowIsAPlainClick)
{
    RunList([](ListDlg &d) {
        // Index -1 addresses every row, and a state of 0 under the focus mask clears the focus.
        // Shift then has no row to extend from, so row 3 alone is selected and takes the focus.
        d.m_list.SetItemState(-1, 0, LVIS_FOCUSED);
        d.Press(3, Qt::ShiftModifier);
        EXPECT_EQ(d.Selected(), (std::vector<int>{3}));
        EXPECT_EQ(d.m_list.GetNextItem(-1, LVNI_FOCUSED), 3);
        d.Release(3);
    });
}

TEST(DragSelectList, RestingAboveTheListScrollsUpOneRowPerHover)
{
    RunList([](ListDlg &d) {
        d.m_list.EnsureVisible(39, FALSE);
        int top = d.m_list.GetTopIndex();
        // The list must be scrolled down far enough for the upward scroll to have rows to cross.
        ASSERT_GT(top, 3);
        d.Press(top + 1);
        d.MoveTo(QPoint(5, -10));
        // No more move events are sent: the pointer rests 10 pixels above the viewport, and
        // scrolling goes on while qWait runs the event loop. The limit of 1000 waits of 20 ms ends
        // the loop after about 20 seconds if the top is never reached.
        for (int i = 0; i < 1000 && d.m_list.GetTopIndex() > 0; ++i)
            QTest::qWait(20);
        EXPECT_EQ(d.m_list.GetTopIndex(), 0);
        std::vector<int> rows = d.Selected();
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front(), 0);
        // The pressed row stays the lower end of the selection even after it has scrolled away
        // from the pointer.
        EXPECT_EQ(rows.back(), top + 1);
        d.Release(0);
    });
}

TEST(DragSelectList, ColumnFitMovesSpareWidthToNarrowColumns)
{
    // In the first case an equal share is 100. The first column needs only 50, the second takes
    // its 100, and the remaining 150 goes to the third, which wanted 300. In the third case 90 -
    // 10 leaves 80. No columns gives an empty result.
    struct Row {
        int client;
        std::vector<int> need, expected;
    } rows[] = {{300, {50, 100, 300}, {50, 100, 150}},
                {300, {100, 100, 100}, {100, 100, 100}},
                {90, {10, 200}, {10, 80}},
                {0, {}, {}}};
    for (const Row &r : rows)
        EXPECT_EQ(FitColumnWidths(r.client, r.need), r.expected);
    RunList([](ListDlg &d) {
        d.m_list.InsertColumn(1, "A much longer heading than any row");
        d.m_list.FitColumns();
        // Column 1 has no cell text, so only its long heading can make it the wider one.
        int total = d.m_list.GetColumnWidth(0) + d.m_list.GetColumnWidth(1);
        EXPECT_LE(total, d.Viewport()->width());
        EXPECT_GT(d.m_list.GetColumnWidth(1), d.m_list.GetColumnWidth(0));
        EXPECT_EQ(d.m_list.GetColumnCount(), 2);
    });
}

namespace {
// Control 400 is the placeholder whose rectangle the shown page has to cover.
const DlgItem kHostItems[] = {
    {400, "Static", "", WS_CHILD | WS_VISIBLE, 10, 10, 150, 60},
    {IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 10, 80, 40, 14},
};
// Both page templates use this layout. The edit gives the test a control inside the page to send
// keys to.
const DlgItem kPageItems[] = {
    {410, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 5, 5, 80, 12},
};

class HostDlg : public CPageHostDlg {
public:
    explicit HostDlg(std::function<void(HostDlg &)> body) : CPageHostDlg(400, 9201, nullptr), m_body(std::move(body))
    {
        RegisterDialogTemplate(MakeDlgTemplate(9201, "Host", 170, 100, kHostItems));
        RegisterDialogTemplate(MakeDlgTemplate(9202, "", 150, 60, kPageItems, true));
        RegisterDialogTemplate(MakeDlgTemplate(9203, "", 150, 60, kPageItems, true));
        m_nSlideStepMs = 1;
    }
    CChildPageDlg *CreatePage(int id) override { return new CChildPageDlg(id, this); }
    // Logs a shown page as its id and a hidden one as the negated id, so a single vector records
    // both the kind and the order of events.
    void OnPageShown(int id, BOOL shown) override { events.push_back(shown ? id : -id); }
    BOOL OnInitDialog() override
    {
        CPageHostDlg::OnInitDialog();
        AddPage(9202);
        AddPage(9203);
        AddPage(9202);
        // Unlike in ListDlg, no EndDialog follows the body, so the body has to close the dialog
        // itself.
        QTimer::singleShot(0, GetSafeWidget(), [this] { m_body(*this); });
        return TRUE;
    }
    std::vector<int> events;
    std::function<void(HostDlg &)> m_body;
};
}  // namespace

TEST(PageHost, ShowHideAndUnknownPages)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EnsureUiApplication();
    HostDlg dialog([](HostDlg &d) {
        d.HidePage();  // nothing shown: nothing happens
        EXPECT_TRUE(d.events.empty());
        d.ShowPage(9202);
        d.ShowPage(9202);  // already shown
        EXPECT_EQ(d.events, (std::vector<int>{9202}));
        CPageEntry *shown = d.GetShownPage();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown, d.FindPage(9202));  // the first of the two with that id
        // Both rectangles are relative to the host, so they can be compared directly.
        CRect holder = d.GetDlgItem(400)->GetWindowRectInParent();
        EXPECT_EQ(shown->m_pPage->GetWindowRectInParent(), holder);

        // Enter and Escape inside the page close neither the page nor the host.
        QWidget *edit = shown->m_pPage->GetDlgItem(410)->GetSafeWidget();
        // Qt passes a key that the edit ignores up to its parents, so these two keys could reach
        // the page and then the host.
        QTest::keyClick(edit, Qt::Key_Escape);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_TRUE(d.GetSafeWidget()->isVisible());
        EXPECT_TRUE(shown->m_pPage->IsWindowVisible());

        // Resizing keeps the page over the placeholder.
        d.GetSafeWidget()->resize(d.GetSafeWidget()->width() * 2, d.GetSafeWidget()->height() + 40);
        // The placeholder's rectangle is read again because the resize may have moved it, which
        // would make the earlier holder value outdated.
        EXPECT_EQ(shown->m_pPage->GetWindowRectInParent(), d.GetDlgItem(400)->GetWindowRectInParent());

        d.ShowPage(9203);
        // The old page is reported hidden before the new one is reported shown.
        EXPECT_EQ(d.events, (std::vector<int>{9202, -9202, 9203}));
        d.ShowPage(777);  // unknown: the shown page slides out, nothing comes in
        EXPECT_EQ(d.events, (std::vector<int>{9202, -9202, 9203, -9203}));
        EXPECT_EQ(d.GetShownPage(), nullptr);
        QTest::keyClick(d.GetSafeWidget(), Qt::Key_Escape);  // the host's own Cancel still works
    });
    // IDCANCEL shows that the Escape sent to the host at the end of the body closed it.
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

// A single name is quoted within the sentence, while several names each get a tab-indented line of
// their own under a plural heading.
TEST(StudyList, StaleSaverMessages)
{
    CStringArray none, one, two;
    one.Add("DOE^JANE - Rest");
    two.Add("A - x");
    two.Add("B - y");
    EXPECT_EQ(std::string(StaleSaverMessage(none)), "");
    EXPECT_EQ(std::string(StaleSaverMessage(one)),
              "The requested study \"DOE^JANE - Rest\" was using a stale saver and has been recreated.\r\n"
              "Please reselect studies\r\n");
    EXPECT_EQ(std::string(StaleSaverMessage(two)),
              "The following requested studies were using a stale saver and have been recreated:\r\n"
              "\tA - x\r\n\tB - y\r\nPlease reselect studies\r\n");
}

namespace {
// Works like ListDlg, but attaches the study list to control 300 and leaves filling it to the test
// body.
class StudyListDlg : public CDialog {
public:
    explicit StudyListDlg(std::function<void(StudyListDlg &)> body) : CDialog(9101, nullptr), m_body(std::move(body))
    {
        RegisterDialogTemplate(MakeDlgTemplate(9101, "List", 220, 110, kListItems));
    }
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        SubclassDlgItem(300, &m_list);
        m_list.InitColumns(nullptr);
        m_list.InitColumns(nullptr);  // once only
        QTimer::singleShot(0, GetSafeWidget(), [this] {
            m_body(*this);
            EndDialog(IDOK);
        });
        return TRUE;
    }
    CPtStdySelectCtl m_list;
    std::function<void(StudyListDlg &)> m_body;
};
}  // namespace

TEST(StudyList, FolderRowsComeFirstAndASelectedFolderIsHandedOut)
{
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's folders,
    // and remove_all clears anything left under the same name.
    fs::path root = fs::temp_directory_path() / ("study_list_test_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "alpha");
    fs::create_directories(root / "beta");
    fs::create_directories(root / "savers");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EnsureUiApplication();
    // The list is given a pointer to dir, so dir is declared before the dialog and outlives it.
    CPtDirBase dir;
    dir.ScanDir(root.c_str(), (root / "savers").c_str());
    StudyListDlg dialog([&](StudyListDlg &d) {
        // InitColumns ran twice in OnInitDialog, so a count of 6 also shows that the second call
        // added no columns.
        EXPECT_EQ(d.m_list.GetColumnCount(), 6);
        EXPECT_EQ(std::string(d.m_list.View()->headerItem()->text(3).toStdString()), "#Im");
        d.m_list.SetDir(&dir);
        ASSERT_EQ(d.m_list.GetItemCount(), dir.GetNumDirectories() + dir.GetNumStudies());
        // The root has three subfolders, counting savers. Asking for two or more holds whether or
        // not savers gets a row, and it guarantees that row 1, used below, is a folder.
        ASSERT_GE(d.m_list.m_nFolderRows, 2);
        EXPECT_EQ(std::string(d.m_list.GetItemText(0, 1)), "[Directory]");
        d.m_list.SelectAllStudies();
        // Folder rows must stay out of this selection, so the count equals the number of studies
        // alone.
        EXPECT_EQ(d.m_list.GetSelectedCount(), dir.GetNumStudies());
        d.m_list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
        std::vector<CPtStdy *> studies;
        CString folder;
        CStringArray stale;
        d.m_list.GetSelectedStudies(studies, folder, stale);
        CString second;
        // Folder rows come first, so row 1 of the list matches directory index 1.
        dir.GetDirectoryAt(1, second);
        EXPECT_EQ(std::string(folder), std::string(second));
        EXPECT_TRUE(studies.empty());
    });
    dialog.DoModal();
    // Runs after DoModal has returned, so the folders exist for as long as the dialog is open.
    fs::remove_all(root);
}
