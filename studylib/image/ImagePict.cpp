/*
 * Turns a PICT version 2 picture into an 8-bit grey image. GetImage loads the whole file into
 * m_Bytes, and m_Decode walks its opcodes with m_Pos as the shared read position. Pixel opcodes go
 * to DoCopyBits, which draws indexed rows through m_GreyTable or passes direct colour to
 * DoDirectBits; the data of other opcodes is stepped over. Since opcodes follow one another
 * without an index, each handler must consume exactly its own data, or the next opcode is read
 * from the wrong place.
 */
#include "ImagePict.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "BrondiException.h"
#include "ImageBuffers.h"
#include "ReadWholeFile.h"

IMPLEMENT_DYNCREATE(CImagePict, CImage)

CImagePict::~CImagePict() { CheckFileClosed("CImagePict::~CImagePict"); }

void CImagePict::ICImagePict(int index, const char *path, int width, int height, int depth, bool bigEndian)
{
    InitGeometry(index, path, nullptr, width, height, depth, 1, 1, bigEndian, 0);
    m_PixelCount = SizeFits(width, height, depth, 1) ? width * height : 0;
}

// The grey is the length of the (r, g, b) vector, scaled to a byte and truncated. Pure red, 65535
// with no green or blue, gives 147.2 and so 147; full white gives just under 255 and so 254.
std::uint8_t CImagePict::GreyOfColour(std::uint16_t r, std::uint16_t g, std::uint16_t b)
{
    const double v = std::sqrt(double(r) * r + double(g) * g + double(b) * b) * 0.0022464901894451964;
    return static_cast<std::uint8_t>(std::min(v, 255.0));
}

void *CImagePict::GetImage(std::int16_t)
{
    // The decoded picture is kept, so later calls return the same buffer whatever frame they ask
    // for.
    if (m_CurBuf)
        return m_CurBuf;
    const char *context = "CImagePict::GetImage";
    // m_Decode writes one byte per pixel, so only a depth of 8 matches the buffer allocated below.
    if (m_Width <= 0 || m_Height <= 0 || m_Depth != 8 || !SizeFits(m_Width, m_Height, 8, 1))
        ThrowBrondiException("CImage::GetImage", __LINE__, "Invalid image dimensions",
                             "Reading Image or Allocating buffers");
    m_PixelCount = m_Width * m_Height;
    m_FrameSize = m_PixelCount;
    std::uint8_t *buffer = AllocPixels(static_cast<size_t>(m_FrameSize));
    m_File = std::fopen(m_Path ? m_Path : "", "rb");
    if (!m_File) {
        std::free(buffer);
        ThrowWindowsError(context, __LINE__, errno, "Opening image file");
    }
    const bool read = ReadWholeStream(m_File, m_Bytes);
    // Saved before fclose, which may change errno.
    const int error = errno;
    std::fclose(m_File);
    m_File = nullptr;
    if (!read) {
        std::free(buffer);
        ThrowWindowsError(context, __LINE__, error, "Read error");
    }
    int result = 0;
    try {
        result = m_Decode(buffer);
    } catch (...) {
        // The readers throw at the end of the data, so the buffer and the file's bytes are
        // released here before the exception goes on.
        std::free(buffer);
        m_Bytes.clear();
        throw;
    }
    m_Bytes.clear();
    FreePackBuf();
    if (result != 0) {
        std::free(buffer);
        ThrowBrondiException(context, __LINE__, "Decoding PICT error", "");
    }
    // Published only after a complete decode; a failed call leaves m_CurBuf null and the next call
    // starts again.
    m_CurBuf = buffer;
    m_CurDepth = 8;
    ResetPixelAccess();
    return m_CurBuf;
}

std::uint8_t CImagePict::m_GetByte()
{
    if (m_Pos >= m_Bytes.size())
        ThrowBrondiException("CImagePict::m_GetByte", __LINE__, "Unexpected end of file", "Read error");
    return m_Bytes[m_Pos++];
}

std::uint16_t CImagePict::m_GetUnsignedWord()
{
    // The high byte is read in its own statement because the operands of | have no fixed
    // evaluation order, and both reads move m_Pos. Bytes 0x12, 0x34 give 0x1234.
    const int high = m_GetByte();
    return static_cast<std::uint16_t>(high << 8 | m_GetByte());
}

