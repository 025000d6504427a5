/*
 * Gives dialogs a resizable layout, stored window state, help and a way to open web pages.
 * OnInitDialog loads the state and captures the layout that OnSize later works from, and OnOK
 * writes the state back. State is stored only when m_strStateName is set, so a derived dialog must
 * set it before initialization. OpenURL first passes its text through CheckedWebAddress and hands
 * only an accepted address to RunOpenProgram.
 */
#include "QTXDlg.h"

#include <cctype>
#include <cstdlib>

#include "LibraryHelp.h"
#include "process.h"

CQTXDlg::CQTXDlg(int templateId, CWnd *parent) : CDialog(templateId, parent)
{
    m_RegStore.AddInt("bMaximized", 0);
    MapCommand(IDHELP, [this] { OnHelp(); });
}

// The topic follows from the template id: template 1540 opens topic kHelpTopicBase + 1540.
void CQTXDlg::OnHelp() { ShowHelpTopic(this, kHelpTopicBase + static_cast<unsigned>(m_nTemplateId)); }

BOOL CQTXDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    RestoreWindowState();
    CenterWindow();
    // The size captured here is also the minimum size, so m_bLimitMinSize has to be set before
    // this method runs.
    m_Layout.Capture(this);
    if (m_bLimitMinSize)
        SetMinTrackSize(m_Layout.GetCapturedClient().Width(), m_Layout.GetCapturedClient().Height());
    return TRUE;
}

void CQTXDlg::OnOK()
{
    if (!m_strStateName.empty()) {
        // The zoom flag must be put into m_RegStore first, because SaveWindowState writes out what
        // the store holds.
        SaveZoomState();
        SaveWindowState();
    }
    CDialog::OnOK();
}

void CQTXDlg::OnSize(int, int)
{
    m_Layout.ResizeToClient();
    Invalidate(TRUE);
}

void CQTXDlg::OnDrawItem(int id, DRAWITEMSTRUCT *item)
{
    if (!item || item->CtlType != ODT_BUTTON)
        return;
    CString text = GetDlgItemText(id);
    if (item->pDC)
        item->pDC->DrawText(text, item->rcItem, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void CQTXDlg::SaveZoomState()
{
    if (!m_strStateName.empty())
        m_RegStore.SetInt("bMaximized", IsZoomed() ? 1 : 0);
}

void CQTXDlg::RestoreWindowState()
{
    if (!m_strStateName.empty())
        m_RegStore.LoadAll();
}

void CQTXDlg::SaveWindowState()
{
    if (!m_strStateName.empty())
        m_RegStore.SaveAll();
}

void CQTXDlg::RestoreMaximized()
{
    // This uses the value RestoreWindowState loaded. OnInitDialog does not call it, so a dialog
    // that wants to reopen maximized must do so itself.
    if (m_RegStore.GetInt("bMaximized") != 0)
        ShowWindow(SW_SHOWMAXIMIZED);
}

void CQTXDlg::FillComboFromTable(CComboBox *combo, const enumLookUpStruct *table, const char *name)
{
    if (!combo)
        return;
    combo->ResetContent();
    for (const enumLookUpStruct *row = table; row && row->value != KVF_KEY_TABLE_END; ++row)
        combo->AddString(row->name);
    // A name missing from the table gives -1, which leaves the combo without a selection.
    int index = name ? combo->FindStringExact(-1, name) : 0;
    combo->SetCurSel(index);
}

// "name:" before any '/' or '.', not followed by a port number.
static bool HasOtherScheme(const std::string &lower)
{
    // "mailto:someone" counts as a scheme, while "localhost:8080" does not because a digit follows
    // the colon. A dot or slash before the colon marks a host or path instead.
    size_t colon = lower.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    for (size_t i = 0; i < colon; ++i)
        if (lower[i] == '.' || lower[i] == '/')
            return false;
    return colon + 1 >= lower.size() || !std::isdigit(static_cast<unsigned char>(lower[colon + 1]));
}

std::string CheckedWebAddress(const char *site)
{
    std::string text = site ? site : "";
    // The lower-case copy serves only the tests, so the address keeps its own letter case, which
    // matters in paths.
    std::string lower;
    for (char c : text)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string address;
    if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0)
        address = text;
    else if (lower.find("://") != std::string::npos || HasOtherScheme(lower))
        return std::string();  // another scheme (file:, javascript:, ...)
    else
        address = "http://" + text;
    if (text.empty())
        return std::string();
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7F)
            return std::string();
    return address;
}

bool RunOpenProgram(const std::string &address)
{
    const char *configured = std::getenv("QTX_OPEN_PROGRAM");
    std::string program = configured && *configured ? configured : proc::find_in_path("xdg-open");
    if (program.empty())
        return false;
    // A bare program name is looked up in the search path; one containing a slash is used as
    // given.
    if (program.find('/') == std::string::npos)
        program = proc::find_in_path(program);
    // The address is handed over and the program left to run: it may stay
    // open with the page as long as the user likes, and nothing waits on it.
    proc::Options options;
    options.detach = true;
    return proc::run(program, {program, address}, options).started;
}

bool CQTXDlg::OpenURL(const char *site)
{
    std::string address = CheckedWebAddress(site);
    if (address.empty())
        return false;
    RunOpenProgram(address);  // the shell's open verb: its result was never looked at
    return true;
}
