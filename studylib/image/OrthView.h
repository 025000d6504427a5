// The orthogonal long-axis views of a stack of slices: a vertical stack
// (each image a re-slice along one column of every slice) and a horizontal
// stack (each along one row).  The host program creates and configures the
// object and its stacks; this library fills the view images from the slices
// and hands them out.  The study deletes it; it owns its stacks' images and
// its blank images, never the slices.
#pragma once

#include <cstdint>

#include "Image.h"

using COrthImageList = CArray<CImage *>;

class COrthView {
public:
    COrthView();
    virtual ~COrthView();
    COrthView(const COrthView &) = delete;
    COrthView &operator=(const COrthView &) = delete;

    void GetStackSizes(int *vertical, int *horizontal) const;
    // Image index of a stack (the blank image for an index outside it),
    // with the stack's clip; its working buffers are dropped when the frame
    // differs from its selected one.
    void GetVertImage(int index, CImage **image, int frame);
    void GetHorzImage(int index, CImage **image, int frame);
    CImage *m_GetNullImage(int view);
    // Fill one frame of a view image from the slices (index -1: nothing).
    void GetVertImagePixels(int column, CImage *target, int frame);
    void GetHorzImagePixels(int row, CImage *target, int frame);
    void FreePackBufs();

    // --- set by the creator ---
    CPtStdy *m_Study = nullptr;
    COrthImageList m_Slices;
    std::int16_t m_NumSlices = 0;
    int m_SliceRowLength = 0;
    int m_SliceRows = 0;
    bool m_AllSlices32 = false;
    std::int16_t m_VertFirstCol = 0;
    std::int16_t m_HorzFirstRow = 0;
    int m_VertRows = 0, m_VertCols = 0;
    int m_HorzRows = 0, m_HorzCols = 0;
    int m_NumVert = 0, m_NumHorz = 0;
    COrthImageList m_VertImages, m_HorzImages;
    int m_ViewDepth = 16;
    ImageRect m_VertClip, m_HorzClip;
    int m_Orientation = 0;
    int m_SliceOrder = 1;
    CImage *m_VertNull = nullptr;
    CImage *m_HorzNull = nullptr;

private:
    void GetFrom(int view, int index, CImage **image, int frame);
    // The slices that take part (at most limit) with their place in the view.
    int SliceCount(int limit) const;
    void PrepareTarget(CImage *target, int frame);
    // Copies one slice pixel into the view image; positions outside either
    // image are refused and nothing is touched.
    void CopyPixel(CImage *slice, int sliceRow, int sliceCol, CImage *target, int viewRow, int viewCol,
                   const char *context);
};