std::uint32_t CImagePict::m_GetLong()
{
    // Two words, high one first, kept in separate statements for the same reason as in
    // m_GetUnsignedWord.
    const std::uint32_t high = m_GetUnsignedWord();
    return high << 16 | m_GetUnsignedWord();
}

CImagePict::Rect CImagePict::m_GetRect()
{
    Rect r;
    r.top = m_GetWord();
    r.left = m_GetWord();
    r.bottom = m_GetWord();
    r.right = m_GetWord();
    return r;
}

// Skipping stops at the end of the data instead of throwing; the next read or the check in
// m_Decode's loop reports it. Comparing with the bytes left, rather than adding first, keeps a
// huge n from overflowing. It relies on m_Pos never passing the size.
void CImagePict::m_Skip(std::size_t n) { m_Pos = n > m_Bytes.size() - m_Pos ? m_Bytes.size() : m_Pos + n; }

std::uint16_t CImagePict::m_GetOpcode()
{
    // Opcodes start on even offsets, so data of odd length is followed by a pad byte: after data
    // ending at 1027 the opcode is read at 1028.
    if (m_Pos % 2)
        m_Skip(1);
    return m_GetUnsignedWord();
}

void CImagePict::m_GetPixMap(PixMap &map)
{
    map.bounds = m_GetRect();
    // A plain bitmap stores only its bounds here, with one bit per pixel. The caller must set
    // isPixMap beforehand, from the row bytes it has already read.
    if (!map.isPixMap) {
        map.pixelSize = 1;
        return;
    }
    m_GetWord();  // version
    map.packType = m_GetWord();
    m_GetLong();  // packing size
    m_GetLong();  // resolutions
    m_GetLong();
    m_GetWord();  // pixel type
    map.pixelSize = m_GetWord();
    map.cmpCount = m_GetWord();
    m_GetWord();  // component size
    m_GetLong();  // plane bytes, table handle, reserved
    m_GetLong();
    m_GetLong();
}

bool CImagePict::m_DoColorMap()
{
    m_GetLong();  // seed
    m_GetWord();  // flags
    const int size = m_GetWord();
    // A table of more than 256 entries cannot be indexed by the pixel bytes.
    if (size < 0 || size > 255)
        return false;
    // The stored size is the entry count less one, so 255 means 256 entries.
    m_GreyTable.assign(static_cast<size_t>(size) + 1, 0);
    for (int i = 0; i <= size; ++i) {
        // The entry's own value is ignored: its place in the table is its index.
        m_GetWord();  // value
        const std::uint16_t r = m_GetUnsignedWord(), g = m_GetUnsignedWord(), b = m_GetUnsignedWord();
        m_GreyTable[static_cast<size_t>(i)] = GreyOfColour(r, g, b);
    }
    return true;
}

void CImagePict::m_ExpandBuf(const std::uint8_t *in, int count, int pixelSize, std::vector<std::uint8_t> &out)
{
    switch (pixelSize) {
    case 1:
    case 2:
    case 4: {
        // The leftmost pixel sits in the highest bits. At 2 bits per pixel, 0xB4 (10 11 01 00)
        // becomes 2, 3, 1, 0.
        const int perByte = 8 / pixelSize, mask = (1 << pixelSize) - 1;
        for (int i = 0; i < count; ++i)
            for (int k = perByte - 1; k >= 0; --k)
                out.push_back(static_cast<std::uint8_t>((in[i] >> (k * pixelSize)) & mask));
        break;
    }
    // Whole bytes are copied as they are, so a 16-bit pixel takes two entries of out.
    case 8:
    case 16:
    case 32:
        out.insert(out.end(), in, in + count);
        break;
    default:
        ThrowBrondiException("CImagePict::m_ExpandBuf", __LINE__, "Invalid bits per pixel", "");
    }
}

