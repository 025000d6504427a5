// The list of a local study folder: its sub-folders, then its studies,
// sortable by column; hands out the chosen studies and remakes stale savers.
#pragma once

#include <vector>

#include "DragSelectListCtrl.h"
#include "afx.h"

class CPtDirBase;
class CPtStdy;
class CQTXInterface_Private;

class CPtStdySelectCtl : public CDragSelectListCtrl {
public:
    CPtStdySelectCtl() = default;

    void InitColumns(CQTXInterface_Private *owner);
    void SetDir(CPtDirBase *dir);
    void SortBy(int key);
    void SelectAllStudies();
    void SelectStudy(CPtStdy *study);
    // Studies of the selected rows (the caller owns them); a selected folder
    // row gives its path instead; stale savers are remade and named in stale.
    void GetSelectedStudies(std::vector<CPtStdy *> &studies, CString &folder, CStringArray &stale);
    BOOL OnReflectNotify(int code, int item, int subItem) override;

    bool m_bColumnsMade = false;
    CPtDirBase *m_pDir = nullptr;
    int m_nFolderRows = 0;
    int m_nSortKey = 0;
    CQTXInterface_Private *m_pInterface = nullptr;

private:
    void Fill();
};

// The message that tells the user which studies had stale savers.
CString StaleSaverMessage(const CStringArray &stale);
