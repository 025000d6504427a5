// One palette colour lookup of a DICOM study: 8-bit indices to red, green
// and blue bytes.  A new palette is a grey ramp.
#pragma once

#include <cstdint>

#include "afx.h"

class CDicomPalette : public CObject {
    DECLARE_DYNCREATE(CDicomPalette)
public:
    CDicomPalette();
    CDicomPalette(const CDicomPalette &other) = default;
    CDicomPalette &operator=(const CDicomPalette &other) = default;

    // Channel 'r', 'g' or 'b': the first pixel value the channel's data maps;
    // bits per entry is taken once (a later, different value is ignored).
    int SetDescriptor(char channel, int first, int bits);
    // `length` bytes of 16-bit lookup values; only whole values are used.
    void SetLUTData(char channel, const std::uint16_t *values, int length);
    void ToRGB(const std::uint8_t *indices, std::uint8_t *out, int count) const;

    int m_Reserved = 0;
    int m_BitsPerEntry = 0;
    std::uint8_t m_Red[256];
    int m_RedFirst = 0;
    std::uint8_t m_Green[256];
    int m_GreenFirst = 0;
    std::uint8_t m_Blue[256];
    int m_BlueFirst = 0;

private:
    bool Channel(char channel, std::uint8_t *&table, int *&first);
};
