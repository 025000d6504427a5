// A multi-page template: the series that make up a group of related studies
// and the pages on which they are shown, each page naming a page template.
// Read from and written to "mtemplate" files (CTemplateSaver).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ContrastPredef.h"
#include "DisplayAttr.h"
#include "TemplateEnums.h"
#include "TemplatePageData.h"
#include "TextStyle.h"
#include "afx.h"

class CPtStdy;

inline constexpr char kTemplateExtension[] = "mtemplate";

class CTemplateSeries : public CObject {
public:
    CTemplateSeries() = default;
    CTemplateSeries(const CTemplateSeries &) = default;
    CTemplateSeries &operator=(const CTemplateSeries &) = default;
    ~CTemplateSeries() override = default;

    CString m_strName;
    CString m_strAutoMatch;
    CString m_strAutoMatchNot;
    std::int32_t m_nMinSeries = 0;
    std::int32_t m_nMaxSeries = -1;  // -1: no maximum
};

// Override of one view of a page-template slot.
class CTemplateOrthoSeries : public CObject {
public:
    CTemplateOrthoSeries() { Reset(); }
    CTemplateOrthoSeries(const CTemplateOrthoSeries &) = default;
    CTemplateOrthoSeries &operator=(const CTemplateOrthoSeries &) = default;
    ~CTemplateOrthoSeries() override = default;

    void Reset();

    BOOL m_bSetDisplayAttr = FALSE;
    CDisplayAttr m_DisplayAttr;
    BOOL m_bSetIsCine = FALSE;
    BOOL m_bIsCine = FALSE;
    BOOL m_bOverrideRowCol = FALSE;
    BOOL m_bSetRowCol = FALSE;
    CSize m_RowColArrangement{3, 3};
    BOOL m_bForceRowCol = FALSE;
    BOOL m_bOverrideClip = FALSE;
    BOOL m_bSetClip = FALSE;
    CRect m_ClipRect{0, 0, 10000, 10000};
    BOOL m_bOverrideContrast = FALSE;
    BOOL m_bSetContrast = FALSE;
    CString m_strContrastPredefName;
    BOOL m_bSetMultiGroup = FALSE;
    std::int32_t m_aMultiGroup[kMultiGroupCount] = {};
    BOOL m_bOverrideLabel = FALSE;
    CTextStyle m_Label;
};

// Per-item override of a page-template slot.
class CTemplateOrthoOverride : public CObject {
public:
    CTemplateOrthoOverride() { Reset(); }
    CTemplateOrthoOverride(const CTemplateOrthoOverride &) = default;
    CTemplateOrthoOverride &operator=(const CTemplateOrthoOverride &) = default;
    ~CTemplateOrthoOverride() override = default;

    void Reset();

    BOOL m_bSetIsOrtho = FALSE;
    BOOL m_bIsOrtho = FALSE;
    BOOL m_bSetPatientOrientation = FALSE;
    std::int32_t m_nPatientOrientation = PATORIENT_HEADFIRST;
    BOOL m_bSetOrthoOrientation = FALSE;
    std::int32_t m_nOrthoOrientation = ORTHOORIENT_CARDIAC;
    CTemplateOrthoSeries m_Series[3];
};

// One page of a template; items k of the four parallel lists say which slot
// of the page template shows which template series.
class CTemplatePageEntry : public CObject {
public:
    CTemplatePageEntry() = default;
    CTemplatePageEntry(const CTemplatePageEntry &) = default;
    CTemplatePageEntry &operator=(const CTemplatePageEntry &) = default;
    ~CTemplatePageEntry() override = default;

    int IsValid() const;
    // Back to the unapplied state, the resolved page the built-in one.
    void ClearOverride();
    // Resolves the page against its page template; 1 (and the reason in
    // error) when the page template is not in the list.
    int ApplyPageTemplate(const CTemplatePageDataArray &pages, const CArray<CTemplateSeries> &series,
                          const CContrastPredefArray &presets, std::string *error);

    CString m_strUserPageName;
    CString m_strPageTemplateName;
    CStringArray m_SlotNames;
    CStringArray m_SeriesNames;
    CArray<std::int32_t> m_StudyOrder;
    CArray<CTemplateOrthoOverride> m_OrthoOverrides;
    BOOL m_bPageTemplateApplied = FALSE;
    CArray<CTemplateSeries> m_TemplateSeries;
    CTemplatePageData m_ResolvedPage;
    CArray<std::int32_t> m_SeriesMap;
};

class CTemplateData : public CObject {
public:
    CTemplateData() = default;
    CTemplateData(const CTemplateData &) = default;
    CTemplateData &operator=(const CTemplateData &) = default;
    ~CTemplateData() override = default;

    int SeriesIndexFromName(const CString &name) const;
    // The series the study fits best (assigned series only when they score
    // strictly higher), or -1.
    int MatchStudyToSeries(const CArray<BOOL> &assigned, CPtStdy *study) const;
    int IsValid() const;
    // 0 when read, resolved and valid; else 1 with the reason in error.
    int Read(const CString &path, const CTemplatePageDataArray &pages, const CContrastPredefArray &presets,
             std::string *error);
    // 0 when written to a new numbered file beside path (its name in
    // written); 1 (nothing written) for an unresolved or invalid template.
    // The template files of replaces go once the new one is on disk, as
    // one staged set (WriteNumberedRecord).
    int Write(const CString &path, CString *written = nullptr, const std::vector<std::string> &replaces = {});
    // The built-in template "Default"; pages is not consulted.
    int MakeInternalDefault(const CTemplatePageDataArray &pages, std::string *error);

    CString m_strName;
    BOOL m_bPagesResolved = FALSE;
    CModalityEnum m_Modality;
    CString m_strFileName;
    CArray<CTemplateSeries> m_Series;
    CArray<CTemplatePageEntry> m_Pages;
    BOOL m_bApplyMany = FALSE;
    std::int32_t m_nInitialPage = 0;
    BOOL m_bFactoryTemplate = FALSE;
};

using CTemplateDataArray = CArray<CTemplateData>;

// Reads every template file of the folder into templates (emptied first),
// each into a fresh record, against the page templates and presets; each
// file that fails adds its path and the indented reason to messages.
void ReadTemplateFolder(CTemplateDataArray &templates, CString folder, const CTemplatePageDataArray &pages,
                        const CContrastPredefArray &presets, CString *messages);
