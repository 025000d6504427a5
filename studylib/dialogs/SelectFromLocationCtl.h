// The rows one level of an opened location returns for its parent rows, as
// a sortable report list; a selection profile labels every row with its
// study id (the "Template ID" column), can hide rows without one, and a
// right click adds or edits the rule of a row through the rule editor.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "DirCapability.h"
#include "DragSelectListCtrl.h"
#include "Match.h"
#include "Menu.h"

class CQTXInterface_Private;
class CSelectionProfile;
class CSelector;

class CSelectFromLocationCtl : public CDragSelectListCtrl {
public:
    CSelectFromLocationCtl() = default;

    // Searches the level below the parent rows (or takes the cached rows) and
    // applies the profile; a profile that is not valid throws.
    void Initialize(CQTXInterface_Private *owner, CSelector *selector, int level, const std::vector<CMatch> &parents,
                    const std::vector<CMatch> *cached, CSelectionProfile *profile, bool showUnmatched);
    // A search failure is shown and leaves the list empty.
    void Rescan(const std::vector<CMatch> *cached);
    void SetSelProfile(CSelectionProfile *profile, bool showUnmatched);
    // Stable: rows with equal values keep their order.
    void Sort(int column, bool ascending);
    // Asks first above two rows; then deletes at the location and searches again.
    void DeleteSelected();
    // The selected rows in list order; from the first non-terminal one on
    // when any is selected.
    void GetSelectedRows(std::vector<CMatch> &rows) const;
    void GetDisplayedRows(std::vector<CMatch> &rows) const;
    void FillList();

    BOOL OnReflectNotify(int code, int item, int subItem) override;
    // A right click on an item: true when a rule was saved through the
    // profile editor (the parent then sets the list up again).
    bool OnRightClick(int item);

    CSelectionProfile *GetProfile() const { return m_pProfile; }
    int GetRowCount() const { return static_cast<int>(m_Rows.size()); }
    int GetShownCount() const { return static_cast<int>(m_VisibleRows.size()); }
    int GetSortColumn() const { return m_nSortColumn; }
    bool IsAscending() const { return m_bAscending; }

    // Chooses a right-click menu entry (tests script it); default: the menu.
    std::function<int(CMenu &menu)> m_TrackMenu;

private:
    // Shows in one notice the notes the last search left, if any.
    void ShowSearchNotes();

    bool m_bInitialized = false;
    CQTXInterface_Private *m_pInterface = nullptr;
    CSelector *m_pSelector = nullptr;
    int m_nLevel = 0;
    std::vector<CMatch> m_ParentRows;
    std::vector<CMatch> m_Rows;
    std::vector<int> m_VisibleRows;
    CDirCapability m_Capability;
    CDirLevelCapability m_LevelCap;
    int m_nSortColumn = 0;
    bool m_bAscending = true;
    bool m_bShowUnmatched = false;
    CSelectionProfile *m_pProfile = nullptr;
    int m_nTemplateColumn = -1;
    int m_nAddRuleCmd = 0;
    int m_nEditRuleCmd = 0;
};
