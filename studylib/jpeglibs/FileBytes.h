// The bytes of a file from an offset to its end, read into a buffer of the
// reader's own.  Never a mapping: a file on a disk another computer changes
// (a share whose client still opens a file another station moved away, a
// stick pulled out, a file cut short by another writer) fails a read with
// an error the reader reports, where a mapping's page would end the whole
// process with SIGBUS.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class FileBytes {
public:
    // How much of the bytes read so far make what the reader wants: 0 while
    // more are wanted, else the count to keep (reading stops there).
    using Enough = std::function<std::size_t(const std::uint8_t *data, std::size_t length)>;

    // Reads path from offset, in growing pieces, until enough (when given)
    // says the bytes so far suffice, or to the file's end: a stream in a
    // large file of many costs the read of itself, not of the rest.  A path
    // that cannot be opened, or an offset outside the file, gives no bytes
    // and error 0; a read that fails gives no bytes and its errno (Error()).
    FileBytes(const char *path, long offset, const Enough &enough = {});

    // The bytes read (writable: a decoder that wants a non-const buffer may
    // scribble on them); null when there are none.
    std::uint8_t *Data() { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    std::size_t Size() const { return m_bytes.size(); }
    // The errno of a read that failed after the file was opened, else 0.
    int Error() const { return m_error; }

private:
    std::vector<std::uint8_t> m_bytes;
    int m_error = 0;
};

// What the frame header of a JPEG stream says.
struct JpegFrameInfo {
    int precision = 0;
    int width = 0;
    int height = 0;
    int components = 0;
};

// The length of the JPEG stream at the start of data, through its end
// marker, walking its segments and its scans' coded data: 0 while the bytes
// end before it does; a stream that is no JPEG ends where it stops being
// one (its decoder refuses it).
std::size_t JpegStreamLength(const std::uint8_t *data, std::size_t length);

// The bytes of the stream at the start of data that a reader keeps (as
// FileBytes keeps them with JpegStreamLength): through its end marker, or
// all of them when it does not end within them.
inline std::size_t JpegStreamBytes(const std::uint8_t *data, std::size_t length)
{
    const std::size_t kept = data ? JpegStreamLength(data, length) : 0;
    return kept && kept < length ? kept : length;
}

// Walks the segments from SOI to the first frame header; false when the
// bytes end first or a segment is malformed.
bool ReadJpegFrameInfo(const std::uint8_t *data, std::size_t length, JpegFrameInfo &info);

// What the readers answer for a file whose read failed: errno set to err, 2.
inline int UnreadableFile(int err)
{
    errno = err;
    return 2;
}
