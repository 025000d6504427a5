// Dialogs that show one of several child pages over a placeholder control,
// changing pages with a short sliding animation.
#pragma once

#include <memory>
#include <vector>

#include "QTXDlg.h"

// Base of a page: Enter and Escape inside a page never close it.
class CChildPageDlg : public CQTXDlg {
public:
    CChildPageDlg(int templateId, CWnd *parent) : CQTXDlg(templateId, parent) {}
    BOOL OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override {}
};

class CPageHostDlg;

struct CPageEntry {
    bool m_bCreated = false;
    bool m_bShown = false;
    int m_nTemplateId = 0;
    std::unique_ptr<CChildPageDlg> m_pPage;
    CPageHostDlg *m_pHost = nullptr;
};

class CPageHostDlg : public CQTXDlg {
public:
    CPageHostDlg(int placeholderId, int templateId, CWnd *parent);

    // The host makes its page objects (owned by the host).
    virtual CChildPageDlg *CreatePage(int templateId) = 0;
    // Told after a page slid in (TRUE) or out (FALSE).
    virtual void OnPageShown(int templateId, BOOL shown) = 0;

    CPageEntry *AddPage(int templateId);
    void ShowPage(int templateId);
    void HidePage();
    CPageEntry *GetShownPage();
    CPageEntry *FindPage(int templateId);
    void SlideIn(CPageEntry *entry);
    void SlideOut(CPageEntry *entry);
    void DestroyPage(CPageEntry *entry);

    BOOL OnInitDialog() override;
    void OnSize(int width, int height) override;
    void OnDestroy() override;

    // Pause between animation steps (20 ms; tests may shorten it).
    int m_nSlideStepMs = 20;

protected:
    int m_nPlaceholderId;
    std::vector<std::unique_ptr<CPageEntry>> m_pages;

private:
    CRect PlaceholderRect() const;
    void PlacePage(CPageEntry *entry, int width);
};
