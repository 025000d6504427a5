/*
 * Keeps the whole outline in m_Lines and list items just for the lines now visible. Each item
 * stores its line's index, so after lines are reordered or removed the items must be rebuilt.
 * ExpandAll and RebuildItems recreate all items, while Toggle, reached from clicks and keys, adds
 * or deletes only the items below one line. The tree has no links: a line's part is the run of
 * deeper lines that follows it.
 */
#include "MultiStudyListCtrl.h"

#include <QImage>
#include <QPainter>

#include "DC.h"
#include "DragSelectListCtrl.h"

// The plan item is cloned, so each copy of a line owns its own item and can outlive the original.
COutlineLine::COutlineLine(const COutlineLine &other)
    : m_nLevel(other.m_nLevel),
      m_nImage(other.m_nImage),
      m_Texts(other.m_Texts),
      m_bCollapsed(other.m_bCollapsed),
      m_bLeaf(other.m_bLeaf),
      m_pItem(other.m_pItem ? other.m_pItem->Clone() : nullptr)
{
}

COutlineLine &COutlineLine::operator=(const COutlineLine &other)
{
    // The copy is completed before anything is replaced, so a failing clone leaves the target
    // unchanged.
    if (this != &other) {
        COutlineLine copy(other);
        *this = std::move(copy);
    }
    return *this;
}

namespace {

constexpr int kBox = 16;
const QColor kTransparentRed(255, 0, 0);

// A grey-framed white box with a black plus or minus sign at x.
void DrawBox(QPainter &painter, int x, bool plus)
{
    painter.fillRect(x + 3, 3, 9, 9, Qt::white);
    painter.setPen(QColor(128, 128, 128));
    painter.drawRect(x + 3, 3, 8, 8);
    painter.setPen(Qt::black);
    painter.drawLine(x + 5, 7, x + 9, 7);
    if (plus)
        painter.drawLine(x + 7, 5, x + 7, 9);
}

}  // namespace

void MakeOutlineBoxBitmap(CBitmap &bitmap)
{
    // The third cell is left red and so becomes fully transparent; it serves as the state image of
    // leaves.
    bitmap.CreateCompatibleBitmap(nullptr, 3 * kBox, kBox);
    QImage &image = bitmap.Image();
    image.fill(kTransparentRed);
    QPainter painter(&image);
    DrawBox(painter, 0, true);
    DrawBox(painter, kBox, false);
}

void MakeEmptyImageBitmap(CBitmap &bitmap)
{
    bitmap.CreateCompatibleBitmap(nullptr, kBox, kBox);
    bitmap.Image().fill(kTransparentRed);
}

void CMultiStudyListCtrl::PreSubclassWindow()
{
    SetExtendedStyle(LVS_EX_FULLROWSELECT);
    if (m_StateImages.GetImageCount() == 0) {
        CBitmap boxes;
        MakeOutlineBoxBitmap(boxes);
        m_StateImages.Create(kBox, kBox, ILC_COLOR24 | ILC_MASK, 0, 1);
        m_StateImages.Add(&boxes, RGB(255, 0, 0));
    }
    SetImageList(&m_StateImages, LVSIL_STATE);
}

void CMultiStudyListCtrl::ClearLines()
{
    m_Lines.clear();
    DeleteAllItems();
}

// A new line starts collapsed, and only a level 0 line gets an item at once. Deeper lines appear
// when RebuildItems or Expand inserts them. At least one text is allotted, so the first one can be
// set even without columns.
int CMultiStudyListCtrl::AddLine(const std::string &text, int image, int level, bool leaf)
{
    COutlineLine line;
    line.m_nLevel = level;
    line.m_nImage = image;
    line.m_Texts.assign(static_cast<std::size_t>(std::max(1, GetColumnCount())), std::string());
    line.m_Texts[0] = text;
    line.m_bCollapsed = true;
    line.m_bLeaf = leaf;
    m_Lines.push_back(std::move(line));
    const int index = static_cast<int>(m_Lines.size()) - 1;
    if (level == 0)
        InsertLineItem(index, index);
    return index;
}

