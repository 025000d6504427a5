// A read-only private mapping of a file, from which the JPEG stream at an
// offset is handed to a decoder without copying the rest of the file.
#pragma once

#include <cstddef>
#include <cstdint>

class MappedFile {
public:
    explicit MappedFile(const char *path);
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    bool IsOpen() const { return m_data != nullptr; }
    // The bytes from offset to the end of the file; none for an offset outside it.
    std::uint8_t *From(long offset, std::size_t &length) const;

private:
    std::uint8_t *m_data = nullptr;
    std::size_t m_size = 0;
};

// What the frame header of a JPEG stream says.
struct JpegFrameInfo {
    int precision = 0;
    int width = 0;
    int height = 0;
    int components = 0;
};

// Walks the segments from SOI to the first frame header; false when the
// bytes end first or a segment is malformed.
bool ReadJpegFrameInfo(const std::uint8_t *data, std::size_t length, JpegFrameInfo &info);
