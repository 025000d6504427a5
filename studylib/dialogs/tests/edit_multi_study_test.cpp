// The Edit Multi Study dialog on DICOM studies written by pydicom: series
// assigned by the template's patterns, the folder list, Remove and Add, Up,
// and OK's refusals and question.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QByteArray>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "EditMultiStudyDlg.h"
#include "LibraryMessageBox.h"
#include "PtDirBase.h"
#include "PtStdy.h"
#include "QTXInterface_Private.h"
#include "SettingsEditSeams.h"
#include "StudyInfo.h"
#include "DialogTestStudies.h"
#include "UiThread.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own four-study folder, scanned into m_dir, and one template asking for one
// Stress and one or two Rest studies. The recorded boxes add up over a whole test, also across
// several dialogs, so the expected counts run on from one dialog to the next.
class EditMultiStudy : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt picks its platform plug-in when the application object is built, so the variable has
        // to be set before EnsureUiApplication.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        EnsureUiApplication();
        // The process id keeps test processes running at the same time out of each other's
        // folders; remove_all clears what an earlier process with the same id left behind.
        m_root = fs::temp_directory_path() / ("edit_multi_study_" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "studies");
        // Patient names of one person differing in letter case ask the question.
        ASSERT_TRUE(MakeDicomStudies((m_root / "studies").string(), R"([{"file": "a.dcm", "patient": "DOE^ANN", "id": "1", "description": "STRESS"},
                    {"file": "b.dcm", "patient": "DOE^ANN", "id": "1", "description": "REST"},
                    {"file": "c.dcm", "patient": "DOE^ANN", "id": "1", "description": "REST"},
                    {"file": "d.dcm", "patient": "Doe^Ann", "id": "1", "description": "REST"}])"));
        CTemplateData templ;
        templ.m_strName = "Cardiac";
        // The tuples hold name, pattern, minimum and maximum. Of the four files one is described
        // as STRESS and three as REST, so taking all of them breaks the Rest maximum of 2, and
        // taking one REST alone breaks the Stress minimum of 1.
        for (auto [name, match, min, max] :
             {std::tuple{"Stress", "STRESS", 1, 1}, std::tuple{"Rest", "REST", 1, 2}}) {
            CTemplateSeries series;
            series.m_strName = name;
            series.m_strAutoMatch = match;
            series.m_nMinSeries = min;
            series.m_nMaxSeries = max;
            templ.m_Series.Add(series);
        }
        m_iface.m_templates.Add(templ);
        m_iface.m_userConfig.m_strTemplateName = "Cardiac";
        m_folder = (m_root / "studies").string().c_str();
        m_dir.ScanDir(m_folder.GetString(), m_folder.GetString());
        // The four files share one patient id yet have to count as four studies. A failed
        // assertion here keeps the test body from running, while TearDown still removes the
        // folder.
        ASSERT_EQ(m_dir.GetNumStudies(), 4);
    }
    void TearDown() override
    {
        fs::remove_all(m_root);
    }
    // The study of the folder whose description starts with the text (the n-th such).
    CPtStdy *Study(const std::string &description, int n = 0)
    {
        for (int i = 0; i < m_dir.GetNumStudies(); ++i) {
            CPtStdy *study = m_dir.GetStudyAt(i);
            StudyInfo info{};
            study->GetStdyInfo(&info);
            // rfind with position 0 tests for a prefix. The counter drops only on a matching
            // study, because && stops earlier otherwise: with n = 1 the first match makes it 0 and
            // the second match is returned.
            if (std::string(info.description).rfind(description, 0) == 0 && n-- == 0)
                return study;
            // Studies that do not match are freed here; the one that matches is handed to the
            // caller.
            delete study;
        }
        return nullptr;
    }
    INT_PTR Run(CEditMultiStudyDlg &dialog, std::function<void(CEditMultiStudyDlg &)> body)
    {
        // DoModal blocks, so the body is queued first and runs inside the dialog's own event loop,
        // when the controls exist. Capturing by reference holds because DoModal returns only after
        // the body has run.
        QTimer::singleShot(0, [&] {
            body(dialog);
            // A failed ASSERT leaves just the body's lambda, and a refused OK leaves the dialog
            // open. Without this cancel DoModal would wait forever in both cases.
            if (dialog.GetSafeWidget() && dialog.GetSafeWidget()->isVisible())
                dialog.EndDialog(IDCANCEL);
        });
        return dialog.DoModal();
    }
    // Texts of one column in row order. The tests read column 0 as the series name and column 2 as
    // the patient name.
    static std::vector<std::string> Column(CEditMultiStudyDlg &d, int column)
    {
        std::vector<std::string> texts;
        for (int i = 0; i < d.m_StudyList.GetItemCount(); ++i)
            texts.push_back(d.m_StudyList.GetItemText(i, column).GetString());
        return texts;
    }
    // Gives the dialog a study before it is run, as a caller opening it with studies would. The
    // series name stays unset, so what column 0 shows comes from the template's patterns.
    void HandIn(CEditMultiStudyDlg &dialog, CPtStdy *study)
    {
        CStudySeriesEntry entry;
        entry.m_pStudy = study;
        dialog.m_Entries.Add(entry);
    }

    fs::path m_root;
    CQTXInterface_Private m_iface;
    CPtDirBase m_dir;
    CString m_folder;
    AnsweredBoxes m_answered;
    // Members are initialised in declaration order, so m_answered has to stand before these two
    // references into it.
    std::vector<AnsweredBoxes::Box> &m_boxes = m_answered.seen;
    std::vector<int> &m_answers = m_answered.answers;
};

