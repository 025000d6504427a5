// Address of one image of a study: sub-study (-1 = the study itself), view
// (0 own images, 1 vertical, 2 horizontal orthogonal view), image index and
// frame (-1 all frames summed, -2 keep the image's selected frame).
#pragma once

#include "Image.h"
#include "afx.h"

class CImageAd : public CObject {
    DECLARE_DYNCREATE(CImageAd)
public:
    CImageAd() = default;
    CImageAd(int study, int view, int image, int frame) : m_nStudy(study), m_nView(view), m_nImage(image), m_nFrame(frame) {}
    CImageAd(const CImageAd &other) = default;
    CImageAd &operator=(const CImageAd &other) = default;
    ~CImageAd() override = default;

    int m_nStudy = -1;
    int m_nView = -1;
    int m_nImage = -1;
    int m_nFrame = -1;
};
