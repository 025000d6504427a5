/*
 * Edits one location by moving its values between m_Location, the members of the dialog and its
 * pages, and the controls. DlgFromLocation goes outwards: it shows the page for the location's
 * type, fills the members and then updates the controls; LocationFromDlg comes back the same way.
 * The type stored in m_Location, not the one selected in the combo box, decides which page is
 * read, so a type change must read the old page before it stores the new type. OK and Test also
 * begin with LocationFromDlg and stop when it fails.
 */
#include "LocationEditDlg.h"

#include "DialogOperations.h"
#include "DialogTemplates.h"
#include "LibraryMessageBox.h"
#include "LocationTestDlg.h"
#include "QTXInterface_Private.h"

namespace {
constexpr int kPlaceholder = 1002;
// The page classes' constructors in the header repeat 1545, 1546 and 1000 as plain numbers, and
// the template registration repeats all four, so these places must change together.
constexpr int kDicomPage = 1000, kXferPage = 1545, kFtpPage = 1546, kFtpSrvrPage = 1547;

// The login a page shows: host, port, user, password and path.
template <class Page>
void LoginToPage(const CLocation &l, Page &page)
{
    // Sets members only; the controls follow with the UpdateData(FALSE) that ends DlgFromLocation.
    page.m_strHostName = l.m_strHostName;
    page.m_nPort = l.m_nPort;
    page.m_strUser = l.m_strUser;
    page.m_strPassword = l.m_strPassword;
    page.m_strPath = l.m_strPath;
}
// Reads the page's members, not its controls, so UpdateData(TRUE) must have succeeded before.
template <class Page>
void LoginFromPage(const Page &page, CLocation &l)
{
    l.m_strHostName = page.m_strHostName.str();
    l.m_nPort = page.m_nPort;
    l.m_strUser = page.m_strUser.str();
    l.m_strPassword = page.m_strPassword.str();
    l.m_strPath = page.m_strPath.str();
}

// The host, user and password fields of a page (the user field's id differs).
template <class Page>
void ExchangeLogin(CDataExchange *dx, Page &page, int userId)
{
    // The user field is 1191 on the transfer page but 1006 on both FTP pages, because the study
    // store page uses 1191 for its days.
    DDX_Text(dx, 1190, page.m_strHostName);
    DDX_Text(dx, userId, page.m_strUser);
    DDX_Text(dx, 1192, page.m_strPassword);
}

// What a location of another kind keeps of a DICOM node: nothing.
void ClearDicomFields(CLocation &l)
{
    l.m_strMyAET.clear();
    l.m_strTheirAET.clear();
    l.m_QueryRoot.m_value = 0;
}

// What a location of another kind keeps of a transfer service: nothing.
void ClearServerFields(CLocation &l)
{
    l.m_strDBName.clear();
    l.m_Compression.m_value = 0;
    l.m_CompressionQuality.m_value = 0;
    l.m_LosslessFactor.m_value = 0;
}

// Edits and combo boxes keep their height and follow the dialog's width.
void AnchorFields(CQTXDlg &dialog)
{
    dialog.m_Layout.SetAnchorForClass("ComboBox", 0, 1);
    dialog.m_Layout.SetAnchorForClass("Edit", 0, 1);
}
}  // namespace

CLocationPage::CLocationPage(int templateId, CLocationEditDlg *host) : CChildPageDlg(templateId, host), m_pHost(host)
{
    RegisterLibraryDialogTemplates();
    // Each of the four page templates gives its Test button the id 3, so this one mapping serves
    // them all.
    MapCommand(3, [this] { m_pHost->OnTest(); });
}

BOOL CLocationPage::OnInitDialog()
{
    CChildPageDlg::OnInitDialog();
    FillCombos();  // before the values go in: a combo shows its value's entry
    AnchorFields(*this);
    UpdateData(FALSE);
    return TRUE;
}

