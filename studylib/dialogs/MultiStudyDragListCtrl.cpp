/*
 * Shows a multi-study plan as an outline and lets study lines be dragged to other series.
 * InitForSelection or InitFromPlan must run first, as the columns they insert decide how many
 * texts a line gets. RebuildLines turns m_Plan into lines and CollectPlan turns the lines back
 * into m_Plan; a drop changes the lines only, so m_Plan lags behind until CollectPlan runs. A drag
 * goes from OnBeginDrag through OnMouseMove to OnLButtonUp, which share m_DragLines and
 * m_nDropItem.
 */
#include "MultiStudyDragListCtrl.h"

#include <algorithm>

#include <QCursor>

#include "DC.h"
#include "ListViewWidget.h"
#include "SelectionProfile.h"

namespace {
// The base list compares these depths to find what belongs under what, so a study must stay deeper
// than a series and a series deeper than a header.
constexpr int kHeaderLevel = 0, kSeriesLevel = 1, kStudyLevel = 2;
constexpr int kHeavyWeight = 900;
}  // namespace

void CMultiStudyDragListCtrl::InitControl(CQTXInterface_Private *iface)
{
    m_bDragging = false;
    m_pDragImage.reset();
    m_pInterface = iface;
    m_nLevel = 0;
    m_pProfile = nullptr;
    m_pRows = nullptr;
    // A repeated initialization reuses the list, which so keeps its one image. Every line here
    // uses image 0, whose red is also the mask color, so nothing of it shows.
    if (m_SmallImages.GetImageCount() == 0) {
        CBitmap empty;
        MakeEmptyImageBitmap(empty);
        m_SmallImages.Create(16, 16, ILC_COLOR24 | ILC_MASK, 0, 1);
        m_SmallImages.Add(&empty, RGB(255, 0, 0));
    }
    SetImageList(&m_SmallImages, LVSIL_SMALL);
}

void CMultiStudyDragListCtrl::InitForSelection(CQTXInterface_Private *iface, const CDirCapability &capability,
                                               int level, CSelectionProfile *profile, std::vector<CMatch> *rows)
{
    InitControl(iface);
    m_nLevel = level;
    m_pProfile = profile;
    m_pRows = rows;
    m_Capability = capability;
    m_LevelCap = m_Capability.GetLevelCap(level);
    const int n = m_LevelCap.GetNumDisplayFields();
    // Equal shares of the client width: 600 pixels and 4 fields give 150 each. Without fields the
    // division is avoided and no column is inserted.
    const int width = n > 0 ? static_cast<int>(static_cast<double>(GetClientRect().Width()) / n) : 0;
    for (int i = 0; i < n; ++i)
        InsertColumn(i, m_Capability.GetField(m_LevelCap.GetDisplayFNum(i)).GetName().c_str(), LVCFMT_LEFT, width);
    static const std::vector<CMatch> kNoRows;
    // The profile must not be null here, while null rows count as an empty selection. The columns
    // must already exist, since AddLine sizes a line's texts by the column count.
    m_Plan.Build(profile->m_Template, m_LevelCap, rows ? *rows : kNoRows);
    RebuildLines();
    ExpandAll();
    FitColumns();
}

void CMultiStudyDragListCtrl::InitFromPlan(CQTXInterface_Private *iface, const CMultiStudyPlan &plan)
{
    InitControl(iface);
    const int width = GetClientRect().Width() / 6;
    int column = 0;
    for (const char *heading : {"Patient", "Study", "ID#", "#Im", "Date", "Fmt"})
        InsertColumn(column++, heading, LVCFMT_LEFT, width);
    m_Plan = plan;
    m_Plan.Finalize();
    // The lines are built twice: CollectPlan reads the first set and thereby drops the
    // multi-studies without studies from m_Plan, and the second call shows what is left.
    RebuildLines();
    CollectPlan();
    RebuildLines();
    ExpandAll();
    FitColumns();
}

