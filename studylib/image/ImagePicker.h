// One image of a Picker study: frames at the same offset of each time slot's
// file; 8-bit lightbox images pass through their colour-table lookup.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Image.h"

class CImagePicker : public CImage {
    DECLARE_DYNCREATE(CImagePicker)
public:
    CImagePicker() = default;
    ~CImagePicker() override;
    struct Layout {
        int columns = 0, rows = 0, bits = 0, images = 0, sequence = 0;
        long long dataOffset = 0;
        bool bigEndian = true;
        std::vector<std::string> slotFiles;   // one file per time slot, in slot order
        const std::uint8_t *lookup = nullptr;  // 256 entries, or null
    };
    void ICImagePicker(int n, CPtStdy *study, const Layout &layout);
    void GetRawImage(int frame, void *destination) override;

    std::vector<std::string> m_SlotFiles;
    std::uint8_t m_Lookup[256] = {};
    std::int16_t m_HasLookup = 0;
};