void CLocationXferPage::FillCombos()
{
    // No entry is named for selection here; the UpdateData(FALSE) that follows in OnInitDialog
    // selects the entry of the member's value.
    FillComboFromTable(dynamic_cast<CComboBox *>(GetDlgItem(1197)), lossless_def_table, nullptr);
    FillComboFromTable(dynamic_cast<CComboBox *>(GetDlgItem(1189)), comptype_def_table, nullptr);
    FillComboFromTable(dynamic_cast<CComboBox *>(GetDlgItem(1195)), compqual_def_table, nullptr);
}

void CLocationXferPage::DoDataExchange(CDataExchange *dx)
{
    ExchangeLogin(dx, *this, 1191);
    DDX_Text(dx, 1193, m_strDBName);
    DDX_EnumCombo(dx, 1189, m_Compression);
    DDX_EnumCombo(dx, 1195, m_CompressionQuality);
    DDX_EnumCombo(dx, 1197, m_LosslessFactor);
    DDX_Text(dx, 1199, m_strPath);
    DDX_Text(dx, 1200, m_nPort);
}

void CLocationFtpPage::DoDataExchange(CDataExchange *dx)
{
    ExchangeLogin(dx, *this, 1006);
    DDX_Text(dx, 1200, m_nPort);
    DDX_Text(dx, 1199, m_strPath);
}

CLocationFtpSrvrPage::CLocationFtpSrvrPage(CLocationEditDlg *host) : CLocationFtpPage(host, kFtpSrvrPage)
{
    // Gives both number fields their default texts, so that ticking a box later shows a usable
    // number rather than an empty field.
    SetAgeing(0, 0);
    // The enabling looks at the members, so the new state of the boxes has to be read into them
    // first.
    auto clicked = [this] {
        UpdateData(TRUE);
        UpdateAgeingEnabling();
    };
    MapCommand(1010, clicked);
    MapCommand(1011, clicked);
}

BOOL CLocationFtpSrvrPage::OnInitDialog()
{
    CLocationPage::OnInitDialog();
    // The constructor's SetAgeing ran before the page had controls, so the enabling has to be
    // applied again here.
    UpdateAgeingEnabling();
    return TRUE;
}

void CLocationFtpSrvrPage::DoDataExchange(CDataExchange *dx)
{
    CLocationFtpPage::DoDataExchange(dx);
    DDX_Check(dx, 1010, m_bAgeDays);
    DDX_Text(dx, 1191, m_strAgeDays);
    DDX_Check(dx, 1011, m_bAgeSpace);
    DDX_Text(dx, 1193, m_strAgeMBytes);
}

void CLocationFtpSrvrPage::UpdateAgeingEnabling()
{
    // The null tests matter because SetAgeing also gets here from the constructor, when no control
    // exists yet.
    if (CWnd *days = GetDlgItem(1191))
        days->EnableWindow(m_bAgeDays != 0);
    if (CWnd *space = GetDlgItem(1193))
        space->EnableWindow(m_bAgeSpace != 0);
}

void CLocationFtpSrvrPage::SetAgeing(int days, int megabytes)
{
    // SetAgeing(7, 0) ticks the days box with "7" and clears the space box, whose disabled field
    // shows "50".
    m_bAgeDays = days != 0;
    m_strAgeDays.Format("%d", days != 0 ? days : 5);
    m_bAgeSpace = megabytes != 0;
    m_strAgeMBytes.Format("%d", megabytes != 0 ? megabytes : 50);
    UpdateAgeingEnabling();
}

// Empty text gives 0, which callers cannot tell from a cleared box.
static int TextAsInt(const CString &text) { return std::atoi(text); }

// A cleared box gives 0 whatever its field shows, so the default "5" is not stored as a limit by
// mistake.
int CLocationFtpSrvrPage::GetAgeDays() const { return m_bAgeDays ? TextAsInt(m_strAgeDays) : 0; }
int CLocationFtpSrvrPage::GetAgeMBytes() const { return m_bAgeSpace ? TextAsInt(m_strAgeMBytes) : 0; }

