#include "CameraFrame.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "BrondiException.h"
#include "Image.h"

namespace {
[[noreturn]] void Fail(CImage &image, const char *path, const char *lead, int error, const CameraFrameTexts &texts)
{
    if (image.m_File) {
        std::fclose(image.m_File);
        image.m_File = nullptr;
    }
    std::string message = lead;
    if (texts.withPath)
        message += path;
    message += error ? std::strerror(error) : "Unexpected end of file";
    ThrowBrondiExceptionStr(texts.context, __LINE__, message, texts.category);
}
}  // namespace

void ReadCameraFrame(CImage &image, const char *path, long long offset, void *destination, std::size_t bytes,
                     const CameraFrameTexts &texts)
{
    errno = 0;
    if (!image.m_File) {
        image.m_File = std::fopen(path ? path : "", "rb");
        if (!image.m_File)
            Fail(image, path, texts.open, errno ? errno : ENOENT, texts);
    }
    if (offset < 0 || std::fseek(image.m_File, static_cast<long>(offset), SEEK_SET) != 0)
        Fail(image, path, texts.seek, errno ? errno : EINVAL, texts);
    if (std::fread(destination, 1, bytes, image.m_File) != bytes)
        Fail(image, path, texts.read, errno, texts);
    std::fclose(image.m_File);
    image.m_File = nullptr;
}

long long CameraFrameOffset(int k, int frames, long long dataOffset, long long stride, const char *context)
{
    if (k >= frames)
        ThrowBrondiException(context, __LINE__, "Asked to read a frame beyond the image's frames", "Sanity check");
    return k >= 1 ? dataOffset + k * stride : dataOffset;
}

void MakeLightboxLookup(std::uint8_t table[256], const std::uint16_t *low, const std::uint16_t *high, int tables)
{
    for (int v = 0; v < 256; ++v)
        table[v] = static_cast<std::uint8_t>(v);
    for (int t = 0; t < tables; ++t) {
        const int l = low[t], h = high[t];
        if (l >= h)
            continue;  // equal bounds would divide by zero
        for (int j = l; j <= h && j < 256; ++j)
            table[j] = static_cast<std::uint8_t>(255.0 / (h - l) * (j - l) + 0.5);
    }
}

void MakeColourPlaneLookup(std::uint8_t table[256], int planes)
{
    for (int v = 0; v < 256; ++v)
        table[v] = static_cast<std::uint8_t>(v);
    if (planes < 2 || planes > 4)
        return;
    const int band = planes == 2 ? 120 : planes == 3 ? 80 : 60, start = 8, end = 248;
    table[0] = 0;
    for (int i = 1; i < 256; ++i)
        table[i] = static_cast<std::uint8_t>(i >= start && i < end ? (i - start) % band : band - 1);
}

void ApplyLookup(std::uint8_t *pixels, std::size_t count, const std::uint8_t table[256])
{
    for (std::size_t i = 0; i < count; ++i)
        pixels[i] = table[pixels[i]];
}
