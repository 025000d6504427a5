/*
 * Checks that the open stream can be sought, then has the JPEG library open the file again by path
 * and decode at the offset, with the depth choosing the 12-bit or 8-bit reader.
 */
#include "GetJPEGImage.h"

#include <cerrno>

#include "BrondiException.h"

int GetJPEGImage(std::FILE *stream, long offset, void *buffer, long size, int depth, const char *path,
                 JpegColours colours)
{
    if (!stream)
        ThrowBrondiException("GetJPEGImage", __LINE__, "No file to read", "Parameter check");
    if (std::fseek(stream, 0, SEEK_END) != 0 || std::ftell(stream) < 0)
        ThrowWindowsError("GetJPEGImage", __LINE__, errno, "Getting input data size");
    if (std::fseek(stream, offset, SEEK_SET) != 0)
        ThrowWindowsError("GetJPEGImage", __LINE__, errno, "Reading input data");
    int result;
    if (depth == 16 || depth == 36 || depth == 48)
        result = JPEG12_readFile(path, offset, buffer, size);
    else
        result = JPEG8_readFileColours(path, offset, buffer, size, colours);
    // Only a result of 2 is thrown, with errno as its reason, so nothing that could change errno
    // may come between the decode and this test.
    if (result == 2)
        ThrowWindowsError("GetJPEGImage", __LINE__, errno, "Reading input data");
    return result != 0 ? 1 : 0;
}
