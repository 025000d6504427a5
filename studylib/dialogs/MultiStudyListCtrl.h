// A report list that shows a list of lines as a collapsible outline: every
// line has a level, the lines of greater level below a line belong to it,
// and a plus or minus box in front of a line collapses or expands them.
// Each line may own a clone of the plan item it shows; the list items carry
// their line's index as item data.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ImageList.h"
#include "ListCtrl.h"
#include "MultiStudyPlan.h"

class CBitmap;

class COutlineLine {
public:
    COutlineLine() = default;
    COutlineLine(const COutlineLine &other);
    COutlineLine &operator=(const COutlineLine &other);
    COutlineLine(COutlineLine &&) = default;
    COutlineLine &operator=(COutlineLine &&) = default;

    std::int32_t m_nLevel = 0;
    std::int32_t m_nImage = 0;
    std::vector<std::string> m_Texts;
    bool m_bCollapsed = true;
    bool m_bLeaf = true;
    std::unique_ptr<CPlanItem> m_pItem;
};

// State images of the outline (1-based, as list views count them).
enum : int { OUTLINE_STATE_PLUS = 1, OUTLINE_STATE_MINUS = 2, OUTLINE_STATE_NONE = 3 };

// Bitmap 1006: three 16 by 16 images on pure red, a grey-framed white box
// with a black plus, the same box with a minus, and an empty one.
void MakeOutlineBoxBitmap(CBitmap &bitmap);
// Bitmap 1007: one empty 16 by 16 image (pure red).
void MakeEmptyImageBitmap(CBitmap &bitmap);

class CMultiStudyListCtrl : public CListCtrl {
public:
    CMultiStudyListCtrl() = default;

    void PreSubclassWindow() override;

    void ClearLines();
    int AddLine(const std::string &text, int image, int level, bool leaf);
    void SetLineItem(int line, const CPlanItem &item);
    CPlanItem *GetLineItem(int line) const { return m_Lines.at(static_cast<std::size_t>(line)).m_pItem.get(); }
    void SetLineText(int line, int column, const std::string &text);
    int GetLineCount() const { return static_cast<int>(m_Lines.size()); }
    const COutlineLine &GetLine(int line) const { return m_Lines.at(static_cast<std::size_t>(line)); }
    // The line the list item shows.
    int LineOfItem(int item) const { return static_cast<int>(GetItemData(item)); }

    void ExpandAll();
    void RebuildItems();
    // Shows the lines below line that are not themselves below a collapsed
    // line (all of them with allLevels); position is the running item
    // position, starting at the line's own item.  Returns the first line
    // after the line's part of the outline.
    int Expand(int line, bool allLevels, int &position);
    void Collapse(int line, int position);
    void FitColumns();

    BOOL OnReflectNotify(int code, int item, int subItem) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    void OnChar(UINT character, UINT repeat, UINT flags) override;

protected:
    COutlineLine &Line(int line) { return m_Lines.at(static_cast<std::size_t>(line)); }
    // Inserts the list item of the line at the position.
    virtual void InsertLineItem(int line, int position);
    int StateImageOf(const COutlineLine &line) const;
    void UpdateStateImage(int item);
    // Expands (one level) or collapses the item's line, redrawing off meanwhile.
    void Toggle(int item, bool expand, bool allLevels = false);

    CUiImageList m_StateImages;
    std::vector<COutlineLine> m_Lines;
};