void CLocationDicomPage::FillCombos()
{
    FillComboFromTable(dynamic_cast<CComboBox *>(GetDlgItem(1003)), qrroot_def_table, nullptr);
}

void CLocationDicomPage::DoDataExchange(CDataExchange *dx)
{
    DDX_Text(dx, 1190, m_strHostName);
    DDX_Text(dx, 1200, m_nPort);
    DDX_Text(dx, 1005, m_strTheirAET);
    DDX_Text(dx, 1004, m_strMyAET);
    DDX_EnumCombo(dx, 1003, m_QueryRoot);
}

CLocationEditDlg::CLocationEditDlg(CQTXInterface_Private *owner, const CLocation &location, CWnd *parent)
    : CPageHostDlg(kPlaceholder, 162, parent), m_Location(location), m_pOwner(owner)
{
    RegisterLibraryDialogTemplates();
    m_strDownloadPath = m_Location.m_strDestPath;
    m_bUseDownloadPath = m_Location.m_bUseDestPath != 0;
    m_strDescription = m_Location.m_strComment;
    MapCommand(1196, [this] { OnBrowse(); });
    MapNotifyCommand(1186, CBN_SELCHANGE, [this] { OnConnectionTypeChange(); });
}

// Makes the page object for a template number, or gives null for an unknown one. Nothing here
// keeps or deletes the pointer, so the page host has to own it.
CChildPageDlg *CLocationEditDlg::CreatePage(int templateId)
{
    switch (templateId) {
    case kDicomPage: return new CLocationDicomPage(this);
    case kXferPage: return new CLocationXferPage(this);
    case kFtpPage: return new CLocationFtpPage(this);
    case kFtpSrvrPage: return new CLocationFtpSrvrPage(this);
    default: return nullptr;
    }
}

void CLocationEditDlg::OnPageShown(int, BOOL shown)
{
    // GetPage gives null until a page is created, so the location's values are written once more
    // when a page comes up.
    if (shown)
        DlgFromLocation();
}

BOOL CLocationEditDlg::OnInitDialog()
{
    CPageHostDlg::OnInitDialog();
    // Both members must be attached to their controls before they are filled, and the pages must
    // be added before DlgFromLocation asks for one of them.
    SubclassDlgItem(1186, &m_ConnectionTypeCombo);
    SubclassDlgItem(1194, &m_SpeedCombo);
    FillComboFromTable(&m_ConnectionTypeCombo, contype_def_table, m_Location.GetConnectionType().GetName().c_str());
    FillComboFromTable(&m_SpeedCombo, speed_def_table, m_Location.GetConnectionSpeed().GetName().c_str());
    AddPage(kDicomPage);
    AddPage(kFtpPage);
    AddPage(kFtpSrvrPage);
    AddPage(kXferPage);
    AnchorFields(*this);
    DlgFromLocation();
    return TRUE;
}

void CLocationEditDlg::DoDataExchange(CDataExchange *dx)
{
    DDX_Text(dx, 1188, m_strDownloadPath);
    DDX_Check(dx, 1187, m_bUseDownloadPath);
    DDX_Text(dx, 1198, m_strDescription);
    DDX_Text(dx, 1185, m_strName);
    // The shown page is exchanged together with the dialog and in the same direction, so one
    // UpdateData call covers both. Throwing makes the dialog's own UpdateData return FALSE when
    // the page's fails.
    if (CPageEntry *shown = GetShownPage())
        if (shown->m_bCreated && !shown->m_pPage->UpdateData(dx->m_bSaveAndValidate))
            throw CUserException();  // the page showed its failure
}

