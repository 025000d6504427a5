/*
 * Edits a private copy of one template series: OnInitDialog copies it into the fields bound to the
 * controls, and OnOK writes them back to m_Series, which the caller takes after IDOK.
 */
#include "MPSeriesPropDlg.h"

#include "EditorDialogTemplates.h"

CMPSeriesPropDlg::CMPSeriesPropDlg(const CTemplateSeries *series, CWnd *parent) : CQTXDlg(1541, parent)
{
    RegisterEditorDialogTemplates();
    // Null leaves the default series, as for a new study.
    if (series)
        m_Series = *series;
}

BOOL CMPSeriesPropDlg::OnInitDialog()
{
    CQTXDlg::OnInitDialog();
    m_strName = m_Series.m_strName;
    m_strAutoMatch = m_Series.m_strAutoMatch;
    m_strAutoMatchNot = m_Series.m_strAutoMatchNot;
    m_nMinSeries = m_Series.m_nMinSeries;
    m_nMaxSeries = m_Series.m_nMaxSeries;
    UpdateData(FALSE);
    return TRUE;
}

void CMPSeriesPropDlg::DoDataExchange(CDataExchange *dx)
{
    DDX_Text(dx, 1106, m_strName);
    DDX_Text(dx, 1129, m_strAutoMatch);
    DDX_Text(dx, 1130, m_strAutoMatchNot);
    DDX_Text(dx, 1131, m_nMinSeries);
    DDX_Text(dx, 1132, m_nMaxSeries);
}

void CMPSeriesPropDlg::OnOK()
{
    // A failed exchange keeps the dialog open and m_Series as it was.
    if (!UpdateData(TRUE))
        return;
    m_Series.m_strName = m_strName;
    m_Series.m_strAutoMatch = m_strAutoMatch;
    m_Series.m_strAutoMatchNot = m_strAutoMatchNot;
    m_Series.m_nMinSeries = m_nMinSeries;
    m_Series.m_nMaxSeries = m_nMaxSeries;
    CQTXDlg::OnOK();
}
