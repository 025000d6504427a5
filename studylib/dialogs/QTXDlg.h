// Base of most of the library's dialogs: the control layout, an optional
// minimum size, owner-drawn buttons that show their window text, and window
// state kept in the registry when the dialog sets a state name.
#pragma once

#include <string>

#include "Dialog.h"
#include "DlgLayout.h"
#include "KeyValueFile.h"
#include "RegistryStore.h"

class CQTXDlg : public CDialog {
public:
    CQTXDlg(int templateId, CWnd *parent);

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnSize(int width, int height) override;
    void OnDrawItem(int id, DRAWITEMSTRUCT *item) override;
    virtual void SaveZoomState();
    // The Help button (id 9): the library's help on this dialog's topic.
    virtual void OnHelp();

    void RestoreWindowState();
    void SaveWindowState();
    void RestoreMaximized();

    // Fills the combo from the table (ended by the value -253) and selects
    // name (without letter case), or the first entry when name is null.
    static void FillComboFromTable(CComboBox *combo, const enumLookUpStruct *table, const char *name);
    // Opens the web address with the system's open program (QTX_OPEN_PROGRAM
    // when set, else xdg-open).  "http://" is put in front when site has no
    // scheme; an address that is not http or https, or holds blanks or
    // control characters, is not opened (returns false).
    bool OpenURL(const char *site);

    CDlgLayout m_Layout;
    CRegistryStore m_RegStore;
    std::string m_strStateName;
    bool m_bLimitMinSize = false;
};

// The web address OpenURL would open, or empty when it refuses site.
std::string CheckedWebAddress(const char *site);
// Runs the open program on address (one argument); false when it could not start.
bool RunOpenProgram(const std::string &address);
