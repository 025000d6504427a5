// A page template: the screen rectangles of one display page, how images are
// tiled, and its named series slots, each with three views.  Read from
// "templatepage" files (CTemplatePageSaver).
#pragma once

#include <cstdint>
#include <string>

#include "ContrastPredef.h"
#include "DisplayAttr.h"
#include "TemplateEnums.h"
#include "TextStyle.h"
#include "afx.h"

inline constexpr char kTemplatePageExtension[] = "templatepage";
inline constexpr char kInternalDefaultPageName[] = "Internal Default";
inline constexpr int kMultiGroupCount = 8;

class CTemplateOrthoOverride;

// One view of a series slot.
class CTemplatePageView : public CObject {
public:
    CTemplatePageView() = default;
    CTemplatePageView(const CTemplatePageView &) = default;
    CTemplatePageView &operator=(const CTemplatePageView &) = default;
    ~CTemplatePageView() override = default;

    std::int32_t m_nRectIndex = -1;
    CDisplayAttr m_DisplayAttr;
    BOOL m_bIsCine = FALSE;
    BOOL m_bSetRowCol = FALSE;
    CSize m_RowColArrangement{-1, -1};
    BOOL m_bForceRowCol = FALSE;
    BOOL m_bSetImageClip = FALSE;
    CRect m_ClipRect{-1, -1, -1, -1};
    BOOL m_bSetContrast = FALSE;
    CContrastPredef m_ContrastPredef;
    std::int32_t m_aMultiGroup[kMultiGroupCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
    CTextStyle m_Label;
};

// One series slot of a page template.
class CTemplatePageOrthoView : public CObject {
public:
    CTemplatePageOrthoView() = default;
    CTemplatePageOrthoView(const CTemplatePageOrthoView &) = default;
    CTemplatePageOrthoView &operator=(const CTemplatePageOrthoView &) = default;
    ~CTemplatePageOrthoView() override = default;

    // Lays one ortho override over this slot; the result is that of
    // ApplyContrastPresets when the override named a preset, else 0.
    int ApplyOverride(const CTemplateOrthoOverride &override, const CContrastPredefArray &presets);
    // Fills each view's preset by name; 1 at the first name not in the list.
    int ApplyContrastPresets(const CContrastPredefArray &presets);

    CString m_strName;
    BOOL m_bIsOrthogonalSeries = FALSE;
    std::int32_t m_nPatientOrientation = 0;
    std::int32_t m_nOrthoOrientation = 0;
    CTemplatePageView m_Views[3];
};

class CTemplatePageData : public CObject {
public:
    CTemplatePageData() = default;
    CTemplatePageData(const CTemplatePageData &) = default;
    CTemplatePageData &operator=(const CTemplatePageData &) = default;
    ~CTemplatePageData() override = default;

    // Reads the file; the file name is set whatever the result.  False with
    // the reader's message (empty when the file lacks the header).
    bool ReadFromFile(const CString &path, std::string *error);
    // The built-in page template "Internal Default".
    void SetInternalDefault();

    CString m_strName;
    CModalityEnum m_Modality;
    CString m_strFileName;
    BOOL m_bFactoryTemplate = FALSE;
    CArray<CRect> m_SeriesRects;
    CArray<CTileTypeEnum> m_TileTypes;
    std::int32_t m_nMinSeries = 0;
    std::int32_t m_nMaxSeries = 0;
    BOOL m_bApplyMany = FALSE;
    BOOL m_bSetColorTable = FALSE;
    CString m_strColorTableName;
    CArray<CTemplatePageOrthoView> m_Series;
};

using CTemplatePageDataArray = CArray<CTemplatePageData>;

// Reads every page template file of the folder into pages (emptied first);
// each file that fails adds its path and the indented reason to messages.
void ReadPageTemplateFolder(CTemplatePageDataArray &pages, CString folder, CString *messages);
