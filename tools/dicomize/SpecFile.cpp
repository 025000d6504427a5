#include "SpecFile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "ImageBuffers.h"
#include "ImageTemp.h"

namespace {
struct SpecKeyRecord {
    int id;
    const char *key;
    int kind;   // 1 marker, 2 text, 3 integer
    int field;  // header field of a text key; -1 none
};
enum { kMarker = 1, kText = 2, kInteger = 3 };

const SpecKeyRecord kKeys[] = {
    {0, "STRT", kMarker, -1},  {1, "PNAM", kText, 14},     {2, "PTID", kText, 15},     {3, "BDAT", kText, 2},
    {4, "PSEX", kText, 28},    {5, "STID", kText, 35},     {10, "RFMD", kText, 19},    {11, "STDT", kText, 33},
    {12, "STTM", kText, 36},   {21, "INST", kText, 9},     {22, "MODL", kText, 11},    {8, "ACSN", kText, 0},
    {23, "XDIM", kInteger, -1}, {24, "YDIM", kInteger, -1}, {25, "BPIX", kInteger, -1}, {26, "NCMP", kInteger, -1},
    {27, "IMFN", kText, -1},   {18, "SRDT", kText, 23},    {20, "SRTM", kText, 26},    {6, "STUI", kText, 37},
    {9, "SRUI", kText, 27},    {7, "SPUI", kText, 30},     {13, "IMCM", kText, 4},     {14, "STDS", kText, 34},
    {17, "SRDS", kText, 24},   {15, "SCID", kText, 22},    {16, "SCMN", kText, 10},    {28, "STYP", kText, 32},
    {29, "IMDT", kText, 6},    {30, "IMTM", kText, 7},     {32, "IMNM", kText, 8},     {19, "SRNM", kText, 25},
    {34, "WNWD", kText, 39},   {33, "WNCN", kText, 38},    {31, "STOP", kMarker, -1},  {35, "STOP", kMarker, -1},
};
constexpr size_t kKeyRows = sizeof kKeys / sizeof kKeys[0];

bool IsBreak(int c) { return c == '\r' || c == '\n'; }
bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
}  // namespace

bool ReadSpecLine(std::FILE *file, std::string &key, std::string &value)
{
    key.clear();
    value.clear();
    int c = std::fgetc(file);
    while (c != EOF && IsSpace(c))
        c = std::fgetc(file);
    // Anything before the key's first letter or digit is skipped.
    for (; c != EOF; c = std::fgetc(file)) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            key += static_cast<char>(c);
        else if (!key.empty())
            break;
    }
    if (c == EOF)
        return false;
    if (IsBreak(c))
        return true;
    c = std::fgetc(file);
    while (c != EOF && IsSpace(c))
        c = std::fgetc(file);
    for (; c != EOF && !IsBreak(c); c = std::fgetc(file))
        value += static_cast<char>(c);
    return c != EOF;
}

int ParseSpecFile(std::FILE *file, DicomHeaderFields &header, int &width, int &height, int &bits, int &components,
                  CImageList &images)
{
    std::vector<std::string> pixelFiles;
    std::string key, value;
    while (ReadSpecLine(file, key, value)) {
        for (size_t row = 0; row + 1 < kKeyRows; ++row) {
            const SpecKeyRecord &k = kKeys[row];
            if (key != k.key)
                continue;
            if (k.kind == kText && k.id == 27) {
                pixelFiles.push_back(value);
            } else if (k.kind == kText) {
                header.m_Fields[k.field] = value;
            } else if (k.kind == kInteger) {
                int number = 0;
                if (std::sscanf(value.c_str(), "%d", &number) == 1) {
                    int *target = k.id == 23 ? &width : k.id == 24 ? &height : k.id == 25 ? &bits : &components;
                    *target = number;
                }
            }
        }
    }
    // The byte count in 64 bits: negative, overflowing or oversized
    // geometries are refused like a zero one, and so are depths below a byte
    // and sides beyond kMaxImageSide, which the image cannot hold.
    const long long bytesPerSample = (static_cast<long long>(bits) + 7) / 8;
    long long n = 0;
    bool sizeOk = width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide && bits >= 8
                  && bits <= 32;
    if (sizeOk) {
        n = static_cast<long long>(width) * height;
        // n is below 2^62 here; the checks go one factor at a time.
        sizeOk = n <= kMaxImageBytes && n * bytesPerSample * 3 <= kMaxImageBytes;
        if (sizeOk)
            n *= bytesPerSample * (components == 3 ? 3 : 1);
    }
    if (width == 0 || height == 0 || bits == 0 || pixelFiles.empty() || (components != 1 && components != 3)
        || !sizeOk) {
        std::cerr << "Invalid image dimensions (" << width << "," << height << ") x " << bits
                  << "bits.  Input Images: " << pixelFiles.size() << std::endl;
        return 4;
    }
    if (pixelFiles.size() > kMaxImages) {
        std::cerr << "Too many input images: " << pixelFiles.size() << ".  At most " << kMaxImages
                  << " images fit in one file." << std::endl;
        return 4;
    }
    int result = 0;
    for (const std::string &name : pixelFiles) {
        std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(std::fopen(name.c_str(), "rb"), &std::fclose);
        std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[static_cast<size_t>(n)]());
        if (!buffer) {
            std::cerr << "Can't allocate pixel buffer" << std::endl;
            result = 5;
        }
        if (!in) {
            std::cerr << "Can't open the pixel data: [" << name << "]" << std::endl;
            result = 6;
        } else if (result == 0) {
            // A short file leaves the rest zero.
            (void)std::fread(buffer.get(), 1, static_cast<size_t>(n), in.get());
        }
        // Owned here until the list takes it, so a refusal frees it.
        auto image = std::make_unique<CImageTemp>();
        image->ICImageTemp(static_cast<int>(images.GetSize()), nullptr, height, width, bits, 0, 0, 1);
        image->m_IsUnsigned = 1;
        if (result == 0 && buffer) {
            // The image keeps depths other than 8 and 16 bits in fewer bytes
            // than the file gives: copy no more than its buffer holds (the
            // writer refuses such depths anyway).
            const size_t plane = RawBytes(1, width * height, bits);
            if (components == 1) {
                image->m_SamplesPerPixel = 1;
                std::memcpy(image->GetSummedBuffer(), buffer.get(), std::min(static_cast<size_t>(n), plane));
            } else {
                image->m_SamplesPerPixel = 3;
                std::memcpy(image->GetImageRGB(0), buffer.get(), std::min(static_cast<size_t>(n), 3 * plane));
            }
        }
        images.Add(image.get());  // may throw: the image is still owned here
        image.release();
    }
    return result;
}
