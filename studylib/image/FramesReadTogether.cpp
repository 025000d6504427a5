/*
 * Gathers the coded bytes of several frames with a single seek and read. A first pass over the
 * pieces checks that they lie in file order and finds the range they span; that range is then read
 * into the caller's buffer. Each frame ends up as a pointer and a length, in the order of the
 * frames given.
 */
#include "FramesReadTogether.h"

namespace {
// An item's tag and length lie between two fragments; more is not "together".
constexpr long long kMaxGap = 64;
}  // namespace

bool FramesReadTogether::Read(std::FILE *file, const std::vector<const Fragments *> &frames, std::size_t maxBytes,
                              BatchBuffer &span)
{
    m_joined.clear();
    m_at.clear();
    m_length.clear();
    long long first = -1, end = -1;
    for (const Fragments *pieces : frames)
        for (const CPtStdy::Piece &p : *pieces) {
            if (p.length <= 0)
                continue;
            // Overlapping or backward pieces are refused as well as wide gaps: after a piece
            // ending at 1000, the next may start from 1000 to 1064.
            if (p.offset < 0 || (end >= 0 && (p.offset < end || p.offset - end > kMaxGap)))
                return false;
            if (first < 0)
                first = p.offset;
            end = static_cast<long long>(p.offset) + p.length;
            if (static_cast<unsigned long long>(end - first) > maxBytes)
                return false;
        }
    if (first < 0 || std::fseek(file, static_cast<long>(first), SEEK_SET) != 0)
        return false;
    const std::size_t bytes = static_cast<std::size_t>(end - first);
    std::uint8_t *const read = span.Get(bytes);
    if (std::fread(read, 1, bytes, file) != bytes)
        return false;
    for (const Fragments *pieces : frames) {
        std::vector<const CPtStdy::Piece *> whole;
        std::size_t length = 0;
        for (const CPtStdy::Piece &p : *pieces)
            if (p.length > 0) {
                whole.push_back(&p);
                length += static_cast<std::size_t>(p.length);
            }
        if (whole.size() == 1) {
            m_at.push_back(read + (whole[0]->offset - first));
        } else {
            // Growing m_joined moves the inner vectors but keeps their heap blocks, so pointers
            // already stored in m_at stay valid. A frame without positive pieces gets an empty
            // entry, which keeps the indices aligned.
            std::vector<std::uint8_t> &joined = m_joined.emplace_back();
            joined.reserve(length);
            for (const CPtStdy::Piece *p : whole)
                joined.insert(joined.end(), read + (p->offset - first),
                              read + (p->offset - first) + p->length);
            m_at.push_back(joined.data());
        }
        m_length.push_back(length);
    }
    return true;
}