void CMultiStudyListCtrl::SetLineItem(int line, const CPlanItem &item) { Line(line).m_pItem = item.Clone(); }

void CMultiStudyListCtrl::SetLineText(int line, int column, const std::string &text)
{
    COutlineLine &target = Line(line);
    if (column >= 0 && static_cast<std::size_t>(column) < target.m_Texts.size())
        target.m_Texts[static_cast<std::size_t>(column)] = text;
    SetItemText(line, column, text.c_str());
}

int CMultiStudyListCtrl::StateImageOf(const COutlineLine &line) const
{
    if (line.m_bLeaf)
        return OUTLINE_STATE_NONE;
    return line.m_bCollapsed ? OUTLINE_STATE_PLUS : OUTLINE_STATE_MINUS;
}

void CMultiStudyListCtrl::InsertLineItem(int line, int position)
{
    const COutlineLine &shown = Line(line);
    LVITEM item;
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_STATE | LVIF_PARAM | LVIF_INDENT;
    item.iItem = position;
    item.pszText = shown.m_Texts.empty() ? "" : shown.m_Texts[0].c_str();
    item.iImage = shown.m_nImage;
    item.state = INDEXTOSTATEIMAGEMASK(static_cast<UINT>(StateImageOf(shown)));
    item.stateMask = LVIS_STATEIMAGEMASK;
    // LineOfItem reads this index back; it is the only link from an item to its line.
    item.lParam = line;
    item.iIndent = shown.m_nLevel;
    const int at = InsertItem(item);
    for (std::size_t c = 1; c < shown.m_Texts.size(); ++c)
        SetItemText(at, static_cast<int>(c), shown.m_Texts[c].c_str());
}

void CMultiStudyListCtrl::ExpandAll()
{
    for (COutlineLine &line : m_Lines)
        line.m_bCollapsed = false;
    RebuildItems();
}

// Lines below a collapsed one are skipped. For levels 0, 1, 2, 1 with the first level 1 line
// collapsed, hidden becomes 1 there, the level 2 line is passed over, and the last line, being no
// deeper than 1, is shown and sets hidden anew.
void CMultiStudyListCtrl::RebuildItems()
{
    DeleteAllItems();
    int hidden = 1000;  // lines deeper than this lie below a collapsed line
    int position = 0;
    const int count = GetLineCount();
    for (int i = 0; i < count; ++i) {
        COutlineLine &line = Line(i);
        if (hidden < line.m_nLevel)
            continue;
        // Whether a line is a leaf follows from its successor, so a series that lost its last
        // study in a drop loses its box here.
        line.m_bLeaf = i == count - 1 || Line(i + 1).m_nLevel <= line.m_nLevel;
        InsertLineItem(i, position++);
        hidden = line.m_bCollapsed ? line.m_nLevel : 1000;
    }
}

// Deletes only items: the lines and their own collapsed flags remain, so a later Expand brings
// back the same inner state.
void CMultiStudyListCtrl::Collapse(int line, int position)
{
    COutlineLine &target = Line(line);
    target.m_bCollapsed = true;
    SetRedraw(FALSE);
    while (position + 1 < GetItemCount() && Line(LineOfItem(position + 1)).m_nLevel > target.m_nLevel)
        DeleteItem(position + 1);
    SetRedraw(TRUE);
}

int CMultiStudyListCtrl::Expand(int line, bool allLevels, int &position)
{
    const int level = Line(line).m_nLevel;
    Line(line).m_bCollapsed = false;
    ++position;
    int j = line + 1;
    while (j < GetLineCount() && Line(j).m_nLevel > level) {
        // The flag is cleared before the insertion, because InsertLineItem picks the plus or minus
        // box from it.
        if (allLevels)
            Line(j).m_bCollapsed = false;
        InsertLineItem(j, position);
        if (allLevels || !Line(j).m_bCollapsed) {
            j = Expand(j, allLevels, position);
        } else {
            const int below = Line(j).m_nLevel;
            ++j;
            while (j < GetLineCount() && Line(j).m_nLevel > below)
                ++j;
            ++position;
        }
    }
    return j;
}

