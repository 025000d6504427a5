// The About dialog: the host's logo, version lines, the support page and the
// update check.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DIB.h"
#include "ErrorDlg.h"
#include "QTXDlg.h"
#include "UpdateClient.h"

// A palette from a bitmap's colour table.
class CDibPalette {
public:
    // False when the bitmap has no colour table.
    bool CreateFromDib(const CDIB &dib);
    const std::vector<std::uint32_t> &Entries() const { return m_entries; }  // 0x00RRGGBB

private:
    std::vector<std::uint32_t> m_entries;
};

// The client the About dialog uses (none set: the library's own update check).
void SetUpdateClient(std::shared_ptr<CUpdateClient> client);
std::shared_ptr<CUpdateClient> GetUpdateClient();

class CAboutDlg : public CQTXDlg {
public:
    CAboutDlg(const ProductText &product, const CDIB *logo, CWnd *parent, CWnd *mainWnd);
    BOOL OnInitDialog() override;
    void OnDrawItem(int id, DRAWITEMSTRUCT *item) override;
    void CheckForUpdate();

    ProductText m_product;
    const CDIB *m_pDib;
    CWnd *m_pMainWnd;
    std::unique_ptr<CDibPalette> m_pPalette;
};
