/*
 * Keeps a host dialog's child pages and animates the change between them. AddPage makes a page
 * hidden at the placeholder's corner, ShowPage slides the current page out before the wanted one
 * comes in, and OnDestroy tears the pages down. Entries are looked up by template id, and
 * m_bCreated guards the slides, so an entry without a window is passed over. The slides sleep on
 * the calling thread, so a call returns when its animation is over.
 */
#include "PageHostDlg.h"

#include <QWidget>

#include <chrono>
#include <thread>

BOOL CChildPageDlg::OnInitDialog()
{
    CQTXDlg::OnInitDialog();
    return TRUE;
}

CPageHostDlg::CPageHostDlg(int placeholderId, int templateId, CWnd *parent)
    : CQTXDlg(templateId, parent), m_nPlaceholderId(placeholderId)
{
}

BOOL CPageHostDlg::OnInitDialog()
{
    CQTXDlg::OnInitDialog();
    // Keyboard navigation enters the pages.
    ModifyStyle(0, WS_EX_CONTROLPARENT);
    return TRUE;
}

CRect CPageHostDlg::PlaceholderRect() const
{
    CWnd *placeholder = GetDlgItem(m_nPlaceholderId);
    return placeholder ? placeholder->GetWindowRectInParent() : CRect();
}

void CPageHostDlg::PlacePage(CPageEntry *entry, int width)
{
    CRect r = PlaceholderRect();
    entry->m_pPage->MoveWindow(r.left, r.top, width, r.Height(), TRUE);
    entry->m_pPage->GetSafeWidget()->raise();  // over the placeholder
}

CPageEntry *CPageHostDlg::AddPage(int templateId)
{
    auto entry = std::make_unique<CPageEntry>();
    entry->m_nTemplateId = templateId;
    entry->m_pHost = this;
    entry->m_pPage.reset(CreatePage(templateId));
    // The raw pointer stays valid after the move and when m_pages grows, because the vector moves
    // the owning pointers and not the entries. It is returned even when creation fails; the caller
    // tells by m_bCreated.
    CPageEntry *raw = entry.get();
    m_pages.push_back(std::move(entry));
    if (!raw->m_pPage || !raw->m_pPage->Create(this))
        return raw;
    QWidget *page = raw->m_pPage->GetSafeWidget();
    page->hide();
    CRect r = PlaceholderRect();
    page->move(r.left, r.top);
    raw->m_pPage->EnableWindow(TRUE);
    raw->m_bCreated = true;
    return raw;
}

CPageEntry *CPageHostDlg::FindPage(int templateId)
{
    for (auto &entry : m_pages)
        if (entry->m_nTemplateId == templateId)
            return entry.get();
    return nullptr;
}

CPageEntry *CPageHostDlg::GetShownPage()
{
    for (auto &entry : m_pages)
        if (entry->m_bShown)
            return entry.get();
    return nullptr;
}

void CPageHostDlg::ShowPage(int templateId)
{
    CPageEntry *wanted = FindPage(templateId);
    CPageEntry *shown = GetShownPage();
    // Also true when neither exists. An id without an entry still slides the shown page out and
    // leaves the placeholder bare.
    if (wanted == shown)
        return;
    if (shown)
        SlideOut(shown);
    if (wanted)
        SlideIn(wanted);
}

void CPageHostDlg::HidePage()
{
    if (CPageEntry *shown = GetShownPage())
        SlideOut(shown);
}

void CPageHostDlg::SlideIn(CPageEntry *entry)
{
    if (!entry || !entry->m_bCreated)
        return;
    CRect r = PlaceholderRect();
    entry->m_pPage->ShowWindow(SW_SHOW);
    // Eleven steps. Repeated adding of 0.1 ends just below 1.0, so a width of 300 reaches only 299
    // here; the placement after the loop gives the full width.
    for (double f = 0.0; f <= 1.0; f += 0.1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_nSlideStepMs));
        PlacePage(entry, static_cast<int>(r.Width() * f));
        entry->m_pPage->UpdateWindow();
    }
    PlacePage(entry, r.Width());
    entry->m_pPage->UpdateWindow();
    entry->m_bShown = true;
    OnPageShown(entry->m_nTemplateId, TRUE);
}

void CPageHostDlg::SlideOut(CPageEntry *entry)
{
    if (!entry || !entry->m_bCreated)
        return;
    // Read once before the loop: the page's own width shrinks with each step, and the steps are
    // fractions of the starting width.
    CRect r = entry->m_pPage->GetWindowRectInParent();
    for (double f = 1.0; f >= 0.0; f -= 0.1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_nSlideStepMs));
        entry->m_pPage->MoveWindow(r.left, r.top, static_cast<int>(r.Width() * f), r.Height(), TRUE);
        entry->m_pPage->UpdateWindow();
    }
    entry->m_pPage->ShowWindow(SW_HIDE);
    entry->m_bShown = false;
    OnPageShown(entry->m_nTemplateId, FALSE);
}

void CPageHostDlg::OnSize(int width, int height)
{
    CQTXDlg::OnSize(width, height);
    // A destroyed page can still be marked shown, so m_bCreated is tested before its page pointer
    // is used.
    if (CPageEntry *shown = GetShownPage())
        if (shown->m_bCreated)
            PlacePage(shown, PlaceholderRect().Width());
}

void CPageHostDlg::DestroyPage(CPageEntry *entry)
{
    if (!entry || !entry->m_bCreated)
        return;
    entry->m_bCreated = false;
    entry->m_pPage->DestroyWindow();
    entry->m_pPage.reset();
}

void CPageHostDlg::OnDestroy()
{
    for (auto &entry : m_pages)
        DestroyPage(entry.get());
    m_pages.clear();
}