std::vector<std::uint8_t> CImagePict::m_DoBitsRect(const Rect &bounds, int rowBytes, int pixelSize, bool packed,
                                                   bool &ok)
{
    ok = true;
    // The top bit is the pixmap flag, not part of the length.
    rowBytes &= 0x7FFF;
    const int width = bounds.right - bounds.left;
    int w = width, unit = 1;
    if (pixelSize == 16) {
        w = 2 * width;
        unit = 2;
    } else if (pixelSize == 32) {
        w = 3 * width;
    }
    if (rowBytes == 0)
        rowBytes = std::max(w, 0);
    const int rows = std::max(bounds.bottom - bounds.top, 0);
    // Each row's pixels, one byte each after expansion.
    const int perByte = pixelSize < 8 && pixelSize > 0 ? 8 / pixelSize : 1;
    // This covers the stored row, padding included: 10 bytes at 1 bit per pixel give 80 entries
    // even if the bounds are only 75 wide.
    const size_t rowOut = static_cast<size_t>(rowBytes) * perByte;
    // Zero-filled, so a packed row that ends early leaves index 0 in its remaining pixels.
    std::vector<std::uint8_t> result(static_cast<size_t>(rows) * rowOut, 0);
    std::vector<std::uint8_t> row;
    for (int r = 0; r < rows; ++r) {
        row.clear();
        if (!packed || rowBytes < 8) {
            // Narrow rows are stored unpacked.
            if (static_cast<size_t>(rowBytes) > m_Bytes.size() - m_Pos)
                ThrowBrondiException("CImagePict::m_GetBuf", __LINE__, "Unexpected end of file", "Read error");
            m_ExpandBuf(m_Bytes.data() + m_Pos, rowBytes, pixelSize, row);
            m_Pos += static_cast<size_t>(rowBytes);
        } else {
            // Each packed row begins with its packed length, a word when rows exceed 250 bytes and
            // otherwise a byte.
            const int length = rowBytes > 250 || pixelSize > 8 ? m_GetUnsignedWord() : m_GetByte();
            // Packing can make a row a little longer than its raw size, so some excess is allowed;
            // a larger one means the position or data is wrong.
            if (length > rowBytes + 100) {
                ok = false;
                return {};
            }
            if (static_cast<size_t>(length) > m_Bytes.size() - m_Pos)
                ThrowBrondiException("CImagePict::m_GetBuf", __LINE__, "Unexpected end of file", "Read error");
            const std::uint8_t *p = m_Bytes.data() + m_Pos, *end = p + length;
            m_Pos += static_cast<size_t>(length);
            while (p < end && row.size() < rowOut) {
                const int f = *p++;
                // A flag of 128 or more repeats the next unit 257 - f times, so 254 gives three
                // copies. A smaller flag is followed by f + 1 literal units, so 2 means three.
                if (f >= 128) {
                    if (end - p < unit)
                        break;
                    for (int k = 0; k < 257 - f; ++k)
                        m_ExpandBuf(p, unit, pixelSize, row);
                    p += unit;
                } else {
                    const int n = std::min<long>((f + 1) * unit, end - p);
                    m_ExpandBuf(p, n, pixelSize, row);
                    p += n;
                }
            }
        }
        // The last run may overshoot the row, so the copy is cut to rowOut to keep it out of the
        // next row.
        std::copy_n(row.begin(), std::min(row.size(), rowOut), result.begin() + static_cast<long>(r * rowOut));
    }
    return result;
}

void CImagePict::SkipRegion()
{
    const int size = m_GetUnsignedWord();
    // The size word counts its own two bytes: a size of 10 leaves 8 to skip.
    m_Skip(size > 2 ? static_cast<size_t>(size - 2) : 0);
}

void CImagePict::SkipPixPat()
{
    const int type = m_GetWord();
    m_Skip(8);
    if (type == 2) {
        m_Skip(6);
    } else if (type == 1) {
        PixMap map;
        const int rowBytes = m_GetUnsignedWord();
        map.isPixMap = true;
        m_GetPixMap(map);
        // m_DoColorMap overwrites m_GreyTable, so the table in use is put back after the pattern's
        // own has been read.
        std::vector<std::uint8_t> keep = m_GreyTable;
        m_DoColorMap();
        m_GreyTable = keep;
        bool ok = true;
        // The rows are unpacked only to move m_Pos past them, as their packed lengths are known
        // only by reading them.
        m_DoBitsRect(map.bounds, rowBytes, map.pixelSize, true, ok);
    }
}

