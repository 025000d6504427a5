/*
 * Spreads selected rows over multi-studies shaped by a template, then turns them into display rows
 * and checks them. Build places each row as a match item; ApplyTransfer may then swap in the
 * transferred matches, and has to come before Finalize, which opens the studies, fills the rows
 * and discards the items. Validate compares the counts with the series limits at either stage, but
 * can compare patient names only after Finalize. Passing a problems list collects failures to open
 * a study instead of letting CBrondiException through.
 */
#include "MultiStudyPlan.h"

#include <cstdio>
#include <set>
#include <stdexcept>

#include "BrondiException.h"
#include "PtStdy.h"
#include "StudyInfo.h"
#include "StudySaver.h"
#include "TemplateData.h"

CPlanStudyRow::CPlanStudyRow(CPtStdy &study)
{
    StudyInfo info{};
    study.GetStdyInfo(&info);
    const char *saver = study.GetSaverName();
    char images[48];
    // From two time slots on, both numbers are shown: 120 images in 4 slots read "120/4".
    if (info.numTimeSlots < 2)
        std::snprintf(images, sizeof images, "%ld", static_cast<long>(info.numImages));
    else
        std::snprintf(images, sizeof images, "%ld/%ld", static_cast<long>(info.numImages),
                      static_cast<long>(info.numTimeSlots));
    m_Texts = {saver ? saver : "", info.patientName, info.description, info.patientId, images, info.date,
               info.typeName};
}

// An item keeps the index its row had in Build, even after being dragged elsewhere, so transferred
// must be in that same order. A list too short for an index throws std::out_of_range.
void CPlanSeries::ApplyTransfer(const std::vector<CMatch> &transferred)
{
    for (CPlanMatchItem &item : m_Items)
        item.m_Match = transferred.at(static_cast<std::size_t>(item.m_nIndex));
}

void CPlanSeries::Finalize(std::vector<std::string> *problems)
{
    if (m_bFinalized)
        return;
    m_bFinalized = true;
    for (const CPlanMatchItem &item : m_Items)
        for (int n = 0; n < item.m_Match.GetNumStdys(); ++n)
            AddFromSaver(item.m_Match.GetStdyAt(n), problems);
    m_Items.clear();
}

namespace {
std::string ProblemLine(const char *format, const std::string &saverPath)
{
    // Both formats cut the path to 40 characters, which keeps the line at 62 characters at most,
    // well within the buffer.
    char line[128];
    std::snprintf(line, sizeof line, format, saverPath.c_str());
    return line;
}
}  // namespace

// Returns a study whose header could be read, or null. With a problems list, a CBrondiException is
// consumed and a message added; without one it passes to the caller, and an unreadable study gives
// null silently. Other exceptions pass through in both cases.
std::unique_ptr<CPtStdy> MakeReadableStudy(const std::string &saverPath, std::vector<std::string> *problems)
{
    auto *saver = new CStudySaver;
    CPtStdy *made = nullptr;
    try {
        made = saver->MakeStudy(saverPath.c_str(), nullptr);
    } catch (CBrondiException *e) {
        if (!problems) {
            delete saver;
            throw;
        }
        // The exception ends here and made is still null, so the block below reports the failure
        // and frees the saver.
        e->Delete();
    } catch (...) {
        delete saver;
        throw;
    }
    if (!made) {
        if (problems) {
            // The reason is a reference obtained from the saver, so it is used before the saver is
            // deleted.
            const std::string &why = saver->WhyNotMade();
            problems->push_back(ProblemLine("Unable to MakeStudy [%.40s]", saverPath) + (why.empty() ? "" : "\n" + why));
        }
        delete saver;
        return nullptr;
    }
    // The study and its saver own each other: deleting the study frees both.
    std::unique_ptr<CPtStdy> study(made);
    bool readable = false;
    try {
        readable = study->GetHead() == 0;
    } catch (CBrondiException *e) {
        if (!problems)
            throw;
        e->Delete();
    }
    if (readable)
        return study;
    if (problems)
        problems->push_back(ProblemLine("Saver header error [%.40s]", saverPath));
    return nullptr;
}