using Texts = std::vector<std::string>;
}  // namespace

// One session of a single dialog, where each stage builds on the one before: too few studies, too
// many, one removed, the rows reordered, the patient question cancelled and at last accepted.
TEST_F(EditMultiStudy, SeriesByPatternsFolderListAndTheLimitsAtOk)
{
    CEditMultiStudyDlg dialog(&m_iface, &m_dir, &m_folder, &m_folder, nullptr);
    HandIn(dialog, Study("REST", 0));
    const INT_PTR result = Run(dialog, [&](CEditMultiStudyDlg &d) {
        EXPECT_EQ(std::string(d.m_strStudyId.GetString()), "Cardiac");
        EXPECT_EQ(Column(d, 0), (Texts{"Rest"}));
        EXPECT_EQ(d.m_FolderList.GetCount(), 3);  // the folder's other studies
        // Too few Stress studies.
        d.OnOK();
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].caption, "Multi-Study Creation Error");
        // One Rest study lies within its 1 to 2, so the missing Stress study is the one complaint.
        EXPECT_EQ(m_boxes[0].text, "This template requires a minimum of 1 studies of type 'Stress'\r\n");
        // Add every folder study: Stress, two more Rest (one of them "Doe^Ann").
        for (int i = 0; i < d.m_FolderList.GetCount(); ++i)
            d.m_FolderList.SetSel(i);
        d.OnAdd();
        EXPECT_EQ(d.m_FolderList.GetCount(), 0);
        // The study handed in plus the three from the folder list make four, and the folder list
        // is left empty.
        ASSERT_EQ(d.m_StudyList.GetItemCount(), 4);
        Texts series = Column(d, 0);
        std::sort(series.begin(), series.end());
        EXPECT_EQ(series, (Texts{"Rest", "Rest", "Rest", "Stress"}));
        d.OnOK();
        ASSERT_EQ(m_boxes.size(), 2u);
        // The single Stress study now meets its minimum and maximum; three Rest studies exceed 2.
        EXPECT_EQ(m_boxes[1].text, "This template requires a maximum of 2 studies of type 'Rest'\r\n");
        // Remove a Rest study of "DOE ANN": it is offered in the folder list again.
        const Texts patients = Column(d, 2);
        int row = 0;
        // The Stress study also belongs to "DOE ANN", so both columns are compared. Removing this
        // Rest study rather than the one of "Doe Ann" keeps two spellings in the list for the
        // patient question further down. Testing row < 4 first keeps the indexing in range.
        while (row < 4 && !(Column(d, 0)[static_cast<size_t>(row)] == "Rest" &&
                            patients[static_cast<size_t>(row)] == "DOE ANN"))
            ++row;
        ASSERT_LT(row, 4);
        // Row -1 addresses all rows, so the selection left by the previous action is cleared
        // before one row is chosen.
        d.m_StudyList.SetItemState(-1, 0, LVIS_SELECTED);
        d.m_StudyList.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
        d.OnRemove();
        EXPECT_EQ(d.m_FolderList.GetCount(), 1);
        ASSERT_EQ(d.m_StudyList.GetItemCount(), 3);
        // Up with rows 0 and 2 selected moves them together to the top.
        d.m_StudyList.SetItemState(-1, 0, LVIS_SELECTED);
        d.m_StudyList.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
        d.m_StudyList.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
        const Texts before = Column(d, 2);
        const Texts beforeSeries = Column(d, 0);
        d.OnUp();
        // Row 0 has nowhere to go and stays, while row 2 passes row 1: the old rows 0, 1, 2 now
        // read 0, 2, 1. Both moved rows stay selected.
        EXPECT_EQ(Column(d, 0), (Texts{beforeSeries[0], beforeSeries[2], beforeSeries[1]}));
        EXPECT_EQ(Column(d, 2), (Texts{before[0], before[2], before[1]}));
        EXPECT_EQ(d.m_StudyList.GetSelectedCount(), 2);
        // "Doe Ann" is still there: the patient question; Cancel keeps the dialog.
        m_answers = {IDCANCEL};
        // One Stress and two Rest studies satisfy the limits, so OK gets as far as comparing
        // patients. The single scripted answer is used up by this call.
        d.OnOK();
        ASSERT_EQ(m_boxes.size(), 3u);
        EXPECT_EQ(m_boxes[2].text, "Not all entries in have the same patient information\nDo you want to "
                                   "continue anyway?");
        EXPECT_TRUE(d.GetSafeWidget()->isVisible());
        d.OnOK();  // answered OK this time
    });
    // Run ends a dialog that is still open with IDCANCEL, so IDOK can come only from the last OnOK
    // above.
    ASSERT_EQ(result, IDOK);
    EXPECT_EQ(std::string(dialog.m_strTemplateName.GetString()), "Cardiac");
    ASSERT_EQ(dialog.m_Entries.GetSize(), 3);
    Texts names;
    for (const CStudySeriesEntry &entry : dialog.m_Entries)
        names.push_back(entry.m_strSeriesName.GetString());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Texts{"Rest", "Rest", "Stress"}));
}