void CMultiStudyDragListCtrl::AddMultiStudyLines(const CPlanMultiStudy &multi)
{
    SetLineItem(AddLine(multi.m_strName, 0, kHeaderLevel, false), multi);
    for (const auto &[key, series] : multi.m_Series) {
        // A flat multi-study has its studies directly under the header, at level 2 with no level 1
        // line between, so CollectPlan must take the series key from the header's item.
        if (!multi.m_bFlat)
            SetLineItem(AddLine(key, 0, kSeriesLevel, false), series);
        if (m_Plan.m_bFinalized) {
            for (const CPlanStudyRow &row : series.m_Rows) {
                const int line = AddLine(row.m_Texts[CPlanStudyRow::PATIENT], 0, kStudyLevel, true);
                // The row's texts are shifted by one against the columns: column 1 takes text 2,
                // the description, and column 5 takes text 6, the type name. Text 0, the saver
                // name, gets no column.
                for (int c = 1; c <= 5; ++c)
                    if (c < static_cast<int>(Line(line).m_Texts.size()))
                        Line(line).m_Texts[static_cast<std::size_t>(c)] = row.m_Texts[static_cast<std::size_t>(c + 1)];
                SetLineItem(line, row);
            }
        } else {
            for (const CPlanMatchItem &item : series.m_Items) {
                const int line = AddLine("", 0, kStudyLevel, true);
                COutlineLine &shown = Line(line);
                for (std::size_t k = 0; k < shown.m_Texts.size(); ++k)
                    shown.m_Texts[k] =
                        item.m_Match.GetField(m_LevelCap.GetDisplayFNum(static_cast<int>(k))).GetText();
                SetLineItem(line, item);
            }
        }
    }
}

void CMultiStudyDragListCtrl::RebuildLines()
{
    ClearLines();
    for (const CPlanMultiStudy &multi : m_Plan.m_MultiStudies)
        AddMultiStudyLines(multi);
    AddMultiStudyLines(m_Plan.m_Singles);
}

// Files each study under the nearest header and series line above it, which is how a moved line
// changes its place in the plan. Headers and series keep the settings of their items but are
// emptied first and refilled from the study lines.
void CMultiStudyDragListCtrl::CollectPlan()
{
    const bool finalized = m_Plan.m_bFinalized;
    std::vector<CPlanMultiStudy> multis;
    CPlanMultiStudy singles;
    CPlanMultiStudy *current = nullptr;
    std::string key;
    bool toSingles = false;
    for (int i = 0; i < GetLineCount(); ++i) {
        const COutlineLine &line = Line(i);
        if (line.m_nLevel == kHeaderLevel) {
            auto *source = dynamic_cast<const CPlanMultiStudy *>(line.m_pItem.get());
            CPlanMultiStudy multi = source ? *source : CPlanMultiStudy();
            // No series line follows a flat header, so its first series is kept, emptied, and its
            // key made current; the studies below then land there under the same limits.
            if (multi.m_bFlat && !multi.m_Series.empty()) {
                auto first = multi.m_Series.begin();
                CPlanSeries kept = first->second;
                kept.m_Items.clear();
                kept.m_Rows.clear();
                key = first->first;
                multi.m_Series.clear();
                multi.m_Series[key] = kept;
            } else {
                multi.m_Series.clear();
                key.clear();
            }
            multi.m_strName = line.m_Texts.empty() ? "" : line.m_Texts[0];
            toSingles = multi.m_bSingles;
            if (toSingles) {
                singles = multi;
            } else {
                // Growing the vector may move its elements, so current is set again after each
                // push_back.
                multis.push_back(multi);
                current = &multis.back();
            }
        } else if (line.m_nLevel == kSeriesLevel) {
            auto *source = dynamic_cast<const CPlanSeries *>(line.m_pItem.get());
            CPlanSeries series = source ? *source : CPlanSeries();
            series.m_Items.clear();
            series.m_Rows.clear();
            key = series.m_strName = line.m_Texts.empty() ? "" : line.m_Texts[0];
            CPlanMultiStudy &owner = toSingles || !current ? singles : *current;
            owner.m_Series[key] = series;
        } else if (line.m_nLevel == kStudyLevel) {
            CPlanMultiStudy &owner = toSingles || !current ? singles : *current;
            auto found = owner.m_Series.find(key);
            if (found == owner.m_Series.end()) {
                // Studies above any series line (a template without series)
                // gather in an unnamed series without limits.
                found = owner.m_Series.emplace(key, CPlanSeries(key, -1, -1)).first;
                found->second.m_bFinalized = finalized;
            }
            if (finalized) {
                if (auto *row = dynamic_cast<const CPlanStudyRow *>(line.m_pItem.get()))
                    found->second.m_Rows.push_back(*row);
            } else if (auto *item = dynamic_cast<const CPlanMatchItem *>(line.m_pItem.get())) {
                found->second.m_Items.push_back(*item);
            }
        }
    }
    // A multi-study whose last study was dragged away disappears here, while the singles part
    // stays even when empty.
    multis.erase(std::remove_if(multis.begin(), multis.end(),
                                [](const CPlanMultiStudy &multi) { return multi.CountStudies() == 0; }),
                 multis.end());
    m_Plan.m_bFinalized = finalized;
    m_Plan.m_MultiStudies = std::move(multis);
    m_Plan.m_Singles = std::move(singles);
}

