/*
 * Edits one page row, where each setting comes either from the row's override or from the selected
 * slot's page template view. DataToControls and OverrideToControls fill the controls from m_Row
 * and m_View; ControlsToData and ControlsToOverride take them back into m_Row. Most clicks run
 * both directions through OnUpdate, so what is enabled and shown follows the new state. Arrays of
 * three and kIds share one orientation index, which also selects the entry in m_Override.m_Series
 * and m_View.m_Views.
 */
#include "SPSeriesPropDlg.h"

#include "EditorDialogTemplates.h"
#include "LibraryMessageBox.h"
#include "SelectDimDlg.h"

// Each row lists control ids in the field order of OrientationIds, with the four clip edits as
// left, top, right and bottom. The ids follow no common offset between rows, so code must go
// through this table.
const CSPSeriesPropDlg::OrientationIds CSPSeriesPropDlg::kIds[3] = {
    {1145, 1120, 1123, 1148, 1138, 1146, 1147, 1149, 1139, {1141, 1142, 1143, 1144}, 1150, 1140, 1128},
    {1151, 1130, 1124, 1152, 1153, 1154, 1155, 1156, 1157, {1158, 1159, 1160, 1161}, 1162, 1163, 1132},
    {1164, 1133, 1125, 1165, 1166, 1167, 1168, 1169, 1170, {1171, 1172, 1173, 1174}, 1175, 1176, 1135},
};

namespace {
// Shows columns first: a size of (3, 2) gives "3 x 2" when forced and "3 Col AutoRow" otherwise,
// where the row count is not used.
CString Arrangement(CSize colRow, BOOL force)
{
    CString text;
    if (force)
        text.Format("%d x %d", static_cast<int>(colRow.cx), static_cast<int>(colRow.cy));
    else
        text.Format("%d Col AutoRow", static_cast<int>(colRow.cx));
    return text;
}

void SelectName(CComboBox &combo, const CString &name)
{
    // A name that is not in the combo selects the first entry, and an empty combo gets no
    // selection. The next ControlsToData then stores the entry shown.
    const int found = combo.FindStringExact(-1, name);
    combo.SetCurSel(found >= 0 ? found : (combo.GetCount() > 0 ? 0 : -1));
}

CString SelectedText(const CComboBox &combo)
{
    const int sel = combo.GetCurSel();
    return sel >= 0 ? combo.GetLBText(sel) : CString();
}
}  // namespace

CSPSeriesPropDlg::CSPSeriesPropDlg(const CPageSeriesRow *row, const CArray<CTemplatePageOrthoView> *views,
                                   const CArray<CTemplateSeries> *series, const CContrastPredefArray *presets,
                                   int multi, CWnd *parent)
    : CQTXDlg(1540, parent), m_bMulti(multi)
{
    RegisterEditorDialogTemplates();
    // The arguments are copied and each may be null, which leaves that member empty. Edits
    // therefore stay in this dialog's m_Row until the caller takes it.
    if (row)
        m_Row = *row;
    if (views)
        m_Views = *views;
    if (series)
        m_SeriesList = *series;
    if (presets)
        m_Presets = *presets;
    // These are the slot and series combos, the orthogonal box and the three "set" boxes of each
    // orientation. A change in them can alter which values are shown or enabled. Label and clip
    // edits and the two orientation combos are absent, so they are read at the next
    // ControlsToData.
    for (int id : {1126, 1127, 1137, 1138, 1153, 1166, 1139, 1157, 1170, 1140, 1163, 1176})
        MapCommand(id, [this] { OnUpdate(); });
    for (int o = 0; o < 3; ++o) {
        // The orientation is captured by value, since the loop variable is gone when the command
        // runs.
        MapCommand(kIds[o].overrideLabel, [this, o] { OnOverrideToggled(o, 0); });
        MapCommand(kIds[o].overrideRowCol, [this, o] { OnOverrideToggled(o, 1); });
        MapCommand(kIds[o].overrideClip, [this, o] { OnOverrideToggled(o, 2); });
        MapCommand(kIds[o].overrideContrast, [this, o] { OnOverrideToggled(o, 3); });
        MapCommand(kIds[o].colRow, [this, o] { OnEditRowCol(o); });
    }
}

