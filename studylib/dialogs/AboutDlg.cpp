/*
 * Shows the product's version lines and logo, and runs the update check behind one of its buttons.
 * The constructor registers the templates and binds commands 1150 and 1168; OnInitDialog then
 * fills the window and OnDrawItem paints the logo. CheckForUpdate asks the client kept in a shared
 * pointer under a mutex, or a fresh one when none is set, and turns the result code into a
 * message, a web page or the closing of the main window.
 */
#include "AboutDlg.h"

#include <QWidget>

#include <mutex>

#include "DialogTemplates.h"
#include "UiMessageBox.h"

namespace {
std::mutex g_clientMutex;
std::shared_ptr<CUpdateClient> &Client()
{
    static std::shared_ptr<CUpdateClient> client;
    return client;
}
}  // namespace

void SetUpdateClient(std::shared_ptr<CUpdateClient> client)
{
    std::lock_guard<std::mutex> lock(g_clientMutex);
    Client() = std::move(client);
}

// Hands out a copy of the pointer, so a client in the middle of a check stays alive even if
// SetUpdateClient replaces it meanwhile.
std::shared_ptr<CUpdateClient> GetUpdateClient()
{
    std::lock_guard<std::mutex> lock(g_clientMutex);
    return Client();
}

bool CDibPalette::CreateFromDib(const CDIB &dib)
{
    int n = dib.GetNumColors();
    if (n == 0)
        return false;
    // Filled aside and moved in at the end, so a table that ends early leaves the former entries
    // as they were. Blue 0x56, green 0x34 and red 0x12 become 0x00123456.
    std::vector<std::uint32_t> entries;
    for (int i = 0; i < n; ++i) {
        std::uint8_t b, g, r;
        if (!dib.GetColorEntry(i, b, g, r))
            return false;  // the table is cut short
        entries.push_back((std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b);
    }
    m_entries = std::move(entries);
    return true;
}

CAboutDlg::CAboutDlg(const ProductText &product, const CDIB *logo, CWnd *parent, CWnd *mainWnd)
    : CQTXDlg(100, parent), m_product(product), m_pDib(logo), m_pMainWnd(mainWnd)
{
    RegisterLibraryDialogTemplates();
    MapCommand(1150, [this] { OpenURL(MakerSetting("SupportPage").c_str()); });
    MapCommand(1168, [this] { CheckForUpdate(); });
}

BOOL CAboutDlg::OnInitDialog()
{
    CQTXDlg::OnInitDialog();
    CString caption;
    caption.Format("About %s", m_product.name.GetString());
    SetWindowText(caption);
    ShowVersionLines(*this, m_product);
    m_pPalette = std::make_unique<CDibPalette>();
    if (!m_pDib || !m_pPalette->CreateFromDib(*m_pDib))
        UiMessageBox(this, "Failed to create palette from DIB file", "", MB_OK);
    return TRUE;
}

void CAboutDlg::OnDrawItem(int id, DRAWITEMSTRUCT *item)
{
    if (m_pDib && item && item->pDC)
        m_pDib->Draw(item->pDC, 0, 0);
    CQTXDlg::OnDrawItem(id, item);
}

void CAboutDlg::CheckForUpdate()
{
    std::string address, message;
    int result = CUpdateClient::kNoAnswer;
    {
        // The inner block ends the wait cursor before a message box opens.
        CWaitCursor wait;
        std::shared_ptr<CUpdateClient> client = GetUpdateClient();
        if (!client)
            client = std::make_shared<CUpdateClient>();
        result = client->CheckVersion(address, message, CurrentBuildText());
    }
    switch (result) {
    case 1: UiMessageBox(this, "Unable to open connection to website", "Error", MB_OK); break;
    case 2: UiMessageBox(this, "You have the latest version", "", MB_OK); break;
    case 3:
        if (UiMessageBox(this,
                         "There is a more recent version available, press 'OK' to exit Brondi and download it, or "
                         "'Cancel' to do so later.",
                         "New Version Available", MB_OKCANCEL) == IDOK) {
            OpenURL(address.c_str());
            if (m_pMainWnd && m_pMainWnd->GetSafeWidget())
                m_pMainWnd->GetSafeWidget()->close();
            CQTXDlg::OnOK();
        }
        break;
    case 4: OpenURL(address.c_str()); break;
    default: break;
    }
}