void CMultiStudyListCtrl::FitColumns() { FitListColumns(*this); }

void CMultiStudyListCtrl::UpdateStateImage(int item)
{
    SetItemState(item, INDEXTOSTATEIMAGEMASK(static_cast<UINT>(StateImageOf(Line(LineOfItem(item))))),
                 LVIS_STATEIMAGEMASK);
}

// Items are added or removed only after the given one, so its position stays valid. Its own item
// is not inserted again, which is why the box is updated separately.
void CMultiStudyListCtrl::Toggle(int item, bool expand, bool allLevels)
{
    const int line = LineOfItem(item);
    SetRedraw(FALSE);
    if (expand) {
        int position = item;
        Expand(line, allLevels, position);
    } else {
        Collapse(line, item);
    }
    UpdateStateImage(item);
    SetRedraw(TRUE);
}

BOOL CMultiStudyListCtrl::OnReflectNotify(int code, int item, int)
{
    if (code != NM_CLICK || item < 0 || item >= GetItemCount())
        return FALSE;
    const COutlineLine &line = Line(LineOfItem(item));
    CRect icon;
    GetItemRect(item, &icon, LVIR_ICON);
    const CPoint point = GetNotifyPoint();
    // The box lies between the indent and the line's icon.
    if (point.x < icon.left && point.x > line.m_nLevel * 16 && !line.m_bLeaf)
        Toggle(item, line.m_bCollapsed);
    return FALSE;
}

void CMultiStudyListCtrl::OnKeyDown(UINT key, UINT repeat, UINT flags)
{
    const int item = GetNextItem(-1, LVNI_SELECTED);
    if (item < 0) {
        CListCtrl::OnKeyDown(key, repeat, flags);
        return;
    }
    const int lineIndex = LineOfItem(item);
    const COutlineLine &line = Line(lineIndex);
    // A leaf has nothing to open or close: its keys move as in any list.
    if (line.m_bLeaf) {
        CListCtrl::OnKeyDown(key, repeat, flags);
        return;
    }
    auto selectItem = [this](int target) {
        SetItemState(-1, 0, LVIS_SELECTED);
        SetItemState(target, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        EnsureVisible(target, FALSE);
    };
    // The outline keys return without calling the base class, so the list does not also act on
    // them.
    switch (key) {
    case VK_LEFT:
        if (!line.m_bCollapsed) {
            Toggle(item, false);
        } else {
            // The parent is the nearest item above with a smaller level, which need not be exactly
            // one less.
            for (int above = item - 1; above >= 0; --above)
                if (Line(LineOfItem(above)).m_nLevel < line.m_nLevel) {
                    selectItem(above);
                    break;
                }
        }
        return;
    case VK_RIGHT:
        if (line.m_bCollapsed)
            Toggle(item, true);
        else if (lineIndex + 1 < GetLineCount() && Line(lineIndex + 1).m_nLevel > line.m_nLevel &&
                 item + 1 < GetItemCount())
            selectItem(item + 1);
        return;
    case VK_ADD:
        if (line.m_bCollapsed)
            Toggle(item, true);
        return;
    case VK_SUBTRACT:
        if (!line.m_bCollapsed)
            Toggle(item, false);
        return;
    default:
        CListCtrl::OnKeyDown(key, repeat, flags);
    }
}

// An asterisk opens all levels below the selected line, but only if that line is collapsed, since
// Expand would insert visible items a second time.
void CMultiStudyListCtrl::OnChar(UINT character, UINT repeat, UINT flags)
{
    const int item = GetNextItem(-1, LVNI_SELECTED);
    if (item >= 0 && character == '*') {
        const COutlineLine &line = Line(LineOfItem(item));
        if (!line.m_bLeaf && line.m_bCollapsed)
            Toggle(item, true, true);
    }
    CListCtrl::OnChar(character, repeat, flags);
}
