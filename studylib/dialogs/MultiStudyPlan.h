// How chosen studies are to be combined into multi-studies: each
// multi-study holds the studies of one patient, grouped by the series of a
// multi-page template within the series' limits; rows that no series takes
// form the singles part.  The plan is a plain value: every copy owns its
// own items.  Before Finalize the series hold the chosen result rows, after
// it one row of texts per single study.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Match.h"

class CPtStdy;
class CTemplateData;

class CPlanItem {
public:
    virtual ~CPlanItem() = default;
    // A new heap copy of the item, of the item's own class.
    virtual std::unique_ptr<CPlanItem> Clone() const = 0;
};

// One single study of a finalized plan, as texts taken when the row was made.
class CPlanStudyRow : public CPlanItem {
public:
    enum Field { SAVER = 0, PATIENT, DESCRIPTION, PATIENT_ID, IMAGES, DATE, TYPE, FIELD_COUNT };

    CPlanStudyRow() = default;
    explicit CPlanStudyRow(CPtStdy &study);
    std::unique_ptr<CPlanItem> Clone() const override { return std::make_unique<CPlanStudyRow>(*this); }

    std::array<std::string, FIELD_COUNT> m_Texts;
};

// One chosen result row before the plan is finalized.
class CPlanMatchItem : public CPlanItem {
public:
    CPlanMatchItem() = default;
    CPlanMatchItem(std::int32_t index, const CMatch &match) : m_Match(match), m_nIndex(index) {}
    std::unique_ptr<CPlanItem> Clone() const override { return std::make_unique<CPlanMatchItem>(*this); }

    CMatch m_Match;
    std::int32_t m_nIndex = 0;
};

// One template series inside one multi-study.
class CPlanSeries : public CPlanItem {
public:
    CPlanSeries() = default;
    CPlanSeries(const std::string &name, std::int32_t min, std::int32_t max)
        : m_strName(name), m_nMin(min), m_nMax(max) {}
    std::unique_ptr<CPlanItem> Clone() const override { return std::make_unique<CPlanSeries>(*this); }

    void ApplyTransfer(const std::vector<CMatch> &transferred);
    // problems (when given) receives a line for every study left out.
    void Finalize(std::vector<std::string> *problems = nullptr);
    // Adds the rows of the study the saver file makes; a saver that makes no
    // study, or a study whose header cannot be read, adds nothing (and a line
    // to problems when given).
    void AddFromSaver(const std::string &saverPath, std::vector<std::string> *problems = nullptr);
    // One row per single study; a multi-study gives up its sub-studies in order.
    void AddStudy(CPtStdy &study);
    // Items, or rows once finalized.
    std::int32_t Count(bool finalized) const
    {
        return static_cast<std::int32_t>(finalized ? m_Rows.size() : m_Items.size());
    }

    std::string m_strName;
    std::int32_t m_nMin = 0;  // 0 or less: no lower limit
    std::int32_t m_nMax = 0;  // 0 or less: no upper limit
    bool m_bFinalized = false;
    std::vector<CPlanMatchItem> m_Items;
    std::vector<CPlanStudyRow> m_Rows;
};

// The study of a saver file when its header can be read, else null.  With
// problems given, a failure adds "Unable to MakeStudy [name]" (followed,
// on a line of its own, by the file and the reason when known) or "Saver
// header error [name]" (name cut to 40 characters) and the study classes'
// exceptions count as such failures; without, those exceptions pass.
std::unique_ptr<CPtStdy> MakeReadableStudy(const std::string &saverPath, std::vector<std::string> *problems);

// The text of the row's first displayed field, taken as the patient name.
// A level without displayed fields throws std::out_of_range.
std::string GetMatchFieldText(const CMatch &row, const CDirLevelCapability &level);

// One multi-study, or the singles part.
class CPlanMultiStudy : public CPlanItem {
public:
    std::unique_ptr<CPlanItem> Clone() const override { return std::make_unique<CPlanMultiStudy>(*this); }

    void InitFromTemplate(const CTemplateData &templ);
    void InitSingles();
    // The series the row's study id names: the singles part's one series for
    // any row; null when a template multi-study has no such series.
    CPlanSeries *SeriesFor(const CMatch &row);
    bool CanAccept(const CMatch &row, const CDirLevelCapability &level);
    // A row whose series the multi-study lacks throws std::out_of_range.
    void AddMatch(const CMatch &row, std::int32_t index, const CDirLevelCapability &level);
    void ApplyTransfer(const std::vector<CMatch> &transferred);
    void Finalize(std::vector<std::string> *problems = nullptr);
    bool Validate(std::string &warnings, std::string &errors) const;
    std::int32_t CountStudies() const;

    std::string m_strPatient;
    std::string m_strName;
    std::string m_strTemplate;
    bool m_bFlat = false;
    bool m_bSingles = false;
    bool m_bFinalized = false;
    std::map<std::string, CPlanSeries> m_Series;  // ascending byte order of the names
};

class CMultiStudyPlan {
public:
    // Makes the plan anew: first fit of every row into the multi-studies.
    void Build(const CTemplateData &templ, const CDirLevelCapability &level, const std::vector<CMatch> &rows);
    // Every item takes the transferred row at its index (std::out_of_range
    // for an index outside them).
    void ApplyTransfer(const std::vector<CMatch> &transferred);
    // Turns the rows into study rows; the study classes' exceptions pass
    // unless problems is given, which then receives a line for every study
    // left out (see MakeReadableStudy).
    void Finalize(std::vector<std::string> *problems = nullptr);
    // True when no multi-study breaks a series limit; report gets the
    // errors and warnings of every multi-study, empty when there are none.
    bool Validate(std::string &report) const;

    bool m_bFinalized = false;
    std::vector<CPlanMultiStudy> m_MultiStudies;
    CPlanMultiStudy m_Singles;
};