int CImagePict::DoCopyBits(std::uint8_t *buffer, int opcode)
{
    const bool direct = opcode == 0x9A || opcode == 0x9B;
    if (direct)
        m_GetLong();  // base address
    PixMap map;
    map.rowBytes = m_GetUnsignedWord();
    // For indexed opcodes the top bit of the row bytes tells a pixmap with a colour table from a
    // one-bit bitmap.
    map.isPixMap = direct || (map.rowBytes & 0x8000) != 0;
    m_GetPixMap(map);
    if (!direct) {
        if (map.isPixMap) {
            if (!m_DoColorMap())
                return 8;
        } else {
            m_GreyTable = {255, 0};  // a bitmap: white and black
        }
    }
    m_GetRect();  // source
    const Rect destination = m_GetRect();
    m_GetWord();  // mode
    // Odd opcodes carry a mask region before the pixels. It is stepped over and not applied, so
    // masked pixels are drawn too.
    if (opcode & 1)
        SkipRegion();
    bool ok = true;
    const bool packed = opcode >= 0x98;
    if (direct)
        return DoDirectBits(buffer, map, destination);
    const std::vector<std::uint8_t> rows = m_DoBitsRect(map.bounds, map.rowBytes, map.pixelSize, packed, ok);
    if (!ok)
        return 9;
    const int perByte = map.pixelSize < 8 && map.pixelSize > 0 ? 8 / map.pixelSize : 1;
    const size_t rowOut = static_cast<size_t>(map.rowBytes & 0x7FFF) * perByte;
    const int count = std::max(map.bounds.bottom - map.bounds.top, 0);
    const int columns = destination.right - destination.left;
    for (int k = 0; k < count && k < destination.bottom - destination.top; ++k) {
        // Rows are placed relative to the picture's frame: with destination top 100 and frame top
        // 90, row 5 lands on image row 15.
        const int y = destination.top - m_Frame.top + k;
        if (y < 0 || y >= m_Height)
            continue;  // rows outside the image are dropped
        for (int x = 0; x < columns && x < m_Width && static_cast<size_t>(x) < rowOut; ++x) {
            const std::uint8_t index = rows[static_cast<size_t>(k) * rowOut + static_cast<size_t>(x)];
            // An index beyond the colour table is drawn as 0.
            buffer[static_cast<size_t>(y) * m_Width + x] = index < m_GreyTable.size() ? m_GreyTable[index] : 0;
        }
    }
    return 0;
}

bool CImagePict::ReadDirectRow(const PixMap &map, int unit, std::size_t outBytes, std::vector<std::uint8_t> &row)
{
    const int rowBytes = map.rowBytes & 0x7FFF;
    row.assign(outBytes, 0);
    // Checks the remaining length before handing out a pointer, so the copies below stay inside
    // m_Bytes.
    auto take = [this](std::size_t n) {
        if (n > m_Bytes.size() - m_Pos)
            ThrowBrondiException("CImagePict::m_GetBuf", __LINE__, "Unexpected end of file", "Read error");
        const std::uint8_t *p = m_Bytes.data() + m_Pos;
        m_Pos += n;
        return p;
    };
    if (map.packType == 1 || map.packType == 2 || rowBytes < 8) {
        // Pack type 2 stores three bytes per pixel without the pad byte, so its rows are sized by
        // outBytes and not by rowBytes: 300 bytes rather than 400 for 100 pixels.
        const std::size_t n = map.packType == 2 ? outBytes : static_cast<std::size_t>(rowBytes);
        const std::uint8_t *p = take(n);
        std::copy_n(p, std::min(n, outBytes), row.begin());
        return true;
    }
    const int length = rowBytes > 250 ? m_GetUnsignedWord() : m_GetByte();
    if (length > rowBytes + 100)
        return false;
    const std::uint8_t *p = take(static_cast<std::size_t>(length)), *end = p + length;
    std::size_t out = 0;
    while (p < end && out < outBytes) {
        const int f = *p++;
        // The same run coding as in m_DoBitsRect, but stopping at outBytes. With a unit of 2, a
        // flag of 253 repeats one 16-bit pixel four times, making 8 bytes.
        if (f >= 128) {
            if (end - p < unit)
                break;
            for (int k = 0; k < 257 - f && out < outBytes; ++k)
                for (int b = 0; b < unit && out < outBytes; ++b)
                    row[out++] = p[b];
            p += unit;
        } else {
            const long n = std::min<long>(static_cast<long>(f + 1) * unit, end - p);
            for (long b = 0; b < n && out < outBytes; ++b)
                row[out++] = p[b];
            p += n;
        }
    }
    return true;
}

