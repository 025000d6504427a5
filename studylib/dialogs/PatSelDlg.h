// "Select A Patient": the chooser of locally stored studies.  The user
// browses the image folder (and its sub-folders) and opens, sends, deletes,
// archives, combines or prints the studies, or runs a user-defined program
// on them.  The studies handed back are new objects the caller then owns.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Controls.h"
#include "Menu.h"
#include "PtDirBase.h"
#include "PtStdy.h"
#include "PtStdySelectCtl.h"
#include "QTXDlg.h"
#include "UserDefButtonData.h"
#include "afx.h"

class CDC;
class CQTXInterface_Private;

class CPatSelDlg : public CQTXDlg {
public:
    CPatSelDlg(CQTXInterface_Private *iface, bool showSend, bool showUserButtons,
               const std::vector<CUserDefButtonData> &userButtons, const CString &openCaption, CWnd *parent);
    ~CPatSelDlg() override;
    CPatSelDlg(const CPatSelDlg &) = delete;
    CPatSelDlg &operator=(const CPatSelDlg &) = delete;

    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void SaveZoomState() override;
    BOOL OnNotify(int id, const NMLISTVIEW &notice) override;
    void OnSize(int width, int height) override;

    void Rescan();
    // Scans the study folder; one that cannot be listed is named in a box.
    void ScanFolder();
    void UpdateCounts();
    // True when the dialog must stay: it entered a sub-folder or reported stale savers.
    bool CollectStudies();
    void PrintStudyList(CDC *dc);

    void OnDelete();
    void OnArchive();
    void OnDeleteAll();
    void OnPrintList();
    void OnSelectAll();
    void OnDir();
    void OnSaverDir();
    void OnMakeMult();
    void OnUserDef();
    void OnSend();
    void OnUserButtonMenu();

    CPtStdySelectCtl m_List;
    CString m_strImageDir;
    CString m_strFileCount;
    CString m_strFreeSpace;
    CString m_strStudyCount;
    CString m_strSaverDir;
    std::vector<CPtStdy *> m_Studies;  // the chosen studies, owned until handed over
    CPtDirBase *m_pDir = nullptr;
    CPtDirBase m_SubDir;
    bool m_bInitialised = false;
    bool m_bShowSend;
    bool m_bShowUserButtons;
    CString m_strOpenCaption;
    std::vector<CUserDefButtonData> m_UserButtons;
    CUserDefButtonData m_CurUserButton;
    CQTXInterface_Private *m_pInterface;

private:
    void DeleteStudies();
    // The list's chosen studies into m_Studies and the chosen sub-folder into
    // folder; false when some saver had gone stale (said, and the list rescanned).
    bool TakeChosen(CString &folder);
    // Send and the user programs: the chosen studies to the operation (when
    // no sub-folder was entered), then every chosen study object goes.
    void RunOnChosen(const std::function<void(CStudyList &)> &operation);
    bool SeparateSaverFolder() const;
    // The folder chooser from start: the chosen folder, or empty when none
    // or the same was chosen.
    CString ChooseFolder(const CString &start);
    // Delete and Archive: every chosen study's saver to the operation, a
    // study listed without a saver to withoutSaver.
    void ChangeChosen(const char *title, int (CQTXInterface_Private::*operation)(CString),
                      int (CQTXInterface_Private::*withoutSaver)(CPtStdy &));
    // Combines the entries of the Edit Multi Study dialog; the library's
    // exception when a step fails (entries not yet used stay with the dialog).
    void CombineEntries(class CEditMultiStudyDlg &dialog);
};