void CPlanSeries::AddFromSaver(const std::string &saverPath, std::vector<std::string> *problems)
{
    if (std::unique_ptr<CPtStdy> study = MakeReadableStudy(saverPath, problems))
        AddStudy(*study);
}

void CPlanSeries::AddStudy(CPtStdy &study)
{
    // A combined study is taken apart recursively, one row per plain study. Index 0 is right each
    // time, because removing a study makes the next one first.
    if (study.IsMultiStdy()) {
        while (study.GetNumStudies() > 0) {
            // Taken out of the combined study, the sub-study is ours to free.
            std::unique_ptr<CPtStdy> sub(study.GetStudy(0));
            study.RemoveStudy(0);
            AddStudy(*sub);
        }
        return;
    }
    m_Rows.emplace_back(study);
}

std::string GetMatchFieldText(const CMatch &row, const CDirLevelCapability &level)
{
    return row.GetField(level.GetDisplayFNum(0)).GetText();
}

void CPlanMultiStudy::InitFromTemplate(const CTemplateData &templ)
{
    m_strTemplate = m_strName = templ.m_strName.GetString();
    m_bFinalized = m_bFlat = m_bSingles = false;
    for (const CTemplateSeries &series : templ.m_Series) {
        const std::string name = series.m_strName.GetString();
        // Series are keyed by name, so if two series of a template share a name, the later one's
        // limits apply.
        m_Series[name] = CPlanSeries(name, series.m_nMinSeries, series.m_nMaxSeries);
    }
}

void CPlanMultiStudy::InitSingles()
{
    m_strTemplate.clear();
    m_strName = "Default";
    m_bFinalized = false;
    m_bFlat = m_bSingles = true;
    // The limits of -1 mean none, as the checks act only on values above 0.
    m_Series[""] = CPlanSeries("", -1, -1);
}

CPlanSeries *CPlanMultiStudy::SeriesFor(const CMatch &row)
{
    auto found = m_Series.find(m_bSingles ? std::string() : row.GetText());
    return found == m_Series.end() ? nullptr : &found->second;
}

bool CPlanMultiStudy::CanAccept(const CMatch &row, const CDirLevelCapability &level)
{
    const CPlanSeries *series = SeriesFor(row);
    if (!series)
        return false;
    // With a maximum of 2, a series that holds 2 studies refuses a third. The patient is fixed by
    // the first row added and compared through the level's first displayed field.
    if (series->m_nMax > 0 && series->Count(m_bFinalized) >= series->m_nMax)
        return false;
    return m_strPatient.empty() || m_strPatient == GetMatchFieldText(row, level);
}

// Checks neither the maximum nor the patient: Build asks CanAccept first, except for singles and a
// fresh multi-study. A row without a matching series throws.
void CPlanMultiStudy::AddMatch(const CMatch &row, std::int32_t index, const CDirLevelCapability &level)
{
    CPlanSeries *series = SeriesFor(row);
    if (!series)
        throw std::out_of_range("no series " + row.GetText() + " in the multi-study");
    if (m_strPatient.empty())
        m_strPatient = GetMatchFieldText(row, level);
    series->m_Items.emplace_back(index, row);
}

void CPlanMultiStudy::ApplyTransfer(const std::vector<CMatch> &transferred)
{
    for (auto &[name, series] : m_Series)
        series.ApplyTransfer(transferred);
}

void CPlanMultiStudy::Finalize(std::vector<std::string> *problems)
{
    for (auto &[name, series] : m_Series)
        series.Finalize(problems);
    m_bFinalized = true;
}

namespace {

void AppendLine(std::string &text, const std::string &line)
{
    if (!text.empty())
        text += "\n";
    text += line;
}

}  // namespace