void CSPSeriesPropDlg::DoDataExchange(CDataExchange *dx)
{
    // Combos are bound before their indexes are exchanged; ids 1129 and 1136 appear once for the
    // control and once for the selected index.
    DDX_Control(dx, 1126, m_SlotCombo);
    DDX_Control(dx, 1127, m_SeriesCombo);
    DDX_Control(dx, 1129, m_PatientCombo);
    DDX_Control(dx, 1136, m_OrthoCombo);
    DDX_Check(dx, 1137, m_bIsOrtho);
    DDX_CBIndex(dx, 1129, m_nPatientOrientation);
    DDX_CBIndex(dx, 1136, m_nOrthoOrientation);
    for (int o = 0; o < 3; ++o) {
        const OrientationIds &ids = kIds[o];
        DDX_Control(dx, ids.preset, m_PresetCombo[o]);
        DDX_Check(dx, ids.overrideLabel, m_bOverrideLabel[o]);
        DDX_Text(dx, ids.label, m_strLabel[o]);
        DDX_Check(dx, ids.overrideRowCol, m_bOverrideRowCol[o]);
        DDX_Check(dx, ids.setRowCol, m_bSetRowCol[o]);
        DDX_Text(dx, ids.arrangement, m_strArrangement[o]);
        DDX_Check(dx, ids.overrideClip, m_bOverrideClip[o]);
        DDX_Check(dx, ids.setClip, m_bSetClip[o]);
        DDX_Check(dx, ids.overrideContrast, m_bOverrideContrast[o]);
        DDX_Check(dx, ids.setContrast, m_bSetContrast[o]);
        for (int k = 0; k < 4; ++k) {
            DDX_Text(dx, ids.clip[k], m_nClip[o][k]);
            // Greyed edits show the page template's clip, which may be unset
            // (-1); only values the user can change are checked.
            CWnd *edit = GetDlgItem(ids.clip[k]);
            if (edit && edit->IsWindowEnabled())
                DDV_MinMaxInt(dx, ids.clip[k], m_nClip[o][k], 0, 10000);
        }
    }
}

BOOL CSPSeriesPropDlg::OnInitDialog()
{
    // The base goes first so that the combo members are attached to their controls before strings
    // are added.
    CQTXDlg::OnInitDialog();
    for (const CTemplatePageOrthoView &view : m_Views)
        m_SlotCombo.AddString(view.m_strName);
    for (const CTemplateSeries &one : m_SeriesList)
        m_SeriesCombo.AddString(one.m_strName);
    // The order matters because the selected index is the stored value: 0 is Unknown, 1 Head First
    // and 2 Feet First.
    for (const char *name : {"Unknown", "Head First", "Feet First"})
        m_PatientCombo.AddString(name);
    // Here too the index is stored: 0 for cardiac and 1 for body orientation.
    for (const char *name : {"Cardiac Orientation", "Body Orientation"})
        m_OrthoCombo.AddString(name);
    for (int o = 0; o < 3; ++o)
        for (const CContrastPredef &preset : m_Presets)
            m_PresetCombo[o].AddString(preset.m_strName);
    // Without m_bMulti the override boxes cannot be clicked, so overrides already in the row are
    // shown but cannot be switched on or off.
    if (!m_bMulti)
        for (const OrientationIds &ids : kIds)
            for (int id : {ids.overrideLabel, ids.overrideRowCol, ids.overrideClip, ids.overrideContrast})
                GetDlgItem(id)->EnableWindow(FALSE);
    DataToControls();
    return TRUE;
}

void CSPSeriesPropDlg::DataToControls()
{
    // The slot is selected first because it determines m_View, the source of every value that is
    // not overridden.
    SelectName(m_SlotCombo, m_Row.m_strSlotName);
    const int slot = m_SlotCombo.GetCurSel();
    // The combo index is used directly in m_Views, so the combo must list the views in array
    // order. Without a valid slot a default view stands in.
    m_View = slot >= 0 && slot < m_Views.GetSize() ? m_Views[slot] : CTemplatePageOrthoView();
    SelectName(m_SeriesCombo, m_Row.m_strSeriesName);

    const CTemplateOrthoOverride &ovr = m_Row.m_Override;
    // An override counts only when its "set" flag is on; otherwise the template view's value is
    // shown.
    m_bIsOrtho = (ovr.m_bSetIsOrtho ? ovr.m_bIsOrtho : m_View.m_bIsOrthogonalSeries) ? 1 : 0;
    m_nPatientOrientation = ovr.m_bSetPatientOrientation ? ovr.m_nPatientOrientation : m_View.m_nPatientOrientation;
    m_nOrthoOrientation = ovr.m_bSetOrthoOrientation ? ovr.m_nOrthoOrientation : m_View.m_nOrthoOrientation;
    for (int o = 0; o < 3; ++o) {
        const CTemplateOrthoSeries &series = ovr.m_Series[o];
        m_bOverrideLabel[o] = series.m_bOverrideLabel ? 1 : 0;
        m_bOverrideRowCol[o] = series.m_bOverrideRowCol ? 1 : 0;
        m_bOverrideClip[o] = series.m_bOverrideClip ? 1 : 0;
        m_bOverrideContrast[o] = series.m_bOverrideContrast ? 1 : 0;
        OverrideToControls(o);
    }
    // This comes last because OverrideToControls puts check marks and texts into members only, and
    // they reach the window here. Preset selections and enabling act on the controls directly.
    UpdateData(FALSE);
}

