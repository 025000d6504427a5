/*
 * Collects a stream in 64 KB chunks until a short read, where ferror tells a failure from the end.
 */
#include "ReadWholeFile.h"

bool ReadWholeStream(std::FILE *file, std::vector<std::uint8_t> &bytes)
{
    bytes.clear();
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    std::uint8_t chunk[65536];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (n < sizeof chunk)
            return !std::ferror(file);
    }
}
