// A dialog for the window-layer tests: an edit (20), list controls and OK;
// RunDialog runs a body once the dialog is up, then ends it.
#pragma once

#include <QTimer>

#include <cstdlib>
#include <functional>
#include <vector>

#include "Dialog.h"
#include "ListCtrl.h"
#include "UiThread.h"

namespace {
// The ids are what tests use to reach the controls. The two combo boxes differ in CBS_SORT, so
// sorted and unsorted insertion can be compared.
const DlgItem kItems[] = {
    {10, "ComboBox", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | CBS_SORT, 5, 5, 80, 60},
    {11, "ComboBox", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 5, 20, 80, 60},
    {20, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 5, 35, 80, 12},
    {30, "SysListView32", "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 5, 50, 150, 60},
    {IDOK, "Button", "OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 100, 5, 40, 14},
    {40, "ListBox", "", WS_CHILD | WS_VISIBLE | WS_BORDER, 5, 75, 160, 40},
};

// Runs a test body inside a live modal dialog and records the list notifications that arrive
// meanwhile.
class TestDlg : public CDialog {
public:
    explicit TestDlg(std::function<void(TestDlg &)> body,
                     const DlgTemplate &dlgTemplate = MakeDlgTemplate(9301, "Layer", 170, 120, kItems))
        : CDialog(dlgTemplate.id, nullptr), m_body(std::move(body))
    {
        // The base class gets just the id, so the template must be registered before DoModal runs.
        RegisterDialogTemplate(dlgTemplate);
    }
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        // The zero timer delays the body until the event loop runs, after this method has
        // returned. EndDialog follows the body, so DoModal returns without a user.
        QTimer::singleShot(0, GetSafeWidget(), [this] {
            m_body(*this);
            EndDialog(IDCANCEL);
        });
        return TRUE;
    }
    BOOL OnNotify(int id, const NMLISTVIEW &notice) override
    {
        // Each entry is control id, notification code, item, subitem.
        notices.push_back({id, notice.code, notice.iItem, notice.iSubItem});
        return TRUE;
    }
    void DoDataExchange(CDataExchange *dx) override
    {
        exchange(dx);
    }
    // Does nothing until a test assigns its own exchange.
    std::function<void(CDataExchange *)> exchange = [](CDataExchange *) {};
    std::vector<std::vector<int>> notices;
    std::function<void(TestDlg &)> m_body;
};

void RunDialog(std::function<void(TestDlg &)> body)
{
    // Must precede EnsureUiApplication, because Qt reads the platform when the application is
    // constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EnsureUiApplication();
    TestDlg dialog(std::move(body));
    dialog.DoModal();
}
}  // namespace
