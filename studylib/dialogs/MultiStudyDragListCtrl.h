// The list of the Multi Study dialog: a multi-study plan as an outline of a
// bold header line per multi-study (the singles part "Default" last), a line
// per template series and a line per study.  Study lines are dragged with
// the mouse to other series or multi-studies; CollectPlan reads the plan
// back from the lines as they stand.
#pragma once

#include <memory>
#include <vector>

#include "DirCapability.h"
#include "Match.h"
#include "MultiStudyListCtrl.h"
#include "MultiStudyPlan.h"

class CQTXInterface_Private;
class CSelectionProfile;

class CMultiStudyDragListCtrl : public CMultiStudyListCtrl {
public:
    // Arrange mode: builds the plan from the chosen rows and the profile's
    // template; the columns are the level's displayed fields.
    void InitForSelection(CQTXInterface_Private *iface, const CDirCapability &capability, int level,
                          CSelectionProfile *profile, std::vector<CMatch> *rows);
    // Review mode: shows a finalized copy of the plan in six fixed columns,
    // without multi-studies that have no studies.
    void InitFromPlan(CQTXInterface_Private *iface, const CMultiStudyPlan &plan);
    void RebuildLines();
    void CollectPlan();
    // Moves the dragged lines directly below line target (below a header
    // that is not the last line: into its first part).
    void MoveLines(std::vector<int> dragged, int target);
    // A new image list of the selected rows and the cursor's hot spot in it.
    std::unique_ptr<CUiImageList> CreateSelectionDragImage(CPoint &hotSpot);

    BOOL OnReflectNotify(int code, int item, int subItem) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;

    CUiImageList m_SmallImages;
    bool m_bDragging = false;
    std::unique_ptr<CUiImageList> m_pDragImage;
    std::vector<int> m_DragLines;
    int m_nDropItem = -1;
    CMultiStudyPlan m_Plan;
    CQTXInterface_Private *m_pInterface = nullptr;
    int m_nLevel = 0;
    CSelectionProfile *m_pProfile = nullptr;
    std::vector<CMatch> *m_pRows = nullptr;
    CDirCapability m_Capability;
    CDirLevelCapability m_LevelCap;

protected:
    void InsertLineItem(int line, int position) override;

private:
    void InitControl(CQTXInterface_Private *iface);
    void AddMultiStudyLines(const CPlanMultiStudy &multi);
    void OnBeginDrag();
    void DropLines();
};