void CSPSeriesPropDlg::OverrideToControls(int o)
{
    const OrientationIds &ids = kIds[o];
    const CTemplateOrthoSeries &ovr = m_Row.m_Override.m_Series[o];
    const CTemplatePageView &view = m_View.m_Views[o];
    auto enable = [this](int id, bool on) { GetDlgItem(id)->EnableWindow(on ? TRUE : FALSE); };

    enable(ids.label, ovr.m_bOverrideLabel);
    m_strLabel[o] = ovr.m_bOverrideLabel ? ovr.m_Label.m_strText : view.m_Label.m_strText;

    // Two levels apply: the override flag unlocks the "set" box, and only override and "set"
    // together unlock the button that changes columns and rows.
    enable(ids.setRowCol, ovr.m_bOverrideRowCol);
    if (ovr.m_bOverrideRowCol) {
        m_bSetRowCol[o] = ovr.m_bSetRowCol ? 1 : 0;
        enable(ids.colRow, ovr.m_bSetRowCol);
        m_strArrangement[o] = Arrangement(ovr.m_RowColArrangement, ovr.m_bForceRowCol);
    } else {
        enable(ids.colRow, false);
        m_bSetRowCol[o] = view.m_bSetRowCol ? 1 : 0;
        m_strArrangement[o] = Arrangement(view.m_RowColArrangement, view.m_bForceRowCol);
    }

    enable(ids.setClip, ovr.m_bOverrideClip);
    m_bSetClip[o] = (ovr.m_bOverrideClip ? ovr.m_bSetClip : view.m_bSetImageClip) ? 1 : 0;
    // The row's own rectangle is used only when the override is on and sets a clip. With the
    // override on but "set" off, the edits show the template's numbers, greyed. Disabling them
    // also matters to DoDataExchange, which range-checks enabled edits only.
    const bool clipOwn = ovr.m_bOverrideClip && ovr.m_bSetClip;
    const CRect &clip = clipOwn ? ovr.m_ClipRect : view.m_ClipRect;
    const int values[4] = {static_cast<int>(clip.left), static_cast<int>(clip.top), static_cast<int>(clip.right),
                           static_cast<int>(clip.bottom)};
    for (int k = 0; k < 4; ++k) {
        enable(ids.clip[k], clipOwn);
        m_nClip[o][k] = values[k];
    }

    enable(ids.setContrast, ovr.m_bOverrideContrast);
    enable(ids.preset, ovr.m_bOverrideContrast);
    CComboBox &preset = m_PresetCombo[o];
    // The preset combo is left without a selection when the source in force sets no contrast, so
    // no preset name appears to apply.
    if (ovr.m_bOverrideContrast) {
        m_bSetContrast[o] = ovr.m_bSetContrast ? 1 : 0;
        if (ovr.m_bSetContrast)
            SelectName(preset, ovr.m_strContrastPredefName);
        else
            preset.SetCurSel(-1);
    } else {
        m_bSetContrast[o] = view.m_bSetContrast ? 1 : 0;
        if (view.m_bSetContrast)
            SelectName(preset, view.m_ContrastPredef.m_strName);
        else
            preset.SetCurSel(-1);
    }
}

bool CSPSeriesPropDlg::ControlsToData()
{
    // A refused number returns before anything is written, so m_Row stays as it was.
    if (!UpdateData(TRUE))
        return false;
    CTemplateOrthoOverride &ovr = m_Row.m_Override;
    ovr.m_bIsOrtho = m_bIsOrtho ? TRUE : FALSE;
    // A value equal to the template's is not recorded as an override: with 1 in the view, choosing
    // 2 sets the flag and choosing 1 again clears it. After a slot change m_View is still the old
    // slot's view here, so values that merely came from the old slot raise no flag and
    // DataToControls then shows the new slot's.
    ovr.m_bSetIsOrtho = (m_bIsOrtho != 0) != (m_View.m_bIsOrthogonalSeries != 0) ? TRUE : FALSE;
    ovr.m_nPatientOrientation = m_nPatientOrientation;
    ovr.m_bSetPatientOrientation = m_nPatientOrientation != m_View.m_nPatientOrientation ? TRUE : FALSE;
    ovr.m_nOrthoOrientation = m_nOrthoOrientation;
    ovr.m_bSetOrthoOrientation = m_nOrthoOrientation != m_View.m_nOrthoOrientation ? TRUE : FALSE;
    m_Row.m_strSlotName = SelectedText(m_SlotCombo);
    m_Row.m_strSeriesName = SelectedText(m_SeriesCombo);
    for (int o = 0; o < 3; ++o)
        ControlsToOverride(o);
    return true;
}