TEST_F(EditMultiStudy, NoEntriesAndUnknownSeriesAreRefused)
{
    CEditMultiStudyDlg empty(&m_iface, &m_dir, &m_folder, &m_folder, nullptr);
    Run(empty, [&](CEditMultiStudyDlg &d) {
        d.OnOK();
        // The refusal leaves the dialog open and Run cancels it. The box stays recorded, which is
        // why the second dialog below expects a count of 2.
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text, "Multistudies must contain at least 1 study.  If you wish to abandon the "
                                   "multistudy, please press 'Cancel' instead of 'OK'");
    });
    // Without any template every study shows "Unknown" and OK refuses.
    m_iface.m_templates.RemoveAll();
    // Built after the templates are removed, so the name "Cardiac" still in the user configuration
    // finds nothing to match.
    CEditMultiStudyDlg bare(&m_iface, &m_dir, &m_folder, &m_folder, nullptr);
    HandIn(bare, Study("STRESS"));
    EXPECT_EQ(Run(bare,
                  [&](CEditMultiStudyDlg &d) {
                      EXPECT_EQ(Column(d, 0), (Texts{"Unknown"}));
                      d.OnOK();
                      ASSERT_EQ(m_boxes.size(), 2u);
                      EXPECT_EQ(m_boxes[1].text, "All series must have a type selected");
                  }),
              IDCANCEL);
}

// Edits the template twice through a routine set in place of the editor dialog, first with a
// result that cannot be written and then with a valid one, and checks when the old file
// disappears.
TEST_F(EditMultiStudy, EditWritesTheNewTemplateBeforeTheReplacedOneGoes)
{
    const fs::path user = m_root / "user templates";
    fs::create_directories(user);
    m_iface.m_userConfig.m_strTemplateDir = (m_root / "factory").string().c_str();
    m_iface.m_userConfig.m_strUserTemplateDir = (user.string() + "/").c_str();
    const fs::path replaced = user / "Cardiac.mtemplate";
    { std::ofstream(replaced) << "the template being replaced\n"; }
    // The routine below captures this by reference, so changing it between the two calls switches
    // the outcome from refused to written.
    bool valid = false;
    MPTemplateEditDialog previous = SetMPTemplateEditDialog(
        [&](CQTXInterface_Private &, CTemplateData &templ, const CTemplatePageDataArray &pages, CString &replacedFile,
            CWnd *) {
            std::string error;
            if (valid)
                templ.MakeInternalDefault(pages, &error);  // resolved and valid
            else
                templ.m_bPagesResolved = FALSE;  // refused by the write
            templ.m_strName = "Cardiac Edited";
            templ.m_strFileName = (user / "Cardiac_Edited.mtemplate").string().c_str();
            // The routine reports the file to be replaced and answers IDOK, as an accepted editor
            // does; writing and deleting are left to the code that called it.
            replacedFile = replaced.string().c_str();
            return IDOK;
        });
    CEditMultiStudyDlg dialog(&m_iface, &m_dir, &m_folder, &m_folder, nullptr);
    Run(dialog, [&](CEditMultiStudyDlg &d) {
        d.OnEditTemplate();
        // The refused write is reported and keeps the old file and the chosen template.
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].caption, "Template Not Saved");
        EXPECT_TRUE(fs::exists(replaced));
        // After a refused write the dialog goes on with its former template, although the routine
        // had already renamed the copy it was given.
        EXPECT_EQ(std::string(d.m_Template.m_strName.GetString()), "Cardiac");
        valid = true;
        d.OnEditTemplate();
        EXPECT_EQ(m_boxes.size(), 1u);
        EXPECT_FALSE(fs::exists(replaced));
        bool written = false;
        // The saved file may carry a number between name and extension, so the start of the name
        // is compared. "Cardiac.mtemplate" does not begin with "Cardiac_Edited" and cannot satisfy
        // the test by mistake.
        for (const auto &entry : fs::directory_iterator(user))
            written = written || entry.path().filename().string().rfind("Cardiac_Edited", 0) == 0;
        EXPECT_TRUE(written);
        EXPECT_EQ(std::string(d.m_Template.m_strName.GetString()), "Cardiac Edited");
    });
    // The routine refers to locals of this test, so it must not stay installed once the test
    // returns.
    SetMPTemplateEditDialog(previous);
}