void CMultiStudyDragListCtrl::MoveLines(std::vector<int> dragged, int target)
{
    std::sort(dragged.begin(), dragged.end());
    // A line listed twice would be moved from twice, and its second copy would arrive emptied.
    dragged.erase(std::unique(dragged.begin(), dragged.end()), dragged.end());
    if (Line(target).m_nLevel == kHeaderLevel && target + 1 < GetLineCount())
        ++target;
    std::vector<bool> moving(m_Lines.size(), false);
    for (int line : dragged)
        moving.at(static_cast<std::size_t>(line)) = true;
    std::vector<COutlineLine> moved;
    for (int line : dragged)
        moved.push_back(std::move(Line(line)));
    std::vector<COutlineLine> result;
    for (std::size_t i = 0; i < m_Lines.size(); ++i) {
        if (!moving[i])
            result.push_back(std::move(m_Lines[i]));
        if (static_cast<int>(i) == target)
            for (COutlineLine &line : moved)
                result.push_back(std::move(line));
    }
    m_Lines = std::move(result);
}

void CMultiStudyDragListCtrl::InsertLineItem(int line, int position)
{
    CMultiStudyListCtrl::InsertLineItem(line, position);
    if (Line(line).m_nLevel == kHeaderLevel)
        SetItemFontWeight(position, kHeavyWeight);
}

