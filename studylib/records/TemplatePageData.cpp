/*
 * Fills a page template from a file or with built-in values, and adjusts single series slots
 * afterwards. A file supplies only the names of contrast presets, so ApplyContrastPresets must run
 * before the presets' own values can be used. ApplyOverride changes a slot field by field and runs
 * that step itself when the override names a preset.
 */
#include "TemplatePageData.h"

#include "TemplateData.h"
#include "TemplatePageSaver.h"

bool CTemplatePageData::ReadFromFile(const CString &path, std::string *error)
{
    CTemplatePageSaver saver;
    saver.SetFileName(path);
    saver.SetTemplate(this);
    bool ok = saver.ReadTemplate(error);
    m_strFileName = path;
    return ok;
}

// Builds one rectangle and one slot with three views. The file name and the view labels are not
// touched, so on a used page m_strFileName keeps its old value.
void CTemplatePageData::SetInternalDefault()
{
    m_strName = kInternalDefaultPageName;
    m_bFactoryTemplate = TRUE;
    m_Modality.m_value = MODALITY_ANY;
    m_SeriesRects.RemoveAll();
    m_SeriesRects.Add(CRect(0, 0, 100, 100));
    m_bSetColorTable = FALSE;
    m_strColorTableName.Empty();
    m_TileTypes.RemoveAll();
    m_TileTypes.Add(CTileTypeEnum(TILE_VERTICAL));
    m_nMinSeries = 1;
    // The reader takes only a positive maximum as a limit, so -1 leaves the number of slots open.
    m_nMaxSeries = -1;
    m_bApplyMany = TRUE;

    CTemplatePageOrthoView slot;
    slot.m_strName = "Any";
    slot.m_bIsOrthogonalSeries = FALSE;
    slot.m_nPatientOrientation = 0;
    slot.m_nOrthoOrientation = 0;
    CTemplatePageView &first = slot.m_Views[0];
    first.m_nRectIndex = 0;
    first.m_DisplayAttr.m_TemporalCine.Set(true);
    first.m_DisplayAttr.m_SpatialCine.Set(true);
    first.m_DisplayAttr.m_TemporalCineType.m_value = CINE_FORWARD;
    first.m_DisplayAttr.m_SpatialCineType.m_value = CINE_FORWARD;
    first.m_bIsCine = FALSE;
    first.m_bSetRowCol = FALSE;
    first.m_bForceRowCol = FALSE;
    first.m_bSetImageClip = FALSE;
    first.m_bSetContrast = FALSE;
    first.m_ContrastPredef.m_strName.Empty();
    // Views 1 and 2 start as copies of view 0 and differ only in multi-group entries 1 and 3,
    // which hold the view number: view 2 gets 0, 2, 0, 2, 0, 0, 0, 0.
    for (int v = 0; v < 3; ++v) {
        CTemplatePageView &view = slot.m_Views[v];
        if (v > 0)
            view = first;
        const std::int32_t groups[kMultiGroupCount] = {0, v, 0, v, 0, 0, 0, 0};
        for (int g = 0; g < kMultiGroupCount; ++g)
            view.m_aMultiGroup[g] = groups[g];
    }
    m_Series.RemoveAll();
    m_Series.Add(slot);
}

// A view with contrast off or an empty name is passed over and is no error. Views are filled in
// order, so if view 1 names a missing preset, view 0 is already filled and view 2 is not reached.
int CTemplatePageOrthoView::ApplyContrastPresets(const CContrastPredefArray &presets)
{
    for (CTemplatePageView &view : m_Views) {
        if (!view.m_bSetContrast || view.m_ContrastPredef.m_strName.IsEmpty())
            continue;
        const CContrastPredef *found = nullptr;
        for (const CContrastPredef &preset : presets)
            if (preset.m_strName == view.m_ContrastPredef.m_strName) {
                // With duplicate names in the list, the first one wins.
                found = &preset;
                break;
            }
        if (!found)
            return 1;
        view.m_ContrastPredef = *found;
    }
    return 0;
}

int CTemplatePageOrthoView::ApplyOverride(const CTemplateOrthoOverride &override, const CContrastPredefArray &presets)
{
    if (override.m_bSetIsOrtho)
        m_bIsOrthogonalSeries = override.m_bIsOrtho;
    if (override.m_bSetPatientOrientation)
        m_nPatientOrientation = override.m_nPatientOrientation;
    if (override.m_bSetOrthoOrientation)
        m_nOrthoOrientation = override.m_nOrthoOrientation;
    bool presetNamed = false;
    for (int v = 0; v < 3; ++v) {
        const CTemplateOrthoSeries &o = override.m_Series[v];
        CTemplatePageView &view = m_Views[v];
        if (o.m_bSetDisplayAttr)
            view.m_DisplayAttr = o.m_DisplayAttr;
        if (o.m_bSetIsCine)
            view.m_bIsCine = o.m_bIsCine;
        // Row/column, clip and contrast each have two flags: the override flag says whether to
        // touch the setting, the set flag gives its new state. Turning a setting off leaves its
        // old values in the view.
        if (o.m_bOverrideRowCol) {
            view.m_bSetRowCol = o.m_bSetRowCol;
            if (o.m_bSetRowCol) {
                view.m_RowColArrangement = o.m_RowColArrangement;
                view.m_bForceRowCol = o.m_bForceRowCol;
            }
        }
        if (o.m_bOverrideClip) {
            view.m_bSetImageClip = o.m_bSetClip;
            if (o.m_bSetClip)
                view.m_ClipRect = o.m_ClipRect;
        }
        if (o.m_bOverrideContrast) {
            view.m_bSetContrast = o.m_bSetContrast;
            if (o.m_bSetContrast) {
                view.m_ContrastPredef.m_strName = o.m_strContrastPredefName;
                presetNamed = true;
            }
        }
        if (o.m_bSetMultiGroup)
            for (int g = 0; g < kMultiGroupCount; ++g)
                view.m_aMultiGroup[g] = o.m_aMultiGroup[g];
        if (o.m_bOverrideLabel)
            view.m_Label = o.m_Label;
    }
    // This pass covers all three views, not just the overridden ones. A result of 1 does not undo
    // the changes made above.
    return presetNamed ? ApplyContrastPresets(presets) : 0;
}
