// An image whose pixels are made by the program rather than read from a
// file: converter input, the images of the orthogonal view stacks and the
// blank image handed out for a view index outside a stack.  A caller that
// supplies pixels writes them into the raw buffer after the first GetImage.
#pragma once

#include "Image.h"

class CImageTemp : public CImage {
    DECLARE_DYNCREATE(CImageTemp)
public:
    // View kinds: the pixels come from the study's orthogonal views.
    static constexpr int kVerticalView = 1, kHorizontalView = 2;

    CImageTemp();
    ~CImageTemp() override;

    void *GetImage(std::int16_t frame) override;
    std::uint8_t *GetImageRGB(int frame) override;
    bool IsFloat() override { return m_IsReal != 0; }
    bool IsUnsigned() override { return m_IsUnsigned != 0; }

    // Makes an empty image of rows x columns at depth bits with frames frames;
    // a template image lends its owner and kind of pixels.
    void ICImageTemp(int index, CImage *templ, int rows, int columns, int depth, int unused, int viewKind,
                     int frames);
    int GetViewKind() const { return m_ViewKind; }

    // --- members, in declaration order ---
    std::uint8_t m_IsReal;
    std::uint8_t m_IsUnsigned;
    int m_ViewKind;
    int m_RGBMade;
};
