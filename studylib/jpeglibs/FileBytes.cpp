#include "FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {
// The first piece read; each next one is as large as all before it.
constexpr std::size_t kFirstPiece = 64 * 1024;
}  // namespace

FileBytes::FileBytes(const char *path, long offset, const Enough &enough)
{
    if (!path || offset < 0)
        return;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        m_error = errno;
    } else if (S_ISREG(st.st_mode) && st.st_size > offset) {
        // Up to the size as the file is now: one that grows meanwhile is
        // read to that size, one cut short ends where its data ends.
        const std::size_t size = static_cast<std::size_t>(st.st_size - offset);
        std::size_t done = 0, kept = 0;
        while (done < size && !kept && !m_error) {
            const std::size_t want = std::min(size, done + std::max(kFirstPiece, done));
            m_bytes.resize(want);
            bool ended = false;
            while (done < want) {
                const ssize_t n = ::pread(fd, m_bytes.data() + done, want - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
                if (n > 0) {
                    done += static_cast<std::size_t>(n);
                } else if (n == 0) {
                    ended = true;
                    break;
                } else if (errno != EINTR) {
                    m_error = errno;
                    break;
                }
            }
            if (enough)
                kept = enough(m_bytes.data(), done);
            if (ended)
                break;
        }
        m_bytes.resize(m_error ? 0 : kept && kept < done ? kept : done);
    }
    ::close(fd);
}

std::size_t JpegStreamLength(const std::uint8_t *data, std::size_t length)
{
    if (length < 2)
        return 0;
    if (data[0] != 0xFF || data[1] != 0xD8)
        return 2;
    std::size_t at = 2;
    for (;;) {
        while (at + 1 < length && data[at] == 0xFF && data[at + 1] == 0xFF)
            ++at;
        if (at + 2 > length)
            return 0;
        if (data[at] != 0xFF)
            return at;
        const int marker = data[at + 1];
        if (marker == 0xD9)
            return at + 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (at + 4 > length)
            return 0;
        const std::size_t segment = static_cast<std::size_t>(data[at + 2]) << 8 | data[at + 3];
        if (segment < 2)
            return at + 4;
        at += 2 + segment;
        if (marker != 0xDA)
            continue;
        // Coded data: a 0xFF in it is followed by 0 (a stuffed byte) or a
        // restart marker; any other marker ends the scan.
        for (;;) {
            while (at < length && data[at] != 0xFF)
                ++at;
            if (at + 1 >= length)
                return 0;
            const int next = data[at + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
                at += 2;
            else if (next == 0xFF)
                ++at;
            else
                break;
        }
    }
}

bool ReadJpegFrameInfo(const std::uint8_t *data, std::size_t length, JpegFrameInfo &info)
{
    if (!data || length < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    std::size_t at = 2;
    for (;;) {
        // Fill bytes may come before a marker.
        while (at < length && data[at] == 0xFF && at + 1 < length && data[at + 1] == 0xFF)
            ++at;
        if (at + 4 > length || data[at] != 0xFF)
            return false;
        const int marker = data[at + 1];
        const std::size_t segment = static_cast<std::size_t>(data[at + 2]) << 8 | data[at + 3];
        if (segment < 2 || at + 2 + segment > length)
            return false;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (segment < 8)
                return false;
            const std::uint8_t *p = data + at + 4;
            info.precision = p[0];
            info.height = p[1] << 8 | p[2];
            info.width = p[3] << 8 | p[4];
            info.components = p[5];
            // A header no decoder can use (no size, no component, a
            // precision JPEG does not have) describes no picture.
            return info.precision >= 2 && info.precision <= 16 && info.width > 0 && info.height > 0 &&
                   info.components > 0;
        }
        if (marker == 0xD9 || marker == 0xDA || (marker >= 0xD0 && marker <= 0xD8) || marker == 0x01)
            return false;  // no frame header before the scan or the end
        at += 2 + segment;
    }
}