int CImagePict::DoDirectBits(std::uint8_t *buffer, const PixMap &map, const Rect &destination)
{
    if (map.pixelSize != 16 && map.pixelSize != 32)
        return 9;
    const int width = std::max(map.bounds.right - map.bounds.left, 0);
    const int rows = std::max(map.bounds.bottom - map.bounds.top, 0);
    const int rowBytes = map.rowBytes & 0x7FFF;
    // Component-planar rows (alpha first when there are four components),
    // interleaved RGB triples, or pixels stored whole (16-bit words, xRGB).
    const bool planar = map.pixelSize == 32 && (map.packType == 0 || map.packType == 4) && rowBytes >= 8;
    const int planes = map.cmpCount == 4 ? 4 : 3;
    std::size_t outBytes = static_cast<std::size_t>(rowBytes);
    // Each plane is a full row of one component. For width 100 and four components the row is 400
    // bytes, with red at 100, green at 200 and blue at 300.
    if (planar)
        outBytes = static_cast<std::size_t>(width) * planes;
    else if (map.packType == 2)
        outBytes = static_cast<std::size_t>(width) * 3;
    const int unit = map.pixelSize == 16 ? 2 : 1;
    const int columns = destination.right - destination.left;
    std::vector<std::uint8_t> row;
    for (int k = 0; k < rows; ++k) {
        // Read even when the row will be dropped, since m_Pos must reach the next row.
        if (!ReadDirectRow(map, unit, outBytes, row))
            return 9;
        const int y = destination.top - m_Frame.top + k;
        if (k >= destination.bottom - destination.top || y < 0 || y >= m_Height)
            continue;  // rows outside the image are dropped
        for (int x = 0; x < columns && x < width && x < m_Width; ++x) {
            std::uint16_t r = 0, g = 0, b = 0;
            if (map.pixelSize == 16) {
                if (static_cast<std::size_t>(2 * x + 1) >= row.size())
                    break;
                const int w = row[2 * static_cast<std::size_t>(x)] << 8 | row[2 * static_cast<std::size_t>(x) + 1];
                // Five bits widened to sixteen by repeating them.
                auto widen = [](int c) { return static_cast<std::uint16_t>(c << 11 | c << 6 | c << 1 | c >> 4); };
                r = widen((w >> 10) & 31);
                g = widen((w >> 5) & 31);
                b = widen(w & 31);
            } else {
                std::size_t ri, gi, bi;
                if (planar) {
                    const std::size_t first = static_cast<std::size_t>(planes - 3) * width;
                    ri = first + x;
                    gi = ri + width;
                    bi = gi + width;
                } else if (map.packType == 2) {
                    ri = 3 * static_cast<std::size_t>(x);
                    gi = ri + 1;
                    bi = ri + 2;
                } else {
                    ri = 4 * static_cast<std::size_t>(x) + 1;
                    gi = ri + 1;
                    bi = ri + 2;
                }
                if (bi >= row.size())
                    break;
                // Multiplying by 257 stretches a byte over the 16-bit range GreyOfColour expects:
                // 255 becomes 65535.
                r = static_cast<std::uint16_t>(row[ri] * 257);
                g = static_cast<std::uint16_t>(row[gi] * 257);
                b = static_cast<std::uint16_t>(row[bi] * 257);
            }
            buffer[static_cast<std::size_t>(y) * m_Width + x] = GreyOfColour(r, g, b);
        }
    }
    return 0;
}

