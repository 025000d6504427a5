/*
 * Decodes the first picture of a GIF held in memory to 8-bit grey. ReadToImage walks the header,
 * colour tables and extensions and leaves the source at the first data sub-block; DecodeIndices
 * then unpacks the LZW codes from there into colour indices in stored order. DecodeGifGrey finally
 * puts interlaced rows in place and maps indices through the grey table. Both steps share one
 * Source, whose position carries on from one to the next, so the header must be read before the
 * pixels.
 */
#include "GifDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Byte source over the file; any read past the end marks it short.
struct Source {
    const std::uint8_t *data;
    std::size_t size, pos = 0;
    bool shortRead = false;
    int Byte()
    {
        if (pos >= size) {
            shortRead = true;
            return 0;
        }
        return data[pos++];
    }
    bool Bytes(std::uint8_t *out, std::size_t n)
    {
        // pos never passes size, so the subtraction cannot wrap; comparing pos + n with size could
        // overflow instead.
        if (size - pos < n) {
            shortRead = true;
            pos = size;
            return false;
        }
        std::memcpy(out, data + pos, n);
        pos += n;
        return true;
    }
    // Skips data sub-blocks up to the empty one.
    void SkipSubBlocks()
    {
        for (;;) {
            int n = Byte();
            // Byte returns 0 at the end of the data too, so a missing terminator also ends the
            // loop, with shortRead set.
            if (n == 0 || shortRead)
                return;
            if (size - pos < static_cast<std::size_t>(n)) {
                shortRead = true;
                pos = size;
                return;
            }
            pos += static_cast<std::size_t>(n);
        }
    }
};

struct Descriptor {
    GifPicture picture;
    bool interlaced = false;
    int codeSize = 0;
    std::uint8_t grey[256] = {};
};

void ReadTable(Source &in, int entries, std::uint8_t *grey)
{
    for (int i = 0; i < entries; ++i) {
        std::uint8_t rgb[3];
        if (!in.Bytes(rgb, 3))
            return;
        // Entries are turned to grey at once, since the colours themselves are not needed later.
        if (i < 256)
            grey[i] = GifGrey(rgb[0], rgb[1], rgb[2]);
    }
}

// Header, screen, colour tables and blocks up to the first image's code size.
bool ReadToImage(Source &in, Descriptor &d)
{
    std::uint8_t head[6];
    if (!in.Bytes(head, 6) || std::memcmp(head, "GIF", 3) != 0)
        return false;
    std::uint8_t screen[7];
    if (!in.Bytes(screen, 7))
        return false;
    // The low three bits give the table size as a power of two: 0 means 2 entries, 7 means 256.
    if (screen[4] & 0x80)
        ReadTable(in, 2 << (screen[4] & 7), d.grey);
    for (;;) {
        int c = in.Byte();
        if (in.shortRead || c == ';')
            return false;  // premature end, or no image at all
        if (c == '!') {
            in.Byte();  // the extension's label
            in.SkipSubBlocks();
        } else if (c == ',') {
            break;
        }  // anything else is skipped
        if (in.shortRead)
            return false;
    }
    std::uint8_t desc[9];
    if (!in.Bytes(desc, 9))
        return false;
    d.picture.width = desc[4] | desc[5] << 8;
    d.picture.height = desc[6] | desc[7] << 8;
    d.interlaced = (desc[8] & 0x40) != 0;
    // A local table overwrites the global one from entry 0; if it is shorter, the later entries
    // keep their global greys.
    if (desc[8] & 0x80)
        ReadTable(in, 2 << (desc[8] & 7), d.grey);
    d.codeSize = in.Byte();
    // Codes start one bit wider than codeSize, so the limit of 11 keeps the first width within the
    // 12 bits that the 4096-entry tables allow.
    if (in.shortRead || d.codeSize < 2 || d.codeSize > 11)
        return false;
    // A picture larger than any image the library holds is refused.
    return d.picture.width > 0 && d.picture.height > 0
           && static_cast<long long>(d.picture.width) * d.picture.height <= (1LL << 26);
}

// LZW codes packed least significant bit first into data sub-blocks.
class CodeReader {
public:
    explicit CodeReader(Source &in) : in_(in) {}
    // -1 when the sub-blocks ended.
    int Next(int bits)
    {
        // Codes may straddle bytes and sub-blocks, so whole bytes are added above the bits still
        // waiting. At most 11 bits wait when a byte is added for a 12-bit code, so the 32-bit
        // accumulator has ample room.
        while (count_ < bits) {
            if (blockLeft_ == 0) {
                if (ended_)
                    return -1;
                blockLeft_ = in_.Byte();
                if (blockLeft_ == 0 || in_.shortRead) {
                    ended_ = true;
                    return -1;
                }
            }
            int b = in_.Byte();
            if (in_.shortRead) {
                ended_ = true;
                return -1;
            }
            --blockLeft_;
            acc_ |= static_cast<std::uint32_t>(b) << count_;
            count_ += 8;
        }
        int code = static_cast<int>(acc_ & ((1u << bits) - 1));
        acc_ >>= bits;
        count_ -= bits;
        return code;
    }
    void SkipRest()
    {
        if (!ended_) {
            // Leaves the partly read sub-block first, because SkipSubBlocks expects to stand on a
            // length byte.
            in_.pos += std::min<std::size_t>(static_cast<std::size_t>(blockLeft_), in_.size - in_.pos);
            in_.SkipSubBlocks();
        }
    }

private:
    Source &in_;
    std::uint32_t acc_ = 0;
    int count_ = 0;
    int blockLeft_ = 0;
    bool ended_ = false;
};

