/*
 * Shows a failure in two steps: a short dialog with the message in red, and from it a detail
 * dialog that joins message and details, adds the version lines and can open the support page or
 * start a mail program with a prepared report. The product texts are handed from the first dialog
 * to the second and on into the report. The contact, support and mail texts are looked up as
 * settings each time they are needed.
 */
#include "ErrorDlg.h"

#include <cstdlib>

#include "DialogTemplates.h"
#include "ProductLines.h"
#include "RegistryStore.h"
#include "TextRoutines.h"
#include "UiMessageBox.h"
#include "VersionRecord.h"
#include "process.h"

ProductText GetProductText(int productType)
{
    ProductText text;
    GetProductLine(productType, text.name, text.version);
    return text;
}

// Only names in the table are looked up, with the row's value as the fallback for
// ReadSettingString; an unknown name gives an empty string without reading any setting.
std::string MakerSetting(const char *name)
{
    static const struct {
        const char *name;
        const char *value;
    } defaults[] = {
        {"SupportPage", "www.example.com/support"},
        {"ReportAddress", "support@example.com"},
        {"ContactBlock", "Tolvane\r\nFax: +1 555 0100\r\nE-mail: support@example.com\r\nWeb: www.example.com"},
        {"LegalNotice", "Copyright Tolvane. All rights reserved."},
    };
    for (const auto &row : defaults)
        if (std::string(row.name) == name)
            return ReadSettingString("", "Maker", "", name, row.value);
    return std::string();
}

void ShowVersionLines(CDialog &dialog, const ProductText &product)
{
    dialog.SetDlgItemText(1087, product.version);
    CString build;
    build.Format("Distribution Build %s", GetVersionRecord(1).m_strVersion.GetString());
    dialog.SetDlgItemText(1088, build);
    dialog.SetDlgItemText(1020, MakerSetting("ContactBlock").c_str());
}

// A null control is accepted, so callers can pass the result of GetDlgItem unchecked.
static void UseLargeFont(CWnd *control)
{
    if (control)
        control->SetFontScaled(1.4, 900);
}

CErrorDlg::CErrorDlg(const ProductText &product, const char *message, const char *details, CWnd *parent)
    : CQTXDlg(1549, parent), m_product(product), m_strMessage(AddCarriageReturns(message ? message : "")),
      m_strDetails(AddCarriageReturns(details ? details : ""))
{
    RegisterLibraryDialogTemplates();
    MapCommand(1012, [this] {
        CErrorDetailDlg detail(m_product, m_strMessage, m_strDetails, this);
        detail.DoModal();
    });
}

BOOL CErrorDlg::OnInitDialog()
{
    CQTXDlg::OnInitDialog();
    CString caption;
    caption.Format("%s Message", m_product.name.GetString());
    SetWindowText(caption);
    SetDlgItemText(1013, m_strMessage);
    UseLargeFont(GetDlgItem(1013));
    if (CWnd *message = GetDlgItem(1013))
        message->SetTextColor(RGB(255, 0, 0));
    return TRUE;
}

// The two texts are joined with exactly one added line break where needed: "Disk full" and "Path
// x" become two lines, a message already ending in a newline gets no second one, and an empty
// message leaves no blank first line.
CErrorDetailDlg::CErrorDetailDlg(const ProductText &product, const char *message, const char *details, CWnd *parent)
    : CQTXDlg(1550, parent), m_product(product)
{
    RegisterLibraryDialogTemplates();
    std::string text = message ? message : "";
    if (!text.empty() && text.back() != '\n')
        text += "\n";
    text += details ? details : "";
    m_strDetails = AddCarriageReturns(text.c_str());
    MapCommand(1150, [this] { OpenURL(MakerSetting("SupportPage").c_str()); });
    MapCommand(1015, [this] { SendReport(); });
}

BOOL CErrorDetailDlg::OnInitDialog()
{
    CQTXDlg::OnInitDialog();
    CString caption;
    caption.Format("%s Message Details", m_product.name.GetString());
    SetWindowText(caption);
    ShowVersionLines(*this, m_product);
    SetDlgItemText(1014, m_strDetails);
    UseLargeFont(GetDlgItem(1014));
    return TRUE;
}

std::vector<std::string> ErrorReportCommand(const ProductText &product, const CString &details)
{
    // An unset and an empty variable both select xdg-email. The value is taken whole as the
    // program's name, so it cannot carry arguments.
    const char *configured = std::getenv("QTX_MAIL_PROGRAM");
    std::string program = configured && *configured ? configured : "xdg-email";
    std::string subject = std::string("Error Report: ") + product.name.GetString();
    std::string body = "[Please describe your problem here]\n\n" + std::string(59, '=') + "\n";
    body += std::string("Version: ") + product.version.GetString() + "\n";
    body += std::string("Distribution: Build ") + GetVersionRecord(1).m_strVersion.GetString() + "\n";
    body += details.GetString();
    // The program must stay first, because SendReport reads it from args[0].
    return {program, "--subject", subject, "--body", body, MakerSetting("ReportAddress")};
}

void CErrorDetailDlg::SendReport()
{
    CWaitCursor wait;
    std::vector<std::string> args = ErrorReportCommand(m_product, m_strDetails);
    // A name with a slash is used as a path; others are searched for. An empty result skips the
    // start and ends in the same message as a failed one.
    std::string program = args[0].find('/') == std::string::npos ? proc::find_in_path(args[0]) : args[0];
    // The mail program keeps the unsent mail open as long as the user
    // likes: it is started and left to run, and only a failed start is told.
    proc::Options options;
    options.detach = true;
    proc::Result result;
    if (!program.empty())
        result = proc::run(program, args, options);
    if (!result.started)
        UiMessageBox(this, "Failed to send mail message.", "", MB_OK | MB_ICONEXCLAMATION);
}