int CImagePict::SkipOpcodeData(int op)
{
    // Fixed data lengths of the version 2 opcodes below 0xA2 (-1: handled below).
    static const signed char kFixed[0x30] = {0,  -1, 8, 2, 1, 2, 4, 4, 2, 8, 8, 4, 4, 2, 4, 4,  // 0x00
                                             8,  2,  -1, -1, -1, 2, 2, 0, 0, 0, 6, 6, 0, 6, 0, 6,  // 0x10
                                             8,  4,  6, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // 0x20
    // The range test comes first, as the table ends at 0x2F.
    if (op < 0x30 && kFixed[op] >= 0) {
        m_Skip(static_cast<size_t>(kFixed[op]));
        return 0;
    }
    switch (op) {
    case 0x01: {
        // The size includes its own word, so less than 2 is impossible and ends the decode with
        // code 6.
        const int size = m_GetUnsignedWord();
        if (size < 2)
            return 6;
        m_Skip(static_cast<size_t>(size - 2));
        return 0;
    }
    case 0x12:
    case 0x13:
    case 0x14:
        SkipPixPat();
        return 0;
    case 0x28:
        m_Skip(4);
        // The length byte is followed by that many bytes of text; the cases below differ only in
        // the fixed bytes before it.
        m_Skip(m_GetByte());
        return 0;
    case 0x29:
    case 0x2A:
        m_Skip(1);
        m_Skip(m_GetByte());
        return 0;
    case 0x2B:
        m_Skip(2);
        m_Skip(m_GetByte());
        return 0;
    case 0xA0:
        m_Skip(2);
        return 0;
    case 0xA1:
        m_Skip(2);
        m_Skip(m_GetUnsignedWord());
        return 0;
    default:
        break;
    }
    if ((op >= 0x24 && op <= 0x2F) || (op >= 0x92 && op <= 0x97) || (op >= 0x9C && op <= 0x9F)) {
        m_Skip(m_GetUnsignedWord());
    } else if (op >= 0x30 && op < 0x70) {
        static const int kShape[4] = {8, 8, 8, 12};  // rect, round rect, oval, arc
        // Each shape has 16 opcodes, and bit 3 means the previous shape is reused. Thus 0x41 skips
        // 8 bytes, 0x38 none, and 0x68 only the arc's 4 bytes of angles.
        const int group = (op - 0x30) / 0x10, same = (op & 0x08) != 0;
        m_Skip(same ? (group == 3 ? 4 : 0) : static_cast<size_t>(kShape[group]));
    } else if (op >= 0x70 && op < 0x90) {
        if (!(op & 0x08))
            SkipRegion();  // polygons and regions carry their size
    }
    return 0;
}

int CImagePict::m_Decode(std::uint8_t *buffer)
{
    // The picture follows a 512-byte file header.
    m_Pos = 512;
    if (m_Pos > m_Bytes.size())
        ThrowBrondiException("CImagePict::m_GetByte", __LINE__, "Unexpected end of file", "Read error");
    m_GetWord();  // picture size
    m_Frame = m_GetRect();
    const int versionOp = m_GetUnsignedWord(), version = m_GetUnsignedWord();
    int result = 0;
    // A later mismatch overwrites an earlier code, so the last failing test is the one returned;
    // any code keeps the loop from starting.
    if (versionOp != 0x0011)
        result = 1;
    if (version != 0x02FF)
        result = 2;
    // The buffer was sized from m_Width and m_Height, so the picture's frame must agree with them.
    if (m_Frame.right - m_Frame.left != m_Width)
        result = 3;
    if (m_Frame.bottom - m_Frame.top != m_Height)
        result = 4;
    m_GreyTable.clear();
    while (result == 0) {
        const int op = m_GetOpcode();
        if (op == 0x00FF)
            break;
        if (op == 0x0C00) {
            m_Skip(24);
        } else if (op >= 0xA2 && op <= 0xAF) {
            m_Skip(m_GetUnsignedWord());
        } else if (op == 0xCF || op == 0xFE || op == 0x7FFF) {
            result = 7;
        } else if (op >= 0xB0 && op <= 0xCE) {
        } else if (op >= 0xD0 && op <= 0xFD) {
            m_Skip(m_GetLong());
        } else if (op >= 0x100 && op <= 0x7FFE) {
            // The data length comes from the opcode's high byte, doubled: 0x0200 is followed by 4
            // bytes.
            m_Skip(static_cast<size_t>((op >> 7) & 0xFF));
        } else if (op >= 0x8000) {
            m_Skip(m_GetLong());
        } else if (op >= 0x90 && op <= 0x9B && op != 0x92 && op != 0x93 && op != 0x94 && op != 0x95 && op != 0x96
                   && op != 0x97) {
            result = DoCopyBits(buffer, op);
        } else {
            result = SkipOpcodeData(op);
        }
        // Skips stop silently at the end of the data, so running out before the end opcode 0x00FF
        // is caught here.
        if (result == 0 && m_Pos >= m_Bytes.size())
            ThrowBrondiException("CImagePict::m_GetByte", __LINE__, "Unexpected end of file", "Read error");
    }
    return result;
}
