/*
 * Holds multi-page templates and resolves their pages against a list of page templates. Reading
 * fills the record through CTemplateSaver, then ApplyPageTemplate builds for each page a resolved
 * copy of its page template plus a map from template series to views in that copy, and IsValid
 * checks that names, map and lists still agree. Writing requires a resolved, valid template and
 * hands it to a numbered record writer. The validity checks and the resolving search names in the
 * same way, so they must be changed together.
 */
#include "TemplateData.h"

#include <vector>

#include "BrondiException.h"
#include "PtStdy.h"
#include "SettingsFolder.h"
#include "TemplateSaver.h"

void CTemplateOrthoSeries::Reset()
{
    m_bSetDisplayAttr = FALSE;
    // The whole attribute object is replaced first; the cine settings below must follow, or this
    // assignment would wipe them out.
    m_DisplayAttr = CDisplayAttr();
    m_DisplayAttr.m_TemporalCine.Set(true);
    m_DisplayAttr.m_SpatialCine.Set(true);
    m_DisplayAttr.m_StartCine.Set(false);
    m_DisplayAttr.m_TemporalCineType.m_value = CINE_FORWARD;
    m_DisplayAttr.m_SpatialCineType.m_value = CINE_FORWARD;
    m_bSetIsCine = FALSE;
    m_bIsCine = FALSE;
    m_bOverrideRowCol = FALSE;
    m_bSetRowCol = FALSE;
    m_RowColArrangement = CSize(3, 3);
    m_bForceRowCol = FALSE;
    m_bOverrideClip = FALSE;
    m_bSetClip = FALSE;
    m_ClipRect = CRect(0, 0, 10000, 10000);
    m_bOverrideContrast = FALSE;
    m_bSetContrast = FALSE;
    m_strContrastPredefName.Empty();
    m_bSetMultiGroup = FALSE;
    for (std::int32_t &g : m_aMultiGroup)
        g = 0;
    m_bOverrideLabel = FALSE;
    m_Label.SetDefaults();
}

void CTemplateOrthoOverride::Reset()
{
    m_bSetIsOrtho = FALSE;
    m_bIsOrtho = FALSE;
    m_bSetPatientOrientation = FALSE;
    m_nPatientOrientation = PATORIENT_HEADFIRST;
    m_bSetOrthoOrientation = FALSE;
    m_nOrthoOrientation = ORTHOORIENT_CARDIAC;
    for (CTemplateOrthoSeries &s : m_Series)
        s.Reset();
}

// A page that has not been applied needs only four lists of equal length. An applied one must also
// match its resolved copy, have at least one mapped series and hold a proper study order.
int CTemplatePageEntry::IsValid() const
{
    const INT_PTR items = m_SlotNames.GetSize();
    if (m_SeriesNames.GetSize() != items || m_StudyOrder.GetSize() != items || m_OrthoOverrides.GetSize() != items)
        return 0;
    if (!m_bPageTemplateApplied)
        return 1;
    if (!(m_strPageTemplateName == m_ResolvedPage.m_strName))
        return 0;
    if (m_SeriesMap.IsEmpty())
        return 0;
    bool anyMapped = false;
    // Retraces each mapping made by ApplyPageTemplate: series k leads to the first item j bearing
    // its name, and the slot name of that item must be the name of the resolved view the map
    // points to. A value of -1 marks a series this page does not show.
    for (INT_PTR k = 0; k < m_TemplateSeries.GetSize() && k < m_SeriesMap.GetSize(); ++k) {
        const std::int32_t v = m_SeriesMap[k];
        if (v == -1)
            continue;
        anyMapped = true;
        if (v < 0 || v >= m_ResolvedPage.m_Series.GetSize())
            return 0;
        INT_PTR j = 0;
        while (j < items && !(m_SeriesNames[j] == m_TemplateSeries[k].m_strName))
            ++j;
        if (j == items || !(m_SlotNames[j] == m_ResolvedPage.m_Series[v].m_strName))
            return 0;
    }
    if (!anyMapped)
        return 0;
    // The study order is a permutation of 0 .. n - 1.
    std::vector<bool> seen(static_cast<size_t>(items), false);
    // n values within range and without repeats must cover 0 to n - 1. With three items 1, 0, 2
    // passes, 0, 0, 2 fails on the repeat and 1, 2, 3 fails on the 3.
    for (std::int32_t order : m_StudyOrder) {
        if (order < 0 || order >= items || seen[static_cast<size_t>(order)])
            return 0;
        seen[static_cast<size_t>(order)] = true;
    }
    return 1;
}

