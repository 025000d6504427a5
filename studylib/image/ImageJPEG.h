// The image of a JPEG study: one picture, grey (8 or 12 bits per sample) or
// RGB, decoded through the JPEG libraries on first use.
#pragma once

#include "Image.h"

// What a picture's header tells before it is decoded.
struct JpegHeaderInfo {
    int width = 0, height = 0, components = 0, precision = 0;
};

class CImageJPEG : public CImage {
    DECLARE_DYNCREATE(CImageJPEG)
public:
    CImageJPEG() = default;
    ~CImageJPEG() override;
    // bits: the study's bits per pixel (components x precision, 12 counted as 16).
    void ICImageJPEG(int index, const char *path, CPtStdy *study, int width, int height, int bits);
    // 0 read, 1 the decoder refused the header.
    int Getcinfo(JpegHeaderInfo *out);
    void GetRawImage(int frame, void *destination) override;
    std::uint8_t *GetImageRGB(int frame) override;

    int m_RawSize = 0;
    int m_StudyBits = 0;

private:
    // Decodes the whole picture into an area of size bytes.
    void DoDecompress(void *area, long size, bool twelveBit);
    void OpenAndRewind(const char *context);
};
