// The image of a GIF study: the file's first picture as 8-bit grey, decoded
// in one pass on first use.
#pragma once

#include "GifDecoder.h"
#include "Image.h"

class CImageGIF : public CImage {
    DECLARE_DYNCREATE(CImageGIF)
public:
    CImageGIF() = default;
    ~CImageGIF() override;
    void ICImageGIF(int index, const char *path, CPtStdy *study, int width, int height);
    // 0 read, 1 the reader refused the header.
    int Getcinfo(GifPicture *out);
    void *GetImage(std::int16_t frame) override;

    int m_RawSize = 0;
    std::FILE *m_File2 = nullptr;
};