// Draws the selected rows into one picture the size of their joint bounds. The result is null
// without a selection or with empty bounds; OnBeginDrag then carries on without a picture.
std::unique_ptr<CUiImageList> CMultiStudyDragListCtrl::CreateSelectionDragImage(CPoint &hotSpot)
{
    CRect all;
    bool any = false;
    for (int i = GetNextItem(-1, LVNI_SELECTED); i >= 0; i = GetNextItem(i, LVNI_SELECTED)) {
        CRect rect;
        GetItemRect(i, &rect, LVIR_BOUNDS);
        if (!any) {
            all = rect;
            any = true;
        } else {
            all = CRect(std::min(all.left, rect.left), std::min(all.top, rect.top), std::max(all.right, rect.right),
                        std::max(all.bottom, rect.bottom));
        }
    }
    if (!any || all.Width() <= 0 || all.Height() <= 0)
        return nullptr;
    CBitmap picture;
    picture.CreateCompatibleBitmap(nullptr, all.Width(), all.Height());
    // Green is the mask color passed to Add below, so whatever no row covers becomes transparent.
    picture.Image().fill(QColor(0, 255, 0));
    {
        CDC memory;
        memory.CreateCompatibleDC(nullptr);
        memory.SelectObject(&picture);
        for (int i = GetNextItem(-1, LVNI_SELECTED); i >= 0; i = GetNextItem(i, LVNI_SELECTED)) {
            CRect rect, icon;
            GetItemRect(i, &rect, LVIR_BOUNDS);
            CPoint corner;
            std::unique_ptr<CUiImageList> row(CreateDragImage(i, &corner));
            if (row)
                row->Draw(&memory, 0, CPoint(corner.x - all.left, corner.y - all.top));
            GetItemRect(i, &icon, LVIR_ICON);
            const CRect text(icon.right - all.left, rect.top - all.top, rect.right - all.left, rect.bottom - all.top);
            memory.DrawText(GetItemText(i, 0).GetString(), text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
        }
        memory.SelectObject(static_cast<CBitmap *>(nullptr));
    }
    auto images = std::make_unique<CUiImageList>();
    images->Create(all.Width(), all.Height(), ILC_COLOR32 | ILC_MASK, 0, 1);
    images->Add(&picture, RGB(0, 255, 0));
    const QPoint cursor = View() ? View()->viewport()->mapFromGlobal(QCursor::pos()) : QPoint();
    // The hot spot is the cursor's offset in the picture: a cursor at 50, 60 over bounds starting
    // at 20, 40 gives 30, 20.
    hotSpot = CPoint(cursor.x() - all.left, cursor.y() - all.top);
    return images;
}

BOOL CMultiStudyDragListCtrl::OnReflectNotify(int code, int item, int subItem)
{
    if (code == LVN_BEGINDRAG) {
        OnBeginDrag();
        return TRUE;
    }
    return CMultiStudyListCtrl::OnReflectNotify(code, item, subItem);
}

// Headers and series lines are deselected, which also keeps them out of the drag image made from
// the selection afterwards. m_DragLines holds line indexes, not item positions, because MoveLines
// works on m_Lines.
void CMultiStudyDragListCtrl::OnBeginDrag()
{
    m_DragLines.clear();
    for (int i = GetNextItem(-1, LVNI_SELECTED); i >= 0; i = GetNextItem(i, LVNI_SELECTED)) {
        const int line = LineOfItem(i);
        if (Line(line).m_nLevel == kStudyLevel)
            m_DragLines.push_back(line);
        else
            SetItemState(i, 0, LVIS_SELECTED);
    }
    if (m_DragLines.empty())
        return;
    m_nDropItem = -1;
    CPoint hotSpot;
    m_pDragImage = CreateSelectionDragImage(hotSpot);
    if (m_pDragImage) {
        m_pDragImage->BeginDrag(0, hotSpot);
        CUiImageList::DragEnter(this, GetNotifyPoint());
    }
    m_bDragging = true;
    // With the capture held, the button release reaches OnLButtonUp even outside the window, so
    // the drag can end there.
    SetCapture();
}

void CMultiStudyDragListCtrl::OnMouseMove(UINT flags, CPoint point)
{
    if (m_bDragging) {
        CUiImageList::DragMove(point);
        // The drag image is hidden while the highlight changes, and UpdateWindow paints the items
        // before it returns; otherwise it would be drawn over outdated pixels.
        CUiImageList::DragShowNolock(FALSE);
        if (m_nDropItem >= 0)
            SetItemState(m_nDropItem, 0, LVIS_DROPHILITED);
        m_nDropItem = HitTest(point);
        if (m_nDropItem >= 0)
            SetItemState(m_nDropItem, LVIS_DROPHILITED, LVIS_DROPHILITED);
        UpdateWindow();
        CUiImageList::DragShowNolock(TRUE);
    }
    CMultiStudyListCtrl::OnMouseMove(flags, point);
}

void CMultiStudyDragListCtrl::OnLButtonUp(UINT flags, CPoint point)
{
    if (m_bDragging) {
        ReleaseCapture();
        CUiImageList::DragLeave(this);
        CUiImageList::EndDrag();
        m_pDragImage.reset();
        if (m_nDropItem >= 0)
            SetItemState(m_nDropItem, 0, LVIS_DROPHILITED);
        DropLines();
        m_bDragging = false;
    }
    CMultiStudyListCtrl::OnLButtonUp(flags, point);
}

// Without an item under the cursor nothing moves. The drop item is translated to a line because
// collapsed parts make positions and lines differ, and the items are rebuilt because their data
// are line indexes.
void CMultiStudyDragListCtrl::DropLines()
{
    if (m_nDropItem < 0)
        return;
    MoveLines(m_DragLines, LineOfItem(m_nDropItem));
    RebuildItems();
}