void CTemplatePageEntry::ClearOverride()
{
    if (!m_bPageTemplateApplied)
        return;
    m_bPageTemplateApplied = FALSE;
    m_TemplateSeries.RemoveAll();
    m_SeriesMap.RemoveAll();
    m_ResolvedPage.SetInternalDefault();
}

// Returns 1 before any member is touched when the name is not found, so a failed call leaves the
// page as it was.
int CTemplatePageEntry::ApplyPageTemplate(const CTemplatePageDataArray &pages, const CArray<CTemplateSeries> &series,
                                          const CContrastPredefArray &presets, std::string *error)
{
    const CTemplatePageData *source = nullptr;
    for (const CTemplatePageData &page : pages)
        if (page.m_strName == m_strPageTemplateName) {
            source = &page;
            break;
        }
    if (!source) {
        if (error) {
            CString text;
            text.Format("Page template '%s' not found", m_strPageTemplateName.GetString());
            *error = text.str();
        }
        return 1;
    }
    // Presets are applied to a copy, which leaves the caller's shared page templates unchanged.
    CTemplatePageData work = *source;
    for (CTemplatePageOrthoView &slot : work.m_Series)
        slot.ApplyContrastPresets(presets);
    m_ResolvedPage = work;
    // The copy keeps the page's other properties, but its views are added again below in template
    // series order. A slot that no series uses is dropped, and one used by two series appears
    // twice, each with its own override.
    m_ResolvedPage.m_Series.RemoveAll();

    m_SeriesMap.SetSize(series.GetSize());
    // For series A, B, C and items C in slot Left and A in slot Right, A takes Right as view 0, B
    // is not on the page and C takes Left as view 1, so the map becomes 0, -1, 1. Only the first
    // item naming a series counts.
    for (INT_PTR j = 0; j < series.GetSize(); ++j) {
        m_SeriesMap[j] = -1;
        INT_PTR k = 0;
        while (k < m_SeriesNames.GetSize() && !(m_SeriesNames[k] == series[j].m_strName))
            ++k;
        if (k == m_SeriesNames.GetSize() || k >= m_SlotNames.GetSize())
            continue;
        for (const CTemplatePageOrthoView &slot : work.m_Series) {
            if (!(slot.m_strName == m_SlotNames[k]))
                continue;
            const INT_PTR added = m_ResolvedPage.m_Series.Add(slot);
            if (k < m_OrthoOverrides.GetSize())
                m_ResolvedPage.m_Series[added].ApplyOverride(m_OrthoOverrides[k], presets);
            m_SeriesMap[j] = static_cast<std::int32_t>(added);
            break;
        }
    }
    // A snapshot of the series the map was built from: IsValid reads the map against this list,
    // not against the template's current one.
    m_TemplateSeries = series;
    m_bPageTemplateApplied = TRUE;
    return 0;
}

int CTemplateData::SeriesIndexFromName(const CString &name) const
{
    for (INT_PTR i = 0; i < m_Series.GetSize(); ++i)
        if (m_Series[i].m_strName == name)
            return static_cast<int>(i);
    return -1;
}

int CTemplateData::MatchStudyToSeries(const CArray<BOOL> &assigned, CPtStdy *study) const
{
    if (!study)
        return -1;
    int bestScore = 0, bestIndex = -1;
    // Unassigned series are scored in the first pass and assigned ones in the second. As only a
    // strictly higher score replaces the best, an unassigned series scoring 2 holds against an
    // assigned one scoring 2 but loses to a 3. Equal scores within a pass go to the earlier
    // series, and if no score is above 0 the result is -1.
    for (int pass = 0; pass < 2; ++pass)
        for (INT_PTR i = 0; i < m_Series.GetSize(); ++i) {
            // Series beyond the end of assigned count as unassigned.
            const bool isAssigned = i < assigned.GetSize() && assigned[i];
            if (isAssigned != (pass == 1))
                continue;
            const int score = study->MatchPatterns(m_Series[i].m_strAutoMatch, m_Series[i].m_strAutoMatchNot);
            if (score > bestScore) {
                bestScore = score;
                bestIndex = static_cast<int>(i);
            }
        }
    return bestIndex;
}

