/*
 * Turns batch requests and their answers into byte messages and back, for both ends of the decoder
 * program's socket. Fields carry no tags, so the order of the Put calls is the format, and each
 * reader must take them in that same order. Parsing judges a message by itself; whether its
 * offsets lie inside the shared memory is checked apart, by BatchFitsRegion, because that needs
 * the region's size.
 */
#include "DecoderProtocol.h"

namespace decoder_protocol {
namespace {

constexpr std::uint32_t kBatchMagic = 0x31424446;    // "FDB1"
constexpr std::uint32_t kBatchAnswerMagic = 0x31434446;  // "FDC1"
// The largest layout accepted is 65535 x 65535 x 3 samples x 2 bytes, about 26 GB, which a 64-bit
// count holds easily.
constexpr int kMaxSide = 65535;

// Least significant byte first whatever the host's order: 0x31424446 goes out as 46 44 42 31.
void Put32(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<std::uint8_t> &out, std::uint64_t v)
{
    Put32(out, static_cast<std::uint32_t>(v));
    Put32(out, static_cast<std::uint32_t>(v >> 32));
}

// Reads fields in order; any read past the end makes the whole message bad.
class Reader {
public:
    Reader(const std::uint8_t *at, std::size_t length) : m_at(at), m_left(length) {}
    std::uint32_t U32()
    {
        std::uint32_t v = 0;
        // A short read yields 0 and does not move; m_bad stays set, so callers can read several
        // fields in a row and ask Whole() once.
        if (m_left < 4) {
            m_bad = true;
            return 0;
        }
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(m_at[i]) << (8 * i);
        m_at += 4, m_left -= 4;
        return v;
    }
    std::uint64_t U64()
    {
        // The low half needs its own statement: the operands of | have no fixed order of
        // evaluation, so two U32() calls in one expression could swap the halves.
        const std::uint64_t low = U32();
        return low | static_cast<std::uint64_t>(U32()) << 32;
    }
    const std::uint8_t *Bytes(std::size_t n)
    {
        if (m_left < n) {
            m_bad = true;
            return nullptr;
        }
        const std::uint8_t *start = m_at;
        m_at += n, m_left -= n;
        return start;
    }
    // Bytes left over are refused as well as missing ones.
    bool Whole() const { return !m_bad && m_left == 0; }

private:
    const std::uint8_t *m_at;
    std::size_t m_left;
    bool m_bad = false;
};

// Tested on the raw number, before ReadLayout casts it to the enum. A coding not listed here has
// its requests refused.
bool KnownCoding(std::uint32_t coding)
{
    return coding == kCodingJpegLs || coding == kCodingJpeg2000 || coding == kCodingHtj2k || coding == kCodingJpegXl;
}

void PutLayout(std::vector<std::uint8_t> &out, PixelCoding coding, const FrameLayout &l)
{
    Put32(out, static_cast<std::uint32_t>(coding));
    Put32(out, static_cast<std::uint32_t>(l.columns));
    Put32(out, static_cast<std::uint32_t>(l.rows));
    Put32(out, static_cast<std::uint32_t>(l.samples));
    Put32(out, static_cast<std::uint32_t>(l.bitsAllocated));
    Put32(out, (l.isSigned ? 1u : 0u) | (l.planar ? 2u : 0u));
}

// The coding and layout as PutLayout wrote them; false when not one the
// decoders take.
bool ReadLayout(Reader &in, PixelCoding &coding, FrameLayout &l)
{
    const std::uint32_t code = in.U32();
    const std::uint32_t columns = in.U32(), rows = in.U32(), samples = in.U32(), bits = in.U32();
    const std::uint32_t flags = in.U32();
    if ((flags & ~3u) != 0 || !KnownCoding(code))
        return false;
    // The limits are applied while the values are unsigned: a side of -1 arrives as 4294967295 and
    // is refused, and what passes fits an int.
    if (columns < 1 || columns > kMaxSide || rows < 1 || rows > kMaxSide || (samples != 1 && samples != 3)
        || (bits != 8 && bits != 16))
        return false;
    coding = static_cast<PixelCoding>(code);
    l.columns = static_cast<int>(columns);
    l.rows = static_cast<int>(rows);
    l.samples = static_cast<int>(samples);
    l.bitsAllocated = static_cast<int>(bits);
    l.isSigned = (flags & 1) != 0;
    l.planar = (flags & 2) != 0;
    return true;
}

void PutAnswer(std::vector<std::uint8_t> &out, const FrameAnswer &a)
{
    // Cut to the limit ReadAnswer enforces; one longer reason would otherwise make the whole
    // batch's answer unreadable.
    const std::size_t n = a.reason.size() < kMaxReasonBytes ? a.reason.size() : kMaxReasonBytes;
    Put32(out, a.decoded ? 1u : 0u);
    Put32(out, static_cast<std::uint32_t>(n));
    out.insert(out.end(), a.reason.begin(), a.reason.begin() + static_cast<std::ptrdiff_t>(n));
}

bool ReadAnswer(Reader &in, FrameAnswer &a)
{
    // A message that ends here reads as not decoded with an empty reason, a pair the last line
    // refuses.
    const std::uint32_t decoded = in.U32();
    const std::uint32_t n = in.U32();
    if (decoded > 1 || n > kMaxReasonBytes)
        return false;
    const std::uint8_t *reason = in.Bytes(n);
    if (!reason && n > 0)
        return false;
    a.decoded = decoded == 1;
    a.reason.assign(reinterpret_cast<const char *>(reason), n);
    // A decoded frame has no reason; a refused one always has one.
    return a.decoded == a.reason.empty();
}

}  // namespace

// The output sits at the region's start, so a codestream at or past FrameBytes() cannot overlap
// it. Subtracting instead of adding avoids wraparound: with 1000 bytes and an offset of 256, a
// length of 744 fits and 745 does not.
bool FitsRegion(const FrameRequest &r, std::uint64_t regionBytes)
{
    return r.codedOffset >= r.layout.FrameBytes() && r.codedOffset <= regionBytes
           && r.codedLength <= regionBytes - r.codedOffset;
}

// Shows one frame as a request of its own whose region begins at its output: outOffset 4096 and
// codedOffset 12288 give 8192. The region's start and size must be shifted by outOffset to match.
// The difference cannot go negative after ParseBatchRequest.
FrameRequest BatchRequest::Frame(std::size_t i) const
{
    FrameRequest r;
    r.coding = coding;
    r.layout = layout;
    r.regionId = regionId;
    r.codedOffset = frames[i].codedOffset - frames[i].outOffset;
    r.codedLength = frames[i].codedLength;
    return r;
}

std::vector<std::uint8_t> EncodeBatchRequest(const BatchRequest &r)
{
    std::vector<std::uint8_t> out;
    out.reserve(kBatchHeadBytes + r.frames.size() * kBatchFrameBytes);
    Put32(out, kBatchMagic);
    PutLayout(out, r.coding, r.layout);
    Put32(out, static_cast<std::uint32_t>(r.frames.size()));
    Put64(out, r.regionId);
    Put64(out, r.statusOffset);
    for (const BatchFrame &f : r.frames) {
        Put64(out, f.outOffset);
        Put64(out, f.codedOffset);
        Put64(out, f.codedLength);
    }
    return out;
}

// On false, r may be partly filled and must not be used.
bool ParseBatchRequest(const std::uint8_t *message, std::size_t length, BatchRequest &r)
{
    Reader in(message, length);
    const std::uint32_t magic = in.U32();
    const bool known = ReadLayout(in, r.coding, r.layout);
    const std::uint32_t count = in.U32();
    r.regionId = in.U64();
    r.statusOffset = in.U64();
    // The count is bounded before it sizes the vector, so a damaged one cannot ask for a huge
    // allocation.
    if (magic != kBatchMagic || !known || count < 1 || count > kMaxBatchFrames)
        return false;
    r.frames.assign(count, BatchFrame{});
    for (BatchFrame &f : r.frames) {
        f.outOffset = in.U64();
        f.codedOffset = in.U64();
        f.codedLength = in.U64();
        // The first test keeps the subtraction in the second from wrapping; the last keeps offset
        // plus length within 64 bits.
        if (f.codedOffset < f.outOffset || f.codedOffset - f.outOffset < r.layout.FrameBytes()
            || f.codedLength > UINT64_MAX - f.codedOffset)
            return false;
    }
    return in.Whole();
}

bool BatchFitsRegion(const BatchRequest &r, std::uint64_t regionBytes)
{
    // One status byte per frame has to fit; the first test guards the subtraction.
    if (r.statusOffset > regionBytes || regionBytes - r.statusOffset < r.frames.size())
        return false;
    for (std::size_t i = 0; i < r.frames.size(); ++i)
        if (r.frames[i].outOffset > regionBytes || !FitsRegion(r.Frame(i), regionBytes - r.frames[i].outOffset))
            return false;
    return true;
}

// Answers carry no frame number: the receiver matches them to the request's frames by position.
std::vector<std::uint8_t> EncodeBatchAnswer(const std::vector<FrameAnswer> &answers)
{
    std::vector<std::uint8_t> out;
    Put32(out, kBatchAnswerMagic);
    Put32(out, static_cast<std::uint32_t>(answers.size()));
    for (const FrameAnswer &a : answers)
        PutAnswer(out, a);
    return out;
}

// The count is checked only against the protocol's limits; the caller must still compare it with
// the number of frames it sent.
bool ParseBatchAnswer(const std::uint8_t *message, std::size_t length, std::vector<FrameAnswer> &answers)
{
    Reader in(message, length);
    const std::uint32_t magic = in.U32();
    const std::uint32_t count = in.U32();
    if (magic != kBatchAnswerMagic || count < 1 || count > kMaxBatchFrames)
        return false;
    answers.assign(count, FrameAnswer{});
    for (FrameAnswer &a : answers)
        if (!ReadAnswer(in, a))
            return false;
    return in.Whole();
}

}  // namespace decoder_protocol