// Decodes indices into stored order; missing pixels stay 0.
std::size_t DecodeIndices(Source &in, int codeSize, std::vector<std::uint8_t> &indices, std::size_t total)
{
    // The two codes after the roots are reserved, so new strings start at clear + 2. With codeSize
    // 2 the roots are 0 to 3, clear is 4, end is 5 and the first new entry is 6.
    const int clear = 1 << codeSize, end = clear + 1;
    std::vector<std::uint16_t> prefix(4096);
    std::vector<std::uint8_t> suffix(4096), stack(4097);
    for (int i = 0; i < clear; ++i)
        suffix[i] = static_cast<std::uint8_t>(i);
    CodeReader codes(in);
    int bits = codeSize + 1, next = clear + 2, previous = -1;
    std::uint8_t first = 0;
    std::size_t out = 0;
    while (out < total) {
        int code = codes.Next(bits);
        if (code < 0 || code == end)
            break;
        if (code == clear) {
            bits = codeSize + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        // No string precedes this code, so it is written out without adding a table entry.
        if (previous < 0) {
            // First code after a clear: a root entry.
            if (code >= clear)
                code = 0;
            first = suffix[code];
            indices[out++] = first;
            previous = code;
            continue;
        }
        if (code > next)
            code = 0;  // corrupt data reads as 0
        int sp = 0, c = code;
        // The code names the entry that is only about to be added: the previous string followed by
        // its own first pixel. That pixel is stacked first because the stack is emptied from the
        // top, so it comes out last.
        if (code == next) {
            stack[sp++] = first;
            c = previous;
        }
        // Follows the string from its last pixel back to its root. A prefix is always lower than
        // the entry that holds it, so the walk ends.
        while (c >= clear && sp < 4096) {
            stack[sp++] = suffix[c];
            c = prefix[c];
        }
        first = suffix[c];
        stack[sp++] = first;
        // A full table stops growing and the width stays at 12 bits until a clear code arrives.
        if (next < 4096) {
            prefix[next] = static_cast<std::uint16_t>(previous);
            suffix[next] = first;
            ++next;
            // The width grows as soon as next no longer fits. With codeSize 2, reading starts at 3
            // bits; the second and third codes after a clear add entries 6 and 7, next becomes 8
            // and the fourth code is read with 4 bits.
            if (next >= (1 << bits) && bits < 12)
                ++bits;
        }
        previous = code;
        while (sp > 0 && out < total)
            indices[out++] = stack[--sp];
    }
    codes.SkipRest();
    return out;
}

}  // namespace

std::uint8_t GifGrey(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // 0.57735 is about 1 / sqrt(3). White gives a length of 441.67, hence 255.5 after rounding is
    // added, which is capped to 255; pure red gives 147.
    const double v = std::sqrt(double(r) * r + double(g) * g + double(b) * b) * 0.57735 + 0.5;
    return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

bool ReadGifHeader(const std::uint8_t *data, std::size_t size, GifPicture &picture)
{
    Source in{data, size};
    Descriptor d;
    if (!ReadToImage(in, d))
        return false;
    picture = d.picture;
    return true;
}

bool DecodeGifGrey(const std::uint8_t *data, std::size_t size, std::vector<std::uint8_t> &out, GifPicture &picture)
{
    Source in{data, size};
    Descriptor d;
    if (!ReadToImage(in, d))
        return false;
    picture = d.picture;
    const std::size_t w = static_cast<std::size_t>(d.picture.width), h = static_cast<std::size_t>(d.picture.height);
    std::vector<std::uint8_t> indices(w * h, 0);
    const std::size_t decoded = DecodeIndices(in, d.codeSize, indices, w * h);
    // Pixels beyond the decoded data are 0, not the grey of index 0.
    out.assign(w * h, 0);
    for (std::size_t r = 0; r < h; ++r) {
        std::size_t stored = r;
        if (d.interlaced) {
            // The passes are stored one after another, and p2, p3 and p4 are the stored rows where
            // the second, third and fourth begin. For h = 10 they are 2, 3 and 5: rows 0 and 8
            // come from 0 and 1, row 4 from 2, rows 2 and 6 from 3 and 4, and the odd rows from 5
            // to 9.
            const std::size_t p2 = (h + 7) / 8, p3 = p2 + (h + 3) / 8, p4 = p3 + (h + 1) / 4;
            if (r % 8 == 0)
                stored = r / 8;
            else if (r % 8 == 4)
                stored = r / 8 + p2;
            else if (r % 4 == 2)
                stored = r / 4 + p3;
            else
                stored = r / 2 + p4;
        }
        for (std::size_t c = 0; c < w; ++c)
            if (stored * w + c < decoded)
                out[r * w + c] = d.grey[indices[stored * w + c]];
    }
    return true;
}