int CTemplateData::IsValid() const
{
    if (!m_bPagesResolved)
        return 1;
    for (const CTemplatePageEntry &page : m_Pages) {
        if (!page.IsValid())
            return 0;
        for (const CString &name : page.m_SeriesNames)
            if (SeriesIndexFromName(name) < 0)
                return 0;
    }
    // This also refuses a resolved template without pages, since index 0 is then already out of
    // range.
    if (m_nInitialPage < 0 || m_nInitialPage >= m_Pages.GetSize())
        return 0;
    return 1;
}

int CTemplateData::Read(const CString &path, const CTemplatePageDataArray &pages, const CContrastPredefArray &presets,
                        std::string *error)
{
    std::string reason;
    CTemplateSaver saver;
    saver.SetFileName(path);
    // The saver reads straight into this object, so a failed read can leave it partly changed;
    // m_strFileName is set only on success.
    saver.SetTemplate(this);
    bool ok = saver.ReadTemplate(&reason);
    if (ok)
        for (CTemplatePageEntry &page : m_Pages)
            if (page.ApplyPageTemplate(pages, m_Series, presets, &reason) != 0) {
                ok = false;
                break;
            }
    if (ok) {
        // Must be set before IsValid, which accepts an unresolved template without looking at its
        // pages.
        m_bPagesResolved = TRUE;
        ok = IsValid() != 0;
    }
    if (error)
        *error = reason;
    if (!ok)
        return 1;
    m_strFileName = path;
    return 0;
}

int CTemplateData::Write(const CString &path, CString *writtenName, const std::vector<std::string> &replaces)
{
    // Both tests are needed, because IsValid alone returns 1 for an unresolved template.
    if (!m_bPagesResolved || !IsValid())
        return 1;
    // A value that has no name could not be read back: refuse before any file exists.
    CTemplateSaver::RequireWritable(*this, "CTemplateData::Write");
    std::string base = path.str();
    const std::string ext = kTemplateExtension;
    // The writer gets the extension separately, so it is cut from the base along with the dot:
    // "/t/Chest.mtemplate", 18 characters, is cut to 8 and gives "/t/Chest". A path of just
    // "mtemplate" gives an empty base.
    if (base.size() >= ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0)
        base.resize(base.size() >= ext.size() + 1 ? base.size() - ext.size() - 1 : 0);
    const size_t folderEnd = base.find_last_of("/\\");
    // Done before the record is written, as the folder may not exist yet; a failure here throws
    // rather than returning 1.
    if (folderEnd != std::string::npos)
        MakeSettingsFolder(base.substr(0, folderEnd + 1), "CTemplateData::Write");
    CTemplateSaver saver;
    saver.SetTemplate(this);
    const std::string written = WriteNumberedRecord(saver, base, kTemplateExtension, nullptr, replaces);
    if (writtenName)
        *writtenName = CString(written.c_str());
    return 0;
}

int CTemplateData::MakeInternalDefault(const CTemplatePageDataArray &, std::string *error)
{
    m_strName = "Default";
    m_Modality.m_value = MODALITY_ANY;
    m_strFileName.Empty();
    m_bFactoryTemplate = TRUE;
    m_bApplyMany = TRUE;
    m_nInitialPage = 0;

    CTemplateSeries any;
    any.m_strName = "Any";
    any.m_nMinSeries = 1;
    any.m_nMaxSeries = -1;
    m_Series.RemoveAll();
    m_Series.Add(any);

    CTemplatePageEntry page;
    page.m_strUserPageName = "Untitled";
    page.m_strPageTemplateName = kInternalDefaultPageName;
    // The series name must equal that of the series added above, and the slot name must be found
    // in the built-in page. Otherwise the map would hold only -1 and the final IsValid would fail.
    page.m_SlotNames.Add(CString("Any"));
    page.m_SeriesNames.Add(CString("Any"));
    page.m_StudyOrder.Add(0);
    page.m_OrthoOverrides.Add(CTemplateOrthoOverride());
    m_Pages.RemoveAll();
    m_Pages.Add(page);

    CTemplatePageDataArray builtIn;
    CTemplatePageData internal;
    internal.SetInternalDefault();
    builtIn.Add(internal);
    // Applied to the stored element, because m_Pages received a copy and resolving the local page
    // would not reach it.
    if (m_Pages[0].ApplyPageTemplate(builtIn, m_Series, CContrastPredefArray(), error) != 0)
        return 1;
    m_bPagesResolved = TRUE;
    return IsValid() ? 0 : 1;
}
