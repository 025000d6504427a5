// The image of a PICT study: the packed pixel rows of a PICT version 2
// picture through its colour table, as 8-bit grey.
#pragma once

#include <cstdint>
#include <vector>

#include "Image.h"

class CImagePict : public CImage {
    DECLARE_DYNCREATE(CImagePict)
public:
    CImagePict() = default;
    ~CImagePict() override;
    void ICImagePict(int index, const char *path, int width, int height, int depth, bool bigEndian);
    void *GetImage(std::int16_t frame) override;

    struct Rect {
        int top = 0, left = 0, bottom = 0, right = 0;
    };
    struct PixMap {
        Rect bounds;
        int packType = 0, pixelSize = 1, rowBytes = 0, cmpCount = 1;
        bool isPixMap = false;
    };

    // Decodes the picture into buffer (width x height bytes): 0, or the
    // code of what was wrong.
    int m_Decode(std::uint8_t *buffer);

    // The grey value of a colour-table entry (16-bit samples).
    static std::uint8_t GreyOfColour(std::uint16_t r, std::uint16_t g, std::uint16_t b);

    std::vector<std::uint8_t> m_GreyTable;

private:
    std::uint8_t m_GetByte();
    std::int16_t m_GetWord() { return static_cast<std::int16_t>(m_GetUnsignedWord()); }
    std::uint16_t m_GetUnsignedWord();
    std::uint32_t m_GetLong();
    Rect m_GetRect();
    void m_Skip(std::size_t n);
    std::uint16_t m_GetOpcode();
    void m_GetPixMap(PixMap &map);
    // Reads a colour table into the grey table; false for more than 256 entries.
    bool m_DoColorMap();
    // One unit of packed data to one byte per pixel (sizes below 8 expanded).
    void m_ExpandBuf(const std::uint8_t *in, int count, int pixelSize, std::vector<std::uint8_t> &out);
    // The unpacked rows of a copybits operation (empty with ok false on failure).
    std::vector<std::uint8_t> m_DoBitsRect(const Rect &bounds, int rowBytes, int pixelSize, bool packed, bool &ok);
    // Steps over the data of an opcode the picture needs no pixels of.
    int SkipOpcodeData(int opcode);
    void SkipPixPat();
    void SkipRegion();
    int DoCopyBits(std::uint8_t *buffer, int opcode);
    // Direct-colour pixel rows (16 or 32 bits) drawn as grey; 0 or a code.
    int DoDirectBits(std::uint8_t *buffer, const PixMap &map, const Rect &destination);
    // One direct-colour row as stored: unpacked, or PackBits in units of
    // unit bytes, into outBytes bytes; false when the packed length is impossible.
    bool ReadDirectRow(const PixMap &map, int unit, std::size_t outBytes, std::vector<std::uint8_t> &row);
    Rect m_Frame;

    std::vector<std::uint8_t> m_Bytes;
    std::size_t m_Pos = 0;
};
