// The vertical and horizontal orthogonal view stacks of a slice study.  The
// views own their images.
#pragma once

#include <vector>

#include "Image.h"

class COrthView {
public:
    COrthView() = default;
    // Takes over both stacks.
    COrthView(std::vector<CImage *> vertical, std::vector<CImage *> horizontal);
    virtual ~COrthView();
    COrthView(const COrthView &) = delete;
    COrthView &operator=(const COrthView &) = delete;

    void GetStackSizes(int *vertical, int *horizontal) const;
    // Image n of a stack, set to the frame (reloaded when it differs).
    void GetVertImage(int n, CImage **image, int frame) { GetFrom(m_vertical, n, image, frame); }
    void GetHorzImage(int n, CImage **image, int frame) { GetFrom(m_horizontal, n, image, frame); }
    void FreePackBufs();

private:
    static void GetFrom(const std::vector<CImage *> &stack, int n, CImage **image, int frame);

    std::vector<CImage *> m_vertical;
    std::vector<CImage *> m_horizontal;
};
