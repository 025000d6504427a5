// The converter's spec file on any bytes, read from memory as the converter
// reads its file: every line reader call ends, keys are letters and digits
// only, values hold no line break, and a file the reader accepts gives
// images of the geometry it names (pixel files other than the scratch one
// and large geometries are left out: they only cost time).  The pixel file
// name "pixels.raw" stands for a small scratch file.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "ImageTemp.h"
#include "SpecFile.h"
#include "fuzz_input.h"
#include "library_calls.h"

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

// Never called with no bytes: fmemopen refuses an empty buffer.
File OpenMemory(const std::uint8_t *data, std::size_t size)
{
    return File(::fmemopen(const_cast<std::uint8_t *>(data), size, "rb"), &std::fclose);
}

// True when every pixel file is the scratch one and the geometry is small.
bool CheapToConvert(const std::uint8_t *data, std::size_t size, const std::string &pixels)
{
    File file = OpenMemory(data, size);
    FUZZ_CHECK(file != nullptr);
    std::string key, value;
    while (ReadSpecLine(file.get(), key, value)) {
        if (key == "IMFN" && value != pixels)
            return false;
        int number = 0;
        if ((key == "XDIM" || key == "YDIM") && std::sscanf(value.c_str(), "%d", &number) == 1 && number > 256)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0 || size > 16384)
        return 0;
    {
        File file = OpenMemory(data, size);
        FUZZ_CHECK(file != nullptr);
        std::string key, value;
        std::size_t lines = 0;
        for (bool more = true; more;) {
            more = ReadSpecLine(file.get(), key, value);
            FUZZ_CHECK(++lines <= size + 1);
            for (char c : key)
                FUZZ_CHECK(std::isalnum(static_cast<unsigned char>(c)));
            FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
            FUZZ_CHECK(key.size() + value.size() <= size);
        }
    }

    // One small pixel file the spec may name (an 8 x 8 x 16 image's bytes).
    static const std::string pixels = [] {
        std::uint8_t bytes[8 * 8 * 2 * 3];
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7);
        return fuzz::WriteScratchFile("pixels.raw", bytes, sizeof bytes);
    }();
    std::string spec(reinterpret_cast<const char *>(data), size);
    for (std::size_t at = spec.find("pixels.raw"); at != std::string::npos; at = spec.find("pixels.raw", at + pixels.size()))
        spec.replace(at, 10, pixels);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(spec.data());
    if (!CheapToConvert(bytes, spec.size(), pixels))
        return 0;
    File file = OpenMemory(bytes, spec.size());
    DicomHeaderFields header;
    int width = 0, height = 0, bits = 0, components = 0;
    CImageList images;
    int result = -1;
    fuzz::CallAsLibraryCaller([&] { result = ParseSpecFile(file.get(), header, width, height, bits, components, images); });
    FUZZ_CHECK(result == 0 || result == 4 || result == 5 || result == 6 || result == -1);
    if (result == 0) {
        FUZZ_CHECK(width > 0 && width <= 256 && height > 0 && height <= 256 && bits > 0 && bits <= 32);
        FUZZ_CHECK(images.GetSize() > 0);
    }
    for (CImage *image : images) {
        if (result == 0)
            FUZZ_CHECK(image->m_SamplesPerPixel == (components == 3 ? 3 : 1));
        delete image;
    }
    return 0;
}
