// The Error dialog (message in large red type) and the Error Detail dialog
// (details, version lines, support page and the e-mail report).
#pragma once

#include <string>
#include <vector>

#include "QTXDlg.h"

struct ProductText {
    CString name;     // "BrondiDLL"
    CString version;  // "BrondiDLL 6.01"
};
// The product line of a product type (6 is the library's); empty for others.
ProductText GetProductText(int productType);
extern const char *const kDistributionVersion;  // "606"

class CErrorDlg : public CQTXDlg {
public:
    CErrorDlg(const ProductText &product, const char *message, const char *details, CWnd *parent);
    BOOL OnInitDialog() override;

    ProductText m_product;
    CString m_strMessage;
    CString m_strDetails;
};

class CErrorDetailDlg : public CQTXDlg {
public:
    CErrorDetailDlg(const ProductText &product, const char *message, const char *details, CWnd *parent);
    BOOL OnInitDialog() override;
    void SendReport();

    ProductText m_product;
    CString m_strDetails;  // message and details together
};

// Shows the version line (1087), "Distribution Build 606" (1088) and the
// maker's contact block (1020), as the About and Error Detail dialogs do.
void ShowVersionLines(CDialog &dialog, const ProductText &product);

// The maker's texts are settings (registry section "Maker"), with defaults.
std::string MakerSetting(const char *name);
// The mail report's program and arguments: QTX_MAIL_PROGRAM or xdg-email,
// "--subject" S "--body" B ADDRESS.  The user reviews and sends it there.
std::vector<std::string> ErrorReportCommand(const ProductText &product, const CString &details);
