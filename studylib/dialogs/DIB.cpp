/*
 * Keeps a BMP in memory without its 14-byte file header and reads its fields from the raw bytes at
 * each call. Load strips that header and passes the rest to SetBits, which takes a 12-byte core
 * header or an info header of 40 bytes or more. The header's size then tells the other methods
 * which field offsets to use and where the colour table starts. Le16 and Le32 read little-endian
 * values and give 0 when the field runs past the end.
 */
#include "DIB.h"

#include <QImage>
#include <QPainter>

#include "WholeFile.h"

static std::uint32_t Le32(const std::vector<std::uint8_t> &b, size_t at)
{
    return at + 4 <= b.size() ? std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) |
                                    (std::uint32_t(b[at + 2]) << 16) | (std::uint32_t(b[at + 3]) << 24)
                              : 0;
}

static std::uint16_t Le16(const std::vector<std::uint8_t> &b, size_t at)
{
    return at + 2 <= b.size() ? std::uint16_t(b[at] | (b[at + 1] << 8)) : 0;
}

bool CDIB::Load(const std::string &path)
{
    std::string bytes;
    if (!fileio::ReadWholeFile(path, &bytes))
        return false;
    const std::vector<std::uint8_t> file(bytes.begin(), bytes.end());
    if (file.size() < 14 + 12 || file[0] != 'B' || file[1] != 'M')
        return false;
    return SetBits(std::vector<std::uint8_t>(file.begin() + 14, file.end()));
}

bool CDIB::SetBits(const std::vector<std::uint8_t> &dib)
{
    std::uint32_t size = Le32(dib, 0);
    // A refused bitmap also drops the one held before, whereas Load keeps it when the file is
    // unreadable or lacks the BM mark.
    if (dib.size() < 12 || (size != 12 && (size < 40 || size > dib.size()))) {
        m_dib.clear();
        return false;
    }
    m_dib = dib;
    return true;
}

std::uint32_t CDIB::HeaderSize() const { return Le32(m_dib, 0); }

bool CDIB::IsInfoHeader() const { return HeaderSize() != 12; }

int CDIB::GetBitCount() const { return IsInfoHeader() ? Le16(m_dib, 14) : Le16(m_dib, 10); }

int CDIB::GetNumColors() const
{
    if (!IsValid())
        return 0;
    int bits = GetBitCount();
    int colours = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
    if (IsInfoHeader()) {
        std::uint32_t used = Le32(m_dib, 32);
        if (used != 0)
            colours = used > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(used);
    }
    // A palette cannot have more entries than the pixel values can address: an 8-bit bitmap that
    // claims 1000 colours counts 256, one that claims 16 counts 16.
    if (bits == 1 || bits == 4 || bits == 8)
        colours = std::min(colours, 1 << bits);
    return colours;
}

bool CDIB::GetColorEntry(int index, std::uint8_t &blue, std::uint8_t &green, std::uint8_t &red) const
{
    if (index < 0 || index >= GetNumColors())
        return false;
    size_t entry = IsInfoHeader() ? 4 : 3;
    // Info header entries take four bytes, core entries three. With a 40-byte header, entry 2
    // starts at 40 + 2 * 4 = 48.
    size_t at = HeaderSize() + static_cast<size_t>(index) * entry;
    if (at + 3 > m_dib.size())
        return false;
    blue = m_dib[at];
    green = m_dib[at + 1];
    red = m_dib[at + 2];
    return true;
}

int CDIB::GetWidth() const { return IsInfoHeader() ? static_cast<int>(Le32(m_dib, 4)) : Le16(m_dib, 4); }

int CDIB::GetHeight() const { return IsInfoHeader() ? static_cast<int>(Le32(m_dib, 8)) : Le16(m_dib, 6); }

void CDIB::Draw(CDC *dc, int x, int y) const
{
    if (!dc || !dc->GetPainter() || !IsValid())
        return;
    // Qt reads the bitmap with a file header in front.
    std::vector<std::uint8_t> file(14, 0);
    file[0] = 'B';
    file[1] = 'M';
    std::uint32_t total = static_cast<std::uint32_t>(file.size() + m_dib.size());
    for (int i = 0; i < 4; ++i)
        file[2 + i] = std::uint8_t(total >> (8 * i));
    // The colour count comes from the file: a table that runs past the
    // bitmap leaves no bits to draw.
    const std::uint64_t entry = IsInfoHeader() ? 4 : 3;
    // Summed in 64 bits because a huge colour count would wrap in 32. A 40-byte header with 256
    // colours gives 14 + 40 + 1024 = 1078.
    const std::uint64_t offset = 14 + std::uint64_t(HeaderSize()) + std::uint64_t(GetNumColors()) * entry;
    if (offset > file.size() + m_dib.size())
        return;
    for (int i = 0; i < 4; ++i)
        file[10 + i] = std::uint8_t(offset >> (8 * i));
    file.insert(file.end(), m_dib.begin(), m_dib.end());
    QImage image;
    if (image.loadFromData(file.data(), static_cast<int>(file.size()), "BMP"))
        dc->GetPainter()->drawImage(QPoint(x, y), image);
}