void CSPSeriesPropDlg::ControlsToOverride(int o)
{
    // Only the label's override flag is read from its check box. The flags for columns and rows,
    // clip and contrast are taken as they stand in m_Row, and OnOverrideToggled is what changes
    // them.
    CTemplateOrthoSeries &ovr = m_Row.m_Override.m_Series[o];
    ovr.m_bOverrideLabel = m_bOverrideLabel[o] ? TRUE : FALSE;
    if (ovr.m_bOverrideLabel)
        ovr.m_Label.m_strText = m_strLabel[o];
    if (ovr.m_bOverrideRowCol)
        ovr.m_bSetRowCol = m_bSetRowCol[o] ? TRUE : FALSE;
    // The rectangle is stored only while "set" is on. Otherwise the greyed edits hold the
    // template's numbers, and copying them would overwrite the row's own clip, which is kept for
    // when "set" is turned on again.
    if (ovr.m_bOverrideClip) {
        ovr.m_bSetClip = m_bSetClip[o] ? TRUE : FALSE;
        if (ovr.m_bSetClip)
            ovr.m_ClipRect = CRect(m_nClip[o][0], m_nClip[o][1], m_nClip[o][2], m_nClip[o][3]);
    }
    // The preset name is likewise kept while "set" is off, because the combo then has no selection
    // and reading it would store an empty name.
    if (ovr.m_bOverrideContrast) {
        ovr.m_bSetContrast = m_bSetContrast[o] ? TRUE : FALSE;
        if (ovr.m_bSetContrast)
            ovr.m_strContrastPredefName = SelectedText(m_PresetCombo[o]);
    }
}

void CSPSeriesPropDlg::OnOverrideToggled(int o, int setting)
{
    // This array and flags below must keep the same order, as setting (0 to 3) indexes both.
    const int ids[4] = {kIds[o].overrideLabel, kIds[o].overrideRowCol, kIds[o].overrideClip,
                        kIds[o].overrideContrast};
    CTemplateOrthoSeries &ovr = m_Row.m_Override.m_Series[o];
    BOOL *flags[4] = {&ovr.m_bOverrideLabel, &ovr.m_bOverrideRowCol, &ovr.m_bOverrideClip, &ovr.m_bOverrideContrast};
    auto *box = static_cast<CButton *>(GetDlgItem(ids[setting]));
    // The box already shows the state after the click. Turning a clip override on gives state 1
    // with the flag still FALSE: the box goes back to 0, ControlsToData skips the clip, the flag
    // becomes TRUE, and DataToControls shows the rectangle m_Row has held all along.
    const int state = box->GetCheck();
    // The other values are taken with the box as it was, so that turning an
    // override on starts from what the override holds rather than from the
    // page template's values shown greyed, and turning it off keeps them.
    box->SetCheck(*flags[setting] ? 1 : 0);
    const bool taken = ControlsToData();
    box->SetCheck(state);
    if (!taken)
        return;
    *flags[setting] = state ? TRUE : FALSE;
    DataToControls();
}

void CSPSeriesPropDlg::OnEditRowCol(int o)
{
    CTemplateOrthoSeries &ovr = m_Row.m_Override.m_Series[o];
    CSelectDimDlg dim(nullptr);
    // The first number is the column count and the second the row count. Automatic rows are the
    // opposite of m_bForceRowCol, so the flag is inverted on the way in and again on the way out.
    dim.m_nFirst = static_cast<int>(ovr.m_RowColArrangement.cx);
    dim.m_nSecond = static_cast<int>(ovr.m_RowColArrangement.cy);
    dim.m_bAutoRows = ovr.m_bForceRowCol ? 0 : 1;
    if (dim.DoModal() == IDOK) {
        ovr.m_RowColArrangement = CSize(dim.m_nFirst, dim.m_nSecond);
        ovr.m_bForceRowCol = dim.m_bAutoRows ? FALSE : TRUE;
        DataToControls();
    }
    DataToControls();
}

void CSPSeriesPropDlg::OnUpdate()
{
    // When a number is refused the controls are not refilled, so the user's text stays there to be
    // corrected.
    if (ControlsToData())
        DataToControls();
}

void CSPSeriesPropDlg::OnOK()
{
    // Nothing can be chosen without a slot or a template series.
    if (m_SlotCombo.GetCount() == 0) {
        LibraryMessageBox(this, "The page template has no series to show a study in.", "Incomplete Page Data",
                          MB_OK | MB_ICONERROR);
        return;
    }
    if (m_SeriesCombo.GetCount() == 0) {
        LibraryMessageBox(this, "The template has no study to show on the page.", "Incomplete Page Data",
                          MB_OK | MB_ICONERROR);
        return;
    }
    // The dialog stays open on a refused number; the base closes it only once m_Row holds the
    // final values.
    if (!ControlsToData())
        return;
    CQTXDlg::OnOK();
}
