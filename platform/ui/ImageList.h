// Image lists: equal-sized images with a transparent colour, and the one drag
// image of the process, shown in a window of its own above everything while
// a list drags items (the class library's image-list drag calls).  Named
// CUiImageList: CImageList is the study library's list of a study's images.
#pragma once

#include <memory>
#include <vector>

#include "DC.h"

class QImage;

constexpr UINT ILC_MASK = 0x0001u;
constexpr UINT ILC_COLOR24 = 0x0018u;
constexpr UINT ILC_COLOR32 = 0x0020u;

class CUiImageList {
public:
    CUiImageList();
    ~CUiImageList();
    CUiImageList(const CUiImageList &) = delete;
    CUiImageList &operator=(const CUiImageList &) = delete;

    BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
    BOOL DeleteImageList();
    // Adds the bitmap cut into images of the list's width; pixels of the mask
    // colour become transparent.  Returns the first new index, -1 on failure.
    int Add(const CBitmap *bitmap, COLORREF mask);
    int GetImageCount() const { return static_cast<int>(m_images.size()); }
    CSize GetImageSize() const { return CSize(m_cx, m_cy); }
    const QImage *GetImage(int index) const;
    BOOL Draw(CDC *dc, int index, CPoint point) const;

    // The drag: BeginDrag picks the image and its hot spot; DragEnter shows
    // it over the lock window at point (the window's coordinates); DragMove
    // follows the pointer; DragShowNolock hides or shows it; DragLeave takes
    // it off the screen and EndDrag ends the drag.
    BOOL BeginDrag(int index, CPoint hotSpot);
    static BOOL DragEnter(CWnd *lock, CPoint point);
    static BOOL DragMove(CPoint point);
    static BOOL DragShowNolock(BOOL show);
    static BOOL DragLeave(CWnd *lock);
    static void EndDrag();

private:
    int m_cx = 0, m_cy = 0;
    std::vector<std::unique_ptr<QImage>> m_images;
};
