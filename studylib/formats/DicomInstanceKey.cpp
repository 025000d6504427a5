// The SOP instance a file of a DICOM study holds.  A file whose header was
// read answers from it; one a saver named (its header unread) is read only
// up to its SOP Instance UID, in its first bytes, so that a folder scan can
// ask every file of its listed studies at little cost.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "DicomStdy.h"
#include "FDS.h"

namespace {
// (0008,0018) follows the file meta group and a few short elements; a file
// that has not reached it by then is asked no further.
constexpr std::int64_t kMaxInstanceBytes = 64 * 1024;
// The first bytes of a file, where a file with a preamble keeps its UID: one read.
constexpr std::size_t kFirstBytes = 4096;

enum class Found { kUid, kNone, kUnsure };

// A UI value as the header reader keeps it: without its padding.
std::string TrimmedUID(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

// (0008,0018) of a file with a preamble from its first bytes: kUnsure when they do
// not tell (cut before it, no preamble), so that the element reader decides.
Found InstanceUIDIn(const unsigned char *b, std::size_t n, std::string &uid)
{
    if (n < 132 || std::memcmp(b + 128, "DICM", 4) != 0)
        return Found::kUnsure;
    std::size_t at = 132;
    bool meta = true, explicitVR = true, bigEndian = false;
    std::string syntax, metaUid;
    int depth = 0;
    auto u16 = [&](std::size_t i) {
        return static_cast<unsigned>(bigEndian ? b[i] << 8 | b[i + 1] : b[i] | b[i + 1] << 8);
    };
    auto u32 = [&](std::size_t i) {
        return bigEndian ? std::uint32_t(u16(i)) << 16 | u16(i + 2) : u16(i) | std::uint32_t(u16(i + 2)) << 16;
    };
    while (at + 8 <= n) {
        if (meta && (b[at] | b[at + 1] << 8) != 0x0002) {
            meta = false;
            if (syntax == "1.2.840.10008.1.2")
                explicitVR = false;
            else if (syntax == "1.2.840.10008.1.2.2")
                bigEndian = true;
            else if (syntax == "1.2.840.10008.1.2.1.99") {
                // Not inflated for this: the file meta group names the instance too.
                uid = metaUid;
                return Found::kUid;
            }
        }
        const unsigned group = u16(at), element = u16(at + 2);
        std::uint32_t length;
        std::size_t value;
        if (group == 0xFFFE) {
            length = u32(at + 4);
            value = at + 8;
        } else if (explicitVR) {
            const char vr[2] = {static_cast<char>(b[at + 4]), static_cast<char>(b[at + 5])};
            static const char *const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
            bool isLong = false;
            for (const char *l : kLong)
                isLong = isLong || (vr[0] == l[0] && vr[1] == l[1]);
            if (isLong) {
                if (at + 12 > n)
                    return Found::kUnsure;
                length = u32(at + 8);
                value = at + 12;
            } else {
                length = u16(at + 6);
                value = at + 8;
            }
        } else {
            length = u32(at + 4);
            value = at + 8;
        }
        const bool undefined = length == 0xFFFFFFFFu;
        // As the element reader walks a data set: undefined-length sequences
        // nest, and only the top level counts.
        if (group == 0xFFFE) {
            if (element == 0xE0DD && depth > 0)
                --depth;
            at = undefined ? value : value + length;
            continue;
        }
        if (undefined) {
            ++depth;
            at = value;
            continue;
        }
        if (value + length > n)
            return Found::kUnsure;
        const std::string text(reinterpret_cast<const char *>(b + value), length);
        if (meta && group == 0x0002 && element == 0x0010)
            syntax = TrimmedUID(text);
        if (meta && group == 0x0002 && element == 0x0003)
            metaUid = TrimmedUID(text);
        if (!meta && depth == 0) {
            if (group > 0x0008 || (group == 0x0008 && element > 0x0018))
                return Found::kNone;
            if (group == 0x0008 && element == 0x0018) {
                uid = length < 256 ? TrimmedUID(text) : std::string();
                return Found::kUid;
            }
        }
        at = value + length;
    }
    return Found::kUnsure;
}
}  // namespace

std::string CDicomStdy::GetInstanceKey(int n)
{
    if (n == 0 && m_HeadRead && (!m_Files || m_Files->IsEmpty() || StudyOfFile(m_Files->GetAt(0)) == this))
        return m_HeadResult == 0 ? m_SOPInstanceUID : std::string();
    if (n < 0 || !GetFDSList() || n >= m_Files->GetSize())
        return {};
    CFDS *file = m_Files->GetAt(n);
    CDicomStdy *holder = StudyOfFile(file);
    if (holder->m_HeadRead)
        return holder->m_HeadResult == 0 ? holder->m_SOPInstanceUID : std::string();
    return ReadInstanceUID(file->m_Path);
}

std::string CDicomStdy::ReadInstanceUID(const std::string &path)
{
    // Most files tell in their first bytes, read at once.
    unsigned char first[kFirstBytes];
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const ssize_t got = ::read(fd, first, sizeof first);
    ::close(fd);
    std::string uid;
    if (got > 0 && InstanceUIDIn(first, static_cast<std::size_t>(got), uid) != Found::kUnsure)
        return uid;
    // A study of its own, so that nothing read here changes this one.
    CDicomStdy scratch;
    scratch.m_Path = path.c_str();
    uid.clear();
    if (scratch.Probe() == 0 && std::fseek(scratch.m_Stream, static_cast<long>(scratch.m_DataStart), SEEK_SET) == 0) {
        scratch.m_ExplicitVR = scratch.m_HasPreamble || scratch.m_ExplicitVR;
        scratch.m_BigEndian = false;
        DicomElementHeader h;
        while (std::ftell(scratch.m_Stream) < kMaxInstanceBytes && scratch.ReadElementHeader(h) == 1) {
            if (h.group == 0xFFFE) {
                if (h.element == 0xE0DD && scratch.m_SequenceDepth > 0)
                    --scratch.m_SequenceDepth;
                continue;
            }
            if (h.length < 0) {
                ++scratch.m_SequenceDepth;
                continue;
            }
            if (scratch.m_SequenceDepth > 0)
                continue;
            if (h.group > 0x0008 || (h.group == 0x0008 && h.element > 0x0018))
                break;
            scratch.m_Current = h;
            scratch.TakeElement(h);
            // A deflated data set is not inflated for this: its file stays unasked.
            if (scratch.m_Deflated)
                break;
            if (h.group == 0x0008 && h.element == 0x0018) {
                uid = scratch.m_SOPInstanceUID;
                break;
            }
        }
    }
    if (scratch.m_Stream) {
        std::fclose(scratch.m_Stream);
        scratch.m_Stream = nullptr;
    }
    return uid;
}
