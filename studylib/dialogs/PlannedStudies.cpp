/*
 * Turns a confirmed plan and the rows a transfer brought into a list of saver file names.
 * PlannedStudiesStep wraps the plan in a callback, which runs MakePlannedStudies: the transfer is
 * applied, the plan finalized and validated, and then each multi-study is merged by
 * CombineMultiStudy while the singles pass through by name. One problems list travels through
 * these steps and is shown a single time, on whichever way out is taken.
 */
#include "PlannedStudies.h"

#include <memory>

#include "LibraryMessageBox.h"
#include "LocationMultiStudyCreateDlg.h"
#include "MultiStdy.h"
#include "PtStdy.h"
#include "QTXInterface_Private.h"
#include "SeriesPage.h"
#include "StudySaver.h"
#include "WinDefs.h"

namespace {
// Rewrites the study's saver with one series page named after its series.
void SaveAsSeries(CPtStdy &study, const std::string &seriesName)
{
    CSeriesPageList pages;
    pages.ResetToOnePage(seriesName.c_str());
    study.m_Saver->SaveEverything(pages);
}

// One combined study of the multi-study's readable studies, series by
// series; its saver path, or empty when none could be read.
std::string CombineMultiStudy(const CPlanMultiStudy &multi, std::vector<std::string> &problems)
{
    std::unique_ptr<CPtStdy> combined;
    for (const auto &[key, series] : multi.m_Series) {
        for (const CPlanStudyRow &row : series.m_Rows) {
            // An unreadable row is skipped, so the first readable study, not necessarily the first
            // row, becomes the base that later ones are inserted into.
            std::unique_ptr<CPtStdy> study = MakeReadableStudy(row.m_Texts[CPlanStudyRow::SAVER], &problems);
            if (!study)
                continue;
            SaveAsSeries(*study, series.m_strName);
            // The combined study receives a duplicate, while the study read from the saver is
            // destroyed at the end of this pass. The unique_ptr lets go only after the call that
            // takes the copy has returned, so an exception there cannot leak it.
            std::unique_ptr<CPtStdy> copy(study->DuplicateMe());
            if (!combined) {
                // The combined study's saver goes into this study's folder.
                combined.reset(MakeMulti(copy.get(), multi.m_strTemplate.c_str(), nullptr));
                copy.release();  // the combined study owns it now
                combined->m_Saver->SetStudyDesc(series.m_strName.c_str());
                combined->m_Saver->m_Pages.ResetToOnePage("");
                combined->m_Saver->WriteStudyDesc();
            } else {
                combined->InsertStudy(copy.get(), -1);
                copy.release();
            }
        }
    }
    const char *saver = combined ? combined->GetSaverName() : nullptr;
    return saver ? std::string(saver) : std::string();
}

void ShowProblems(CQTXInterface_Private &owner, const std::vector<std::string> &problems)
{
    if (problems.empty())
        return;
    std::string text;
    for (const std::string &line : problems)
        text += (text.empty() ? "" : "\n") + line;
    owner.ShowErrorDlg(text.c_str(), "Creating study object from saver");
}
}  // namespace

bool MakePlannedStudies(CQTXInterface_Private &owner, const CMultiStudyPlan &confirmed,
                        const std::vector<CMatch> &transferred, std::vector<std::string> &files)
{
    // The confirmed plan is const and the next steps change it, so they work on a copy.
    CMultiStudyPlan plan = confirmed;
    std::vector<std::string> problems;
    plan.ApplyTransfer(transferred);
    plan.Finalize(&problems);
    std::string report;
    if (!plan.Validate(report)) {
        LibraryMessageBox(owner.m_pMainWnd, report.c_str(), "Invalid Multi-Study", MB_OK);
        CLocationMultiStudyCreateDlg review(&owner, plan, nullptr);
        // Giving up here returns before the loops below, which is why files is still untouched.
        if (review.DoModal() != IDOK) {
            ShowProblems(owner, problems);
            return false;
        }
        plan = review.m_List.m_Plan;
    }
    for (const CPlanMultiStudy &multi : plan.m_MultiStudies) {
        const std::string saver = CombineMultiStudy(multi, problems);
        if (!saver.empty())
            files.push_back(saver);
    }
    for (const auto &[key, series] : plan.m_Singles.m_Series)
        for (const CPlanStudyRow &row : series.m_Rows)
            files.push_back(row.m_Texts[CPlanStudyRow::SAVER]);
    ShowProblems(owner, problems);
    return true;
}

MultiStudyFetch PlannedStudiesStep(const CMultiStudyPlan &confirmed)
{
    if (confirmed.m_MultiStudies.empty())
        return nullptr;  // only singles: every study reference of every row
    // The plan is captured by value, so the callback can run after the caller's own plan is gone.
    return [confirmed](CQTXInterface_Private &owner, const std::vector<CMatch> &transferred,
                       std::vector<std::string> &files) {
        return MakePlannedStudies(owner, confirmed, transferred, files);
    };
}
