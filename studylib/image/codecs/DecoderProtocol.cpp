#include "DecoderProtocol.h"

namespace decoder_protocol {
namespace {

constexpr std::uint32_t kRequestMagic = 0x31514446;  // "FDQ1" little-endian
constexpr std::uint32_t kAnswerMagic = 0x31414446;   // "FDA1"
constexpr int kMaxSide = 65535;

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
    bool Whole() const { return !m_bad && m_left == 0; }

private:
    const std::uint8_t *m_at;
    std::size_t m_left;
    bool m_bad = false;
};

bool KnownCoding(std::uint32_t coding)
{
    return coding == kCodingJpegLs || coding == kCodingJpeg2000 || coding == kCodingHtj2k || coding == kCodingJpegXl;
}

}  // namespace

std::vector<std::uint8_t> EncodeRequest(const FrameRequest &r)
{
    std::vector<std::uint8_t> out;
    out.reserve(kRequestBytes);
    Put32(out, kRequestMagic);
    Put32(out, static_cast<std::uint32_t>(r.coding));
    Put32(out, static_cast<std::uint32_t>(r.layout.columns));
    Put32(out, static_cast<std::uint32_t>(r.layout.rows));
    Put32(out, static_cast<std::uint32_t>(r.layout.samples));
    Put32(out, static_cast<std::uint32_t>(r.layout.bitsAllocated));
    Put32(out, (r.layout.isSigned ? 1u : 0u) | (r.layout.planar ? 2u : 0u));
    Put32(out, 0);
    Put64(out, r.regionId);
    Put64(out, r.codedOffset);
    Put64(out, r.codedLength);
    return out;
}

bool ParseRequest(const std::uint8_t *message, std::size_t length, FrameRequest &r)
{
    Reader in(message, length);
    const std::uint32_t magic = in.U32();
    const std::uint32_t coding = in.U32();
    const std::uint32_t columns = in.U32(), rows = in.U32(), samples = in.U32(), bits = in.U32();
    const std::uint32_t flags = in.U32();
    const std::uint32_t reserved = in.U32();
    r.regionId = in.U64();
    r.codedOffset = in.U64();
    r.codedLength = in.U64();
    if (!in.Whole() || magic != kRequestMagic || reserved != 0 || (flags & ~3u) != 0 || !KnownCoding(coding))
        return false;
    if (columns < 1 || columns > kMaxSide || rows < 1 || rows > kMaxSide || (samples != 1 && samples != 3)
        || (bits != 8 && bits != 16))
        return false;
    r.coding = static_cast<PixelCoding>(coding);
    r.layout.columns = static_cast<int>(columns);
    r.layout.rows = static_cast<int>(rows);
    r.layout.samples = static_cast<int>(samples);
    r.layout.bitsAllocated = static_cast<int>(bits);
    r.layout.isSigned = (flags & 1) != 0;
    r.layout.planar = (flags & 2) != 0;
    return r.codedOffset >= r.layout.FrameBytes() && r.codedLength <= UINT64_MAX - r.codedOffset;
}

bool FitsRegion(const FrameRequest &r, std::uint64_t regionBytes)
{
    return r.codedOffset >= r.layout.FrameBytes() && r.codedOffset <= regionBytes
           && r.codedLength <= regionBytes - r.codedOffset;
}

std::vector<std::uint8_t> EncodeAnswer(const FrameAnswer &a)
{
    const std::size_t n = a.reason.size() < kMaxReasonBytes ? a.reason.size() : kMaxReasonBytes;
    std::vector<std::uint8_t> out;
    out.reserve(12 + n);
    Put32(out, kAnswerMagic);
    Put32(out, a.decoded ? 1u : 0u);
    Put32(out, static_cast<std::uint32_t>(n));
    out.insert(out.end(), a.reason.begin(), a.reason.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

bool ParseAnswer(const std::uint8_t *message, std::size_t length, FrameAnswer &a)
{
    Reader in(message, length);
    const std::uint32_t magic = in.U32();
    const std::uint32_t decoded = in.U32();
    const std::uint32_t n = in.U32();
    if (magic != kAnswerMagic || decoded > 1 || n > kMaxReasonBytes)
        return false;
    const std::uint8_t *reason = in.Bytes(n);
    if (!in.Whole())
        return false;
    a.decoded = decoded == 1;
    a.reason.assign(reinterpret_cast<const char *>(reason), n);
    // A decoded frame has no reason; a refused one always has one.
    return a.decoded == a.reason.empty();
}

}  // namespace decoder_protocol