void CLocationEditDlg::DlgFromLocation()
{
    const CLocation &l = m_Location;
    m_strDownloadPath = l.m_strDestPath;
    m_strName = l.m_strName;
    m_bUseDownloadPath = l.m_bUseDestPath != 0;
    m_strDescription = l.m_strComment;
    // A location without a type shows no page; FTP and disk folders share one.
    switch (l.m_ConnectionType.m_value) {
    case CONTYPE_UNKNOWN: HidePage(); break;
    case CONTYPE_BRONDI_SERVER:
        ShowPage(kXferPage);
        if (auto *page = GetPage<CLocationXferPage>(kXferPage)) {
            LoginToPage(l, *page);
            page->m_strDBName = l.m_strDBName;
            page->m_Compression = l.m_Compression;
            page->m_CompressionQuality = l.m_CompressionQuality;
            page->m_LosslessFactor = l.m_LosslessFactor;
        }
        break;
    case CONTYPE_BRONDI_FTP_SERVER:
        ShowPage(kFtpSrvrPage);
        if (auto *page = GetPage<CLocationFtpSrvrPage>(kFtpSrvrPage)) {
            LoginToPage(l, *page);
            page->SetAgeing(l.m_nAgeDays, l.m_nAgeMBytes);
        }
        break;
    case CONTYPE_DICOM_QR:
        ShowPage(kDicomPage);
        if (auto *page = GetPage<CLocationDicomPage>(kDicomPage)) {
            page->m_strHostName = l.m_strHostName;
            page->m_nPort = l.m_nPort;
            page->m_strMyAET = l.m_strMyAET;
            page->m_strTheirAET = l.m_strTheirAET;
            page->m_QueryRoot = l.m_QueryRoot;
        }
        break;
    case CONTYPE_FTP_SERVER:
    case CONTYPE_DISK_DIRECTORY:
        ShowPage(kFtpPage);
        if (auto *page = GetPage<CLocationFtpPage>(kFtpPage))
            LoginToPage(l, *page);
        break;
    default:
        LibraryMessageBox(this, "INTERNAL ERROR: CLocationEditDlg::DlgFromLocation with invalid type", "Internal Error",
                          MB_OK);
        break;
    }
    // Comes last because it sends the members of both the dialog and the shown page, set above, to
    // the controls.
    UpdateData(FALSE);
}

int CLocationEditDlg::LocationFromDlg()
{
    // Fields that cannot be read end the call before anything in m_Location has changed.
    if (!UpdateData(TRUE))
        return 1;
    CLocation &l = m_Location;
    l.m_strName = m_strName.str();
    // The two combo boxes of the dialog are not part of DoDataExchange, so the speed is taken from
    // the selection directly.
    l.m_ConnectionSpeed.SetFromName(m_SpeedCombo.GetLBText(m_SpeedCombo.GetCurSel()));
    l.m_strComment = m_strDescription.str();
    l.m_bUseDestPath = m_bUseDownloadPath ? 1 : 0;
    l.m_strDestPath = m_strDownloadPath.str();
    if (!UpdateData(TRUE))
        return 1;
    switch (l.m_ConnectionType.m_value) {
    case CONTYPE_BRONDI_SERVER:
        if (auto *page = GetPage<CLocationXferPage>(kXferPage)) {
            LoginFromPage(*page, l);
            l.m_strDBName = page->m_strDBName.str();
            l.m_Compression = page->m_Compression;
            l.m_CompressionQuality = page->m_CompressionQuality;
            l.m_LosslessFactor = page->m_LosslessFactor;
        }
        ClearDicomFields(l);
        break;
    case CONTYPE_FTP_SERVER:
    case CONTYPE_DISK_DIRECTORY:
    case CONTYPE_BRONDI_FTP_SERVER: {
        const int pageId = l.m_ConnectionType.m_value == CONTYPE_BRONDI_FTP_SERVER ? kFtpSrvrPage : kFtpPage;
        // The study store page derives from the FTP page, so its login can be read through the
        // base type with either page number.
        if (auto *page = GetPage<CLocationFtpPage>(pageId))
            LoginFromPage(*page, l);
        // Drops what an earlier type left behind: a database name entered for a transfer service
        // is gone once the location has been read as an FTP folder.
        ClearServerFields(l);
        ClearDicomFields(l);
        if (pageId == kFtpSrvrPage)
            if (auto *page = GetPage<CLocationFtpSrvrPage>(kFtpSrvrPage)) {
                l.m_nAgeDays = page->GetAgeDays();
                l.m_nAgeMBytes = page->GetAgeMBytes();
            }
        break;
    }
    case CONTYPE_DICOM_QR:
        if (auto *page = GetPage<CLocationDicomPage>(kDicomPage)) {
            l.m_strHostName = page->m_strHostName.str();
            l.m_nPort = page->m_nPort;
            l.m_strMyAET = page->m_strMyAET.str();
            l.m_strTheirAET = page->m_strTheirAET.str();
            l.m_QueryRoot = page->m_QueryRoot;
        }
        // The DICOM page has no fields for these, so values from an earlier type would otherwise
        // stay hidden in the location.
        l.m_strUser.clear();
        l.m_strPassword.clear();
        l.m_strPath.clear();
        ClearServerFields(l);
        break;
    case CONTYPE_UNKNOWN: break;
    default:
        LibraryMessageBox(this, "INTERNAL ERROR: CLocationEditDlg::LocationFromDlg with invalid type", "Internal Error",
                          MB_OK);
        break;
    }
    return 0;
}

