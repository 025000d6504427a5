/*
 * Chooses where each JPEG 2000 frame is decoded by walking its codestream's marker segments
 * without touching the coded data. Decode and DecodeMany both ask MayHoldHtBlocks first: true
 * sends the frame to m_inProgram, false to m_here. Doubt of any kind answers true, so a frame is
 * decoded here only after a walk that ended properly.
 */
#include "HtBlocks.h"

#include <vector>

namespace {

constexpr unsigned kSoc = 0xFF4F, kCap = 0xFF50, kSiz = 0xFF51, kCod = 0xFF52, kCoc = 0xFF53, kSot = 0xFF90,
                   kSod = 0xFF93, kEoc = 0xFFD9;
constexpr std::uint8_t kHtBlockStyle = 0x40;

}  // namespace

bool MayHoldHtBlocks(const std::uint8_t *d, std::size_t n)
{
    auto u16 = [d](std::size_t at) { return static_cast<unsigned>(d[at] << 8 | d[at + 1]); };
    auto u32 = [d](std::size_t at) {
        return static_cast<std::size_t>(d[at]) << 24 | static_cast<std::size_t>(d[at + 1]) << 16 |
               static_cast<std::size_t>(d[at + 2]) << 8 | d[at + 3];
    };
    if (!d || n < 4 || u16(0) != kSoc)
        return true;
    std::size_t at = 2, components = 0, tilePartEnd = 0;
    bool inTilePart = false;
    while (at + 2 <= n) {
        const unsigned marker = u16(at);
        if (marker == kEoc)
            return false;
        if (marker == kSod) {
            if (!inTilePart)
                return true;
            if (tilePartEnd == 0)  // the last tile-part, to the end: no header follows
                return false;
            // Skips the coded data to the next tile-part. The target lies at least 14 bytes past
            // its SOT, and another jump needs a further SOT, so the walk cannot circle.
            at = tilePartEnd;
            inTilePart = false;
            continue;
        }
        // Markers from here on are read as having a length, which counts its own two bytes but not
        // the marker's.
        if (at + 4 > n || (marker & 0xFF00) != 0xFF00)
            return true;
        const std::size_t length = u16(at + 2);
        if (length < 2 || at + 2 + length > n)
            return true;
        const std::uint8_t *segment = d + at + 4;
        const std::size_t size = length - 2;
        switch (marker) {
        case kCap:
            return true;
        case kSiz:
            if (size < 36)
                return true;
            // The component count follows 34 bytes of sizes and offsets; COC needs it below.
            components = u16(at + 4 + 34);
            break;
        case kCod:
            // The block style is the ninth byte, after the coding style, four bytes for all
            // components, the levels and the block width and height.
            if (size < 9 || (segment[8] & kHtBlockStyle))
                return true;
            break;
        case kCoc: {
            // A COC names its component in one byte below 257 components, else in two, which
            // shifts the style byte from offset 5 to 6. Before a SIZ the width is unknown.
            const std::size_t index = components == 0 ? 0 : components < 257 ? 1 : 2;
            if (index == 0 || size < index + 5 || (segment[index + 4] & kHtBlockStyle))
                return true;
            break;
        }
        case kSot: {
            if (size < 8)
                return true;
            const std::size_t tilePart = u32(at + 6);
            // The length counts from the SOT marker, so 14 is the least: 12 bytes of SOT and 2 of
            // SOD. Comparing with n - at avoids overflow.
            if (tilePart != 0 && (tilePart < 14 || tilePart > n - at))
                return true;
            tilePartEnd = tilePart == 0 ? 0 : at + tilePart;
            inTilePart = true;
            break;
        }
        default:
            break;
        }
        at += 2 + length;
    }
    // The data ran out before an EOC or an open-ended last tile-part.
    return true;
}

std::string Jpeg2000FrameDecoder::Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                                         std::uint8_t *out)
{
    if (MayHoldHtBlocks(coded, length))
        return m_inProgram.Decode(coded, length, layout, out);
    return m_here.Decode(coded, length, layout, out);
}

void Jpeg2000FrameDecoder::DecodeMany(const CodedFrame *frames, std::size_t count, const FrameLayout &layout,
                                      std::uint8_t *const *outs, std::string *reasons)
{
    std::vector<CodedFrame> ht;
    std::vector<std::uint8_t *> htOuts;
    // Original index of each frame set aside: if only frame 1 of three is, htAt[0] is 1 and
    // htReasons[0] goes back to reasons[1].
    std::vector<std::size_t> htAt;
    for (std::size_t i = 0; i < count; ++i)
        if (MayHoldHtBlocks(frames[i].coded, frames[i].length)) {
            ht.push_back(frames[i]);
            htOuts.push_back(outs[i]);
            htAt.push_back(i);
        } else {
            reasons[i] = m_here.Decode(frames[i].coded, frames[i].length, layout, outs[i]);
        }
    if (ht.empty())
        return;
    std::vector<std::string> htReasons(ht.size());
    m_inProgram.DecodeMany(ht.data(), ht.size(), layout, htOuts.data(), htReasons.data());
    for (std::size_t k = 0; k < ht.size(); ++k)
        reasons[htAt[k]] = std::move(htReasons[k]);
}
