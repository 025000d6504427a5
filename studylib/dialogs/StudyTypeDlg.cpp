/*
 * Offers "Unknown" and the template's series names in a combo box and preselects the given name.
 * Auto-match only moves the selection; the choice reaches m_strSeries when OK is pressed.
 */
#include "StudyTypeDlg.h"

#include "DialogTemplates.h"
#include "PtStdy.h"
#include "TemplateData.h"

namespace {
constexpr char kUnknown[] = "Unknown";
}

CStudyTypeDlg::CStudyTypeDlg(CPtStdy *study, CTemplateData *templ, const std::vector<std::int32_t> &assigned,
                             const CString &series, CWnd *parent)
    : CDialog(154, parent), m_strSeries(series), m_pStudy(study), m_pTemplate(templ), m_Assigned(assigned)
{
    RegisterLibraryDialogTemplates();
    // Without a study the description line stays empty, and auto-match later falls back to
    // "Unknown".
    if (study) {
        char line[CPtStdy::kIndexLineSize] = "";
        study->MakeIndexLine(line);
        m_strStudy = line;
    }
    MapCommand(1099, [this] { OnAutoMatch(); });
}

void CStudyTypeDlg::DoDataExchange(CDataExchange *dx)
{
    DDX_Control(dx, 1100, m_Combo);
    DDX_Text(dx, 1102, m_strStudy);
}

BOOL CStudyTypeDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_Combo.AddString(kUnknown);
    if (m_pTemplate)
        for (const CTemplateSeries &series : m_pTemplate->m_Series)
            m_Combo.AddString(series.m_strName.GetString());
    // No name, or one the template lacks, shows as "Unknown".
    if (m_strSeries.IsEmpty() || m_Combo.SelectString(0, m_strSeries.GetString()) == CB_ERR)
        m_Combo.SetCurSel(m_Combo.FindStringExact(-1, kUnknown));
    return TRUE;
}

void CStudyTypeDlg::OnAutoMatch()
{
    int index = -1;
    if (m_pTemplate && m_pStudy) {
        CArray<BOOL> assigned;
        for (std::int32_t flag : m_Assigned)
            assigned.Add(flag != 0);
        index = m_pTemplate->MatchStudyToSeries(assigned, m_pStudy);
    }
    // The index is 0 or more only if both pointers were set, so testing it first keeps a null
    // template from being dereferenced. An index outside the series list also selects "Unknown".
    const char *name = index >= 0 && index < m_pTemplate->m_Series.GetSize()
                           ? m_pTemplate->m_Series[index].m_strName.GetString()
                           : kUnknown;
    m_Combo.SetCurSel(m_Combo.FindStringExact(-1, name));
}

void CStudyTypeDlg::OnOK()
{
    const int selected = m_Combo.GetCurSel();
    // Choosing "Unknown" stores that word, not an empty name. With nothing selected the name
    // passed in is kept.
    if (selected >= 0)
        m_strSeries = m_Combo.GetLBText(selected);
    CDialog::OnOK();
}
