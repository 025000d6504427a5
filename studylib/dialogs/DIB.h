// The least device-independent bitmap: a BMP held in memory (core or info
// header), its colour table and drawing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DC.h"

// Exported: the host hands its logo to the library as one.
class __attribute__((visibility("default"))) CDIB {
public:
    // Reads a .bmp file; false when it is not a bitmap this class can hold.
    bool Load(const std::string &path);
    // The bitmap without its 14-byte file header (header, colour table, bits).
    bool SetBits(const std::vector<std::uint8_t> &dib);
    bool IsValid() const { return m_dib.size() >= 12; }

    bool IsInfoHeader() const;
    int GetBitCount() const;
    int GetNumColors() const;
    // Colour-table entry i as blue, green, red (the table's own order).
    bool GetColorEntry(int index, std::uint8_t &blue, std::uint8_t &green, std::uint8_t &red) const;
    int GetWidth() const;
    int GetHeight() const;
    // Draws the bitmap with its top-left corner at (x, y).
    void Draw(CDC *dc, int x, int y) const;

private:
    std::uint32_t HeaderSize() const;
    std::vector<std::uint8_t> m_dib;
};
