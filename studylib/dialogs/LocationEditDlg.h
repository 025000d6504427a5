// "Edit Location": the settings every location has, and one page per kind of
// location (transfer service, FTP folder or disk folder, FTP study store,
// DICOM node) over a placeholder.  The dialog edits its own copy of the
// location; the caller reads m_Location after IDOK.
#pragma once

#include "Location.h"
#include "PageHostDlg.h"

class CQTXInterface_Private;
class CLocationEditDlg;

// Base of the four pages: the Test button goes to the Edit Location dialog.
class CLocationPage : public CChildPageDlg {
public:
    CLocationPage(int templateId, CLocationEditDlg *host);
    BOOL OnInitDialog() override;

protected:
    // The page's drop lists get their entries here (none by default).
    virtual void FillCombos() {}

    CLocationEditDlg *m_pHost;
};

class CLocationXferPage : public CLocationPage {
public:
    explicit CLocationXferPage(CLocationEditDlg *host) : CLocationPage(1545, host) {}
    void FillCombos() override;
    void DoDataExchange(CDataExchange *dx) override;

    CString m_strHostName, m_strUser, m_strPassword, m_strDBName, m_strPath;
    int m_nPort = 0;
    CCompressionTypeEnum m_Compression;
    CCompressionQualityEnum m_CompressionQuality;
    CLosslessEnum m_LosslessFactor;
};

// Types 2 (FTP folder) and 5 (disk folder, whose folder is the Remote Path).
class CLocationFtpPage : public CLocationPage {
public:
    explicit CLocationFtpPage(CLocationEditDlg *host, int templateId = 1546) : CLocationPage(templateId, host) {}
    void DoDataExchange(CDataExchange *dx) override;

    CString m_strHostName, m_strUser, m_strPassword, m_strPath;
    int m_nPort = 0;
};

class CLocationFtpSrvrPage : public CLocationFtpPage {
public:
    explicit CLocationFtpSrvrPage(CLocationEditDlg *host);
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    // Each number field is enabled only while its box is ticked.
    void UpdateAgeingEnabling();
    // A value of 0 clears the box and shows the default ("5" days, "50" MB).
    void SetAgeing(int days, int megabytes);
    int GetAgeDays() const;
    int GetAgeMBytes() const;

    int m_bAgeDays = 0, m_bAgeSpace = 0;
    CString m_strAgeDays, m_strAgeMBytes;
};

class CLocationDicomPage : public CLocationPage {
public:
    explicit CLocationDicomPage(CLocationEditDlg *host) : CLocationPage(1000, host) {}
    void FillCombos() override;
    void DoDataExchange(CDataExchange *dx) override;

    CString m_strHostName, m_strMyAET, m_strTheirAET;
    int m_nPort = 0;
    CQueryRootEnum m_QueryRoot;
};

class CLocationEditDlg : public CPageHostDlg {
public:
    CLocationEditDlg(CQTXInterface_Private *owner, const CLocation &location, CWnd *parent);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    void OnOK() override;
    CChildPageDlg *CreatePage(int templateId) override;
    void OnPageShown(int templateId, BOOL shown) override;

    void DlgFromLocation();
    // 1 when the controls' data exchange failed, else 0.
    int LocationFromDlg();
    void OnConnectionTypeChange();
    void OnBrowse();
    // The Test button of a page: the Testing Location dialog on the values so far.
    void OnTest();

    template <class Page>
    Page *GetPage(int templateId)
    {
        CPageEntry *entry = FindPage(templateId);
        return entry && entry->m_bCreated ? static_cast<Page *>(entry->m_pPage.get()) : nullptr;
    }

    CComboBox m_ConnectionTypeCombo;
    CComboBox m_SpeedCombo;
    CString m_strDownloadPath;
    int m_bUseDownloadPath = 0;
    CString m_strDescription;
    CString m_strName;
    CLocation m_Location;
    CQTXInterface_Private *m_pOwner;
};

// Moves an enumerated value and a sorted drop list: towards the value, the
// selected name; towards the control, the entry of the value's name (none
// when no entry has it).
template <class Wrapper>
void DDX_EnumCombo(CDataExchange *dx, int id, Wrapper &value)
{
    auto *combo = dynamic_cast<CComboBox *>(dx->m_pDlgWnd->GetDlgItem(id));
    if (!combo)
        return;
    if (dx->m_bSaveAndValidate)
        value.SetFromName(combo->GetLBText(combo->GetCurSel()));
    else
        combo->SetCurSel(combo->FindStringExact(-1, value.GetName().c_str()));
}