// Only a broken limit makes the result false; differing patient names merely add a warning. With
// limits 1 to 2, a count of 0 or 3 is an error.
bool CPlanMultiStudy::Validate(std::string &warnings, std::string &errors) const
{
    warnings.clear();
    errors.clear();
    bool ok = true;
    for (const auto &[key, series] : m_Series) {
        const std::int32_t n = series.Count(m_bFinalized);
        if (series.m_nMax > 0 && n > series.m_nMax) {
            ok = false;
            AppendLine(errors, "Study '" + key + "' contains " + std::to_string(n) + " entries and the max is " +
                                   std::to_string(series.m_nMax) + ".");
        }
        if (series.m_nMin > 0 && n < series.m_nMin) {
            ok = false;
            AppendLine(errors, "Study '" + key + "' contains " + std::to_string(n) + " entries and the min is " +
                                   std::to_string(series.m_nMin));
        }
        if (!series.m_bFinalized)
            continue;
        std::set<std::string> names;  // ascending byte order
        for (const CPlanStudyRow &row : series.m_Rows)
            names.insert(row.m_Texts[CPlanStudyRow::PATIENT]);
        if (names.size() > 1) {
            std::string line = "Multi-Study Patient Name is '" + m_strPatient + "', and studies under '" + key +
                               "' use the names ";
            for (const std::string &name : names)
                line += "'" + name + "'";
            AppendLine(warnings, line + ".");
        }
    }
    return ok;
}

std::int32_t CPlanMultiStudy::CountStudies() const
{
    std::int32_t count = 0;
    for (const auto &[name, series] : m_Series)
        count += series.Count(m_bFinalized);
    return count;
}

// Places each row in the first multi-study that accepts it. If series A and B each allow one
// study, the rows A, B, A of one patient give a first multi-study with A and B and a second with
// A.
void CMultiStudyPlan::Build(const CTemplateData &templ, const CDirLevelCapability &level,
                            const std::vector<CMatch> &rows)
{
    m_MultiStudies.clear();
    m_Singles = CPlanMultiStudy();
    m_Singles.InitSingles();
    m_bFinalized = false;
    // One multi-study is created even without rows, since the loop uses the front one to look up
    // series names.
    m_MultiStudies.emplace_back().InitFromTemplate(templ);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CMatch &row = rows[i];
        const auto index = static_cast<std::int32_t>(i);
        // A study id that names no series of the template cannot be placed
        // in a multi-study: the row stays a single study.
        if (row.GetText().empty() || !m_MultiStudies.front().SeriesFor(row)) {
            m_Singles.AddMatch(row, index, level);
            continue;
        }
        bool placed = false;
        for (CPlanMultiStudy &multi : m_MultiStudies) {
            if (multi.CanAccept(row, level)) {
                multi.AddMatch(row, index, level);
                placed = true;
                break;
            }
        }
        if (!placed) {
            // No CanAccept is needed: the series name was found in the front multi-study, which
            // has the same template, and a fresh one has neither studies nor a patient.
            CPlanMultiStudy &fresh = m_MultiStudies.emplace_back();
            fresh.InitFromTemplate(templ);
            fresh.AddMatch(row, index, level);
        }
    }
}

void CMultiStudyPlan::ApplyTransfer(const std::vector<CMatch> &transferred)
{
    for (CPlanMultiStudy &multi : m_MultiStudies)
        multi.ApplyTransfer(transferred);
    m_Singles.ApplyTransfer(transferred);
}

void CMultiStudyPlan::Finalize(std::vector<std::string> *problems)
{
    for (CPlanMultiStudy &multi : m_MultiStudies)
        multi.Finalize(problems);
    m_Singles.Finalize(problems);
    m_bFinalized = true;
}

// The singles part is not checked, as it has no limits. Multi-studies are numbered from 1 in the
// report, which stays empty if there is nothing to tell.
bool CMultiStudyPlan::Validate(std::string &report) const
{
    bool ok = true;
    std::string text;
    for (std::size_t k = 0; k < m_MultiStudies.size(); ++k) {
        std::string warnings, errors;
        // Every multi-study is checked, also after an invalid one.
        const bool valid = m_MultiStudies[k].Validate(warnings, errors);
        ok = ok && valid;
        if (warnings.empty() && errors.empty())
            continue;
        text += "In Multistudy # " + std::to_string(k + 1) + " '" + m_MultiStudies[k].m_strName + "':\n";
        if (!errors.empty())
            text += "ERRORS:\n" + errors + "\n";
        if (!warnings.empty())
            text += "WARNINGS:\n" + warnings + "\n";
    }
    report = text;
    return ok;
}
