/*
 * Maps a whole file into memory and, separately, finds the picture size in a JPEG stream without
 * decoding it. A constructor that fails at any step leaves the object empty instead of throwing,
 * and From then gives null and a length of 0. Pointers from From are valid only while the object
 * lives.
 */
#include "MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

MappedFile::MappedFile(const char *path)
{
    if (!path)
        return;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        // Private and writable: a decoder that wants a non-const buffer may
        // scribble on its copy without touching the file.
        void *p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
        // The mapping outlasts the descriptor, so the file is closed below whether or not this
        // worked.
        if (p != MAP_FAILED) {
            m_data = static_cast<std::uint8_t *>(p);
            m_size = static_cast<std::size_t>(st.st_size);
        }
    }
    ::close(fd);
}

MappedFile::~MappedFile()
{
    if (m_data)
        ::munmap(m_data, m_size);
}

std::uint8_t *MappedFile::From(long offset, std::size_t &length) const
{
    length = 0;
    if (!m_data || offset < 0 || static_cast<std::size_t>(offset) >= m_size)
        return nullptr;
    length = m_size - static_cast<std::size_t>(offset);
    return m_data + offset;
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
        // Big-endian, counting its own two bytes but not the marker's: a segment of 16 at position
        // 2 puts the next marker at 20.
        const std::size_t segment = static_cast<std::size_t>(data[at + 2]) << 8 | data[at + 3];
        if (segment < 2 || at + 2 + segment > length)
            return false;
        // C4, C8 and CC lie in this range but are not frame headers.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Two length bytes and the six read below, so p[5] stays inside the segment already
            // checked against length.
            if (segment < 8)
                return false;
            const std::uint8_t *p = data + at + 4;
            info.precision = p[0];
            info.height = p[1] << 8 | p[2];
            info.width = p[3] << 8 | p[4];
            info.components = p[5];
            return true;
        }
        if (marker == 0xD9 || marker == 0xDA || (marker >= 0xD0 && marker <= 0xD8) || marker == 0x01)
            return false;  // no frame header before the scan or the end
        at += 2 + segment;
    }
}