void CLocationEditDlg::OnConnectionTypeChange()
{
    // The type in m_Location is still the old one here, so this reads the page the user is
    // leaving.
    if (LocationFromDlg() != 0) {
        // The old page keeps its values: show its type again until they read.
        m_ConnectionTypeCombo.SetCurSel(
            m_ConnectionTypeCombo.FindStringExact(-1, m_Location.GetConnectionType().GetName().c_str()));
        return;
    }
    // The new type is stored first, then its defaults are filled in, and only then are the
    // controls refreshed from the result.
    m_Location.m_ConnectionType.SetFromName(m_ConnectionTypeCombo.GetLBText(m_ConnectionTypeCombo.GetCurSel()));
    m_Location.FillDefault(m_Location.m_ConnectionType.m_value);
    DlgFromLocation();
}

void CLocationEditDlg::OnOK()
{
    if (LocationFromDlg() != 0)
        return;
    // Both problems are gathered into one message, and the focus goes to the first: with name and
    // type both missing it is the name field, 1185.
    CString errors;
    int focus = 0;
    if (m_Location.m_strName.empty()) {
        errors += "A Connection Name must be specified\n";
        focus = 1185;
    }
    if (m_Location.m_ConnectionType.m_value == CONTYPE_UNKNOWN) {
        errors += "A Connection Type must be selected\n";
        if (!focus)
            focus = 1186;
    }
    if (errors.IsEmpty()) {
        CQTXDlg::OnOK();
        return;
    }
    LibraryMessageBox(this, errors, "Location Errror", MB_OK | MB_ICONERROR);
    if (CWnd *control = GetDlgItem(focus))
        control->SetFocus();
}

void CLocationEditDlg::OnBrowse()
{
    // Text typed so far must reach the members first, or the UpdateData(FALSE) below would
    // overwrite it with old values.
    if (!UpdateData(TRUE))
        return;
    m_strDownloadPath = SelectDir(m_strDownloadPath, this, m_pOwner ? m_pOwner->m_pMainWnd : nullptr);
    UpdateData(FALSE);
}

void CLocationEditDlg::OnTest()
{
    // Tests the values on the screen, which reach only the dialog's own copy of the location.
    if (LocationFromDlg() != 0)
        return;
    CWaitCursor wait;
    CLocationTestDlg test(m_pOwner, m_Location, nullptr);
    test.DoModal();
}
