// The JPEG libraries on any file, the stream taken where its start-of-image
// marker first appears (inside a DICOM file as the readers find it): the
// picture's description is sane, and a read succeeds only into a buffer that
// holds the picture, writing nothing past it (the sanitizer watches the
// exact-size buffers).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "GetJPEGImage.h"
#include "fuzz_input.h"
#include "jpeglibs.h"
#include "library_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::uint8_t kStart[] = {0xFF, 0xD8};
    const std::uint8_t *start = std::search(data, data + size, kStart, kStart + 2);
    const long offset = start == data + size ? 0 : static_cast<long>(start - data);
    const std::string path = fuzz::WriteScratchFile("picture.dcm", data, size);

    int width = 0, height = 0, bits = 0, components = 0;
    if (JPEG8_GetInfoFile(path.c_str(), offset, &width, &height, &bits, &components) != 0)
        return 0;
    FUZZ_CHECK(width > 0 && height > 0 && components > 0);
    FUZZ_CHECK(bits >= 2 && bits <= 16);
    if (bits != 8 && bits != 12)
        return 0;  // lossless and other precisions: neither library decodes them
    const std::size_t samples = static_cast<std::size_t>(width) * height * components;
    if (samples > (1u << 20))
        return 0;

    const std::size_t perSample = bits == 8 ? 1 : 2;
    std::vector<std::uint8_t> exact(samples * perSample);
    const long bytes = static_cast<long>(exact.size());
    int result = bits == 8 ? JPEG8_readFile(path.c_str(), offset, exact.data(), bytes)
                           : JPEG12_readFile(path.c_str(), offset, exact.data(), bytes);
    FUZZ_CHECK(result == 0 || result == 1);
    // With the colours a DICOM data set gives a stream silent about its own.
    if (bits == 8) {
        result = JPEG8_readFileColours(path.c_str(), offset, exact.data(), bytes, kJpegColoursRGB);
        FUZZ_CHECK(result == 0 || result == 1);
    }
    // One byte short of the picture: refused, never overrun.
    std::vector<std::uint8_t> shorter(exact.size() - 1);
    result = bits == 8 ? JPEG8_readFile(path.c_str(), offset, shorter.data(), bytes - 1)
                       : JPEG12_readFile(path.c_str(), offset, shorter.data(), bytes - 1);
    FUZZ_CHECK(result == 1);
    // The other library on the same stream may refuse it, but never overruns.
    std::vector<std::uint8_t> other(samples * (bits == 8 ? 2 : 1));
    (void)(bits == 8 ? JPEG12_readFile(path.c_str(), offset, other.data(), static_cast<long>(other.size()))
                     : JPEG8_readFile(path.c_str(), offset, other.data(), static_cast<long>(other.size())));

    // The image readers' routine on the open file.
    std::FILE *f = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    int picture = -1;
    if (fuzz::CallAsLibraryCaller(
            [&] { picture = GetJPEGImage(f, offset, exact.data(), bytes, bits == 8 ? 8 : 16, path.c_str()); }))
        FUZZ_CHECK(picture == 0 || picture == 1);
    std::fclose(f);
    return 0;
}
