/*
 * Reads one TIFF image from its strips, as raw grey samples or as interleaved 8-bit RGB.
 * GetRawImage and GetImageRGB each check the format, open the file, fetch samples through
 * ReadPlane and close the file again. ReadPlane gets whole rows from ReadStrips, which needs
 * m_File open, and spreads samples narrower than a byte to one byte each. Images with three
 * samples per pixel have to go through GetImageRGB, because GetRawImage refuses them.
 */
#include "ImageTiff.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "BrondiException.h"
#include "ImageBuffers.h"

IMPLEMENT_DYNCREATE(CImageTiff, CImage)

namespace {
// ReadStrips takes every compression other than 1 for PackBits, so both public readers must refuse
// other codes before calling it.
constexpr int kPackBits = 32773;

const char *CompressionText(int compression)
{
    switch (compression) {
    case 2: return "CImageTiff::GetImage: compression [CCITT group 3] not supported.";
    case 3: return "CImageTiff::GetImage: compression [CCITT grp3-T4] not supported.";
    case 4: return "CImageTiff::GetImage: compression [CCITT group 4] not supported.";
    case 5: return "CImageTiff::GetImage: compression [LZW] not supported.";
    case 6: return "CImageTiff::GetImage: compression [JPEG] not supported.";
    default: return "CImageTiff::GetImage: compression [unknown] not supported.";
    }
}

// Bytes of one stored row of n samples of the given bits (rows start on a byte).
int RowBytes(int samples, int bits) { return static_cast<int>((static_cast<long long>(samples) * bits + 7) / 8); }
}  // namespace

CImageTiff::~CImageTiff() { CheckFileClosed("CImageTiff::~CImageTiff"); }

void CImageTiff::ICImageTiff(int index, const char *path, CPtStdy *owner, const TiffImageLayout &layout)
{
    // The copy still points to the study's colour map, so the study's table must outlive the use
    // of this image.
    m_Layout = layout;
    if (m_Layout.planarConfig == 0)
        m_Layout.planarConfig = 1;
    // No usable strip height means one strip holds the whole image. Left at 0, ReadStrips would
    // want 0 bytes per strip and never advance.
    if (m_Layout.rowsPerStrip <= 0)
        m_Layout.rowsPerStrip = m_Layout.height;
    const bool colour = layout.samplesPerPixel == 3;
    // Samples narrower than a byte are handed out one byte each.
    int depth = layout.bitsPerSample < 8 ? 8 : layout.bitsPerSample;
    bool bigEndian = layout.bigEndian;
    if (colour) {
        depth = 16;  // the grey image made from the colours
        bigEndian = false;
    }
    // The data offset is 0 because each strip is found from baseOffset and its own entry in
    // stripOffsets.
    InitGeometry(index, path, owner, layout.width, layout.height, depth, 1, 1, bigEndian, 0);
}

void CImageTiff::OpenStream(const char *context, const char *category)
{
    if (m_File)
        return;
    m_File = std::fopen(m_Path ? m_Path : "", "rb");
    if (!m_File)
        ThrowWindowsError(context, __LINE__, errno, category);
}

void CImageTiff::CloseStream()
{
    // The test allows a second call: ReadPlane closes before it throws, and the handler in
    // GetImageRGB closes again.
    if (m_File) {
        std::fclose(m_File);
        m_File = nullptr;
    }
    FreePackBuf();
}

int CImageTiff::UnPackBits(const std::uint8_t *src, std::uint8_t *dst, int srcLength, int dstLength)
{
    int in = 0, out = 0;
    while (out < dstLength && in < srcLength) {
        // The control byte is signed: 0 to 127 copies the next n + 1 bytes, -1 to -127 repeats the
        // next byte 1 - n times, and -128 is skipped. For example 02 11 22 33 FE 44 gives 11 22 33
        // and then 44 three times, 6 bytes in all.
        const int n = static_cast<std::int8_t>(src[in++]);
        if (n >= 0) {
            // Cut to the room left in dst and the bytes left in src. If the literal was cut by the
            // source, the step over n + 1 bytes takes in past the end and stops the loop.
            const int copy = std::min({n + 1, dstLength - out, srcLength - in});
            std::memcpy(dst + out, src + in, static_cast<size_t>(copy));
            out += copy;
            in += n + 1;
        } else if (n != -128) {
            // A run without its value byte ends the work; the short count returned lets ReadStrips
            // notice.
            if (in >= srcLength)
                break;
            const int repeat = std::min(1 - n, dstLength - out);
            std::memset(dst + out, src[in++], static_cast<size_t>(repeat));
            out += repeat;
        }
    }
    return out;
}

bool CImageTiff::ReadStrips(std::uint8_t *destination, int rows, int rowBytes, int first, int count)
{
    const long long total = static_cast<long long>(rows) * rowBytes;
    // With 10 rows of 100 bytes and 4 rows per strip, the strips are asked for 400, 400 and 200
    // bytes.
    const long long stripBytes = static_cast<long long>(m_Layout.rowsPerStrip) * rowBytes;
    const int strips = static_cast<int>(m_Layout.stripOffsets.size());
    std::memset(destination, 0, static_cast<size_t>(total));
    std::vector<std::uint8_t> work;
    long long done = 0;
    for (int s = first; s < first + count && s < strips && done < total; ++s) {
        // A strip never fills more than its own rows of what is left.
        const long long want = std::min(stripBytes, total - done);
        // A strip with no byte count is taken as empty, which then fails as missing data.
        long long stored = s < static_cast<int>(m_Layout.stripByteCounts.size()) ? m_Layout.stripByteCounts[s] : 0;
        if (m_Layout.compression == 1)
            stored = std::min(stored, want);
        else
            stored = std::min(stored, 2 * want + 1024);  // PackBits never grows data more than this
        if (std::fseek(m_File, m_Layout.baseOffset + static_cast<long>(m_Layout.stripOffsets[s]), SEEK_SET) != 0)
            return false;
        work.assign(static_cast<size_t>(stored), 0);
        const size_t got = std::fread(work.data(), 1, work.size(), m_File);
        long long made = 0;
        if (m_Layout.compression == 1) {
            if (got > 0)  // an empty strip leaves no buffer to copy from
                std::memcpy(destination + done, work.data(), got);
            made = static_cast<long long>(got);
        } else {
            made = UnPackBits(work.data(), destination + done, static_cast<int>(got), static_cast<int>(want));
        }
        if (made < want) {
            // Zero tells ReadPlane that data was missing or damaged, so it reports a decompression
            // error and not a system error. A failed seek above leaves errno as it was set.
            errno = 0;
            return false;
        }
        done += want;
    }
    // Reached when the strips ran out before the rows were full.
    if (done < total) {
        errno = 0;
        return false;
    }
    return true;
}

void CImageTiff::ReadPlane(std::uint8_t *out, int samplesPerRow, int first, int count, const char *context,
                           const char *category)
{
    const int bits = m_Layout.bitsPerSample;
    // Rows are padded to whole bytes: 3 samples of 6 bits are 18 bits and take 3 bytes.
    const int rowBytes = RowBytes(samplesPerRow, bits);
    std::vector<std::uint8_t> stored;
    std::uint8_t *target = out;
    // Samples of 8 bits and more go straight into out; narrower ones need a packed copy first,
    // since unpacking makes them larger.
    if (bits < 8) {
        stored.resize(static_cast<size_t>(rowBytes) * m_Height);
        target = stored.data();
    }
    if (!ReadStrips(target, m_Height, rowBytes, first, count)) {
        // Saved first, because closing the file may change errno.
        const int error = errno;
        CloseStream();
        if (error)
            ThrowWindowsError(context, __LINE__, error, "Reading image data");
        ThrowBrondiException(context, __LINE__, "Decompression error", category);
    }
    if (bits < 8) {
        const int mask = (1 << bits) - 1;
        for (int r = 0; r < m_Height; ++r) {
            const std::uint8_t *row = stored.data() + static_cast<size_t>(r) * rowBytes;
            std::uint8_t *dst = out + static_cast<size_t>(r) * samplesPerRow;
            for (int i = 0; i < samplesPerRow; ++i) {
                const long long bit = static_cast<long long>(i) * bits;
                // Samples are packed from the high bit down, and the shift may be negative. For
                // 6-bit samples, sample 1 starts at bit 6, so the shift is -4 and the pair of
                // bytes moves right by 4: the low 2 bits of the first byte join the top 4 of the
                // second.
                const int shift = 8 - bits - static_cast<int>(bit % 8);
                // Sample widths that do not divide 8 may straddle two bytes.
                int word = row[bit / 8] << 8;
                // The last byte of a row has no neighbour, and a sample that ends in it needs
                // none.
                if (bit / 8 + 1 < rowBytes)
                    word |= row[bit / 8 + 1];
                dst[i] = static_cast<std::uint8_t>((word >> (8 + shift)) & mask);
            }
        }
    }
}

void CImageTiff::GetRawImage(int, void *destination)
{
    const char *context = "CImageTiff::GetRawImage";
    if (m_Layout.samplesPerPixel == 3)
        ThrowBrondiException(context, __LINE__, "GetRawImage should not be called for Color Images",
                             "Programming Error.");
    if (m_Layout.compression != 1 && m_Layout.compression != kPackBits)
        ThrowBrondiException(context, __LINE__, CompressionText(m_Layout.compression), "Decompressing image");
    OpenStream(context, "Can't open image file");
    m_PixelCount = m_Width * m_Height;
    const int samples = m_Layout.samplesPerPixel == 1 || m_Layout.samplesPerPixel == 3 ? 1
                                                                                         : m_Layout.samplesPerPixel;
    auto *out = static_cast<std::uint8_t *>(destination);
    if (samples == 1) {
        ReadPlane(out, m_Width, 0, static_cast<int>(m_Layout.stripOffsets.size()), context,
                  "Decompressing monochrome image data");
    } else {
        // Extra samples (grey with alpha): the first sample of each pixel.
        const int bytes = m_Depth / 8;
        // Holds all samples before the extra ones are dropped. Grey with alpha at 16 bits has 2
        // samples of 2 bytes, so pixel p starts at byte 4p and its first 2 bytes are kept.
        std::vector<std::uint8_t> all(static_cast<size_t>(m_PixelCount) * samples * bytes);
        if (m_Layout.bitsPerSample < 8)
            all.resize(static_cast<size_t>(m_PixelCount) * samples);
        ReadPlane(all.data(), m_Width * samples, 0, static_cast<int>(m_Layout.stripOffsets.size()), context,
                  "Decompressing monochrome image data");
        for (int p = 0; p < m_PixelCount; ++p)
            std::memcpy(out + static_cast<size_t>(p) * bytes, all.data() + static_cast<size_t>(p) * samples * bytes,
                        static_cast<size_t>(bytes));
    }
    // Must come before the inversion below, which compares and subtracts sample values.
    if (m_Depth == 16 || m_Depth == 32)
        SwapBuf(destination, m_PixelCount, m_Depth);
    CloseStream();
    if (m_Layout.photometric == 0) {
        // White is zero: the frame's largest value is black.
        long long max = 0;
        for (int p = 0; p < m_PixelCount; ++p) {
            // Widened to long long so that unsigned 32-bit samples keep their value.
            long long v = m_Depth == 8 ? out[p] : m_Depth == 16 ? LoadSample<std::uint16_t>(out, p)
                                                                : LoadSample<std::uint32_t>(out, p);
            max = std::max(max, v);
        }
        // Mirrors against the largest value found, not the full range of the depth: with a maximum
        // of 200, 0 becomes 200, 50 becomes 150 and 200 becomes 0. A frame of one single value
        // becomes all 0.
        for (int p = 0; p < m_PixelCount; ++p) {
            if (m_Depth == 8)
                out[p] = static_cast<std::uint8_t>(max - out[p]);
            else if (m_Depth == 16)
                StoreSample<std::uint16_t>(out, p, static_cast<std::uint16_t>(max - LoadSample<std::uint16_t>(out, p)));
            else
                StoreSample<std::uint32_t>(out, p, static_cast<std::uint32_t>(max - LoadSample<std::uint32_t>(out, p)));
        }
        // Extremes noted before the inversion would no longer match the samples.
        ClearExtremes();
    }
}

std::uint8_t *CImageTiff::GetImageRGB(int)
{
    if (m_RGBBuf)
        return m_RGBBuf;
    const char *context = "CImageTiff::GetImageRGB";
    // The colour result has one byte per sample, whatever depth ICImageTiff chose for the grey
    // image.
    m_Depth = 8;
    m_PixelCount = m_Width * m_Height;
    m_FrameSize = m_PixelCount;
    const int photometric = m_Layout.photometric;
    if (m_Layout.compression != 1 && m_Layout.compression != kPackBits)
        ThrowBrondiException(context, __LINE__, "Decompression error", "Unsupported/unknown format");
    const int samples = std::max(1, m_Layout.samplesPerPixel);
    // Two kinds pass: photometric 2 with at least three samples of exactly 8 bits, and photometric
    // 3 with indices of at most 8 bits.
    if (photometric == 2 ? (samples < 3 || m_Layout.bitsPerSample != 8)
                         : (photometric != 3 || m_Layout.bitsPerSample > 8)) {
        if (m_Layout.compression != 1 && photometric != 2 && photometric != 3)
            ThrowBrondiException(context, __LINE__, "Can't convert monochrome to rgb", "Unimplemented feature");
        ThrowBrondiException(context, __LINE__, "Can't convert to RGB image", "Function not implemented");
    }
    const char *category = m_Layout.compression == 1 ? "Reading image data" : "Reading Packed Bits format";
    OpenStream(context, "Opening file");
    const size_t pixels = static_cast<size_t>(m_PixelCount);
    std::uint8_t *rgb = AllocPixels(3 * pixels);
    try {
        const int strips = static_cast<int>(m_Layout.stripOffsets.size());
        // The strips of one plane follow those of the plane before. With 6 strips s is 2, and the
        // planes start at strips 0, 2 and 4.
        if (photometric == 2 && m_Layout.planarConfig == 2) {
            // Three planes of s strips each.
            const int s = (strips + 2) / 3;
            std::vector<std::uint8_t> planes(3 * pixels);
            for (int c = 0; c < 3; ++c)
                ReadPlane(planes.data() + c * pixels, m_Width, c * s, s, context, category);
            InterleavePlanes(rgb, planes.data(), planes.data() + pixels, planes.data() + 2 * pixels, m_PixelCount);
        } else if (photometric == 2) {
            std::vector<std::uint8_t> chunky(static_cast<size_t>(samples) * pixels);
            ReadPlane(chunky.data(), m_Width * samples, 0, strips, context, category);
            // Samples after the third, such as alpha, are dropped.
            for (size_t p = 0; p < pixels; ++p)
                std::memcpy(rgb + 3 * p, chunky.data() + static_cast<size_t>(samples) * p, 3);
        } else {
            std::vector<std::uint8_t> indices(static_cast<size_t>(samples) * pixels);
            ReadPlane(indices.data(), m_Width * samples, 0, strips, context, category);
            const int n = m_Layout.colorCount;
            const std::uint16_t *map = m_Layout.colorMap;
            // A map too short for three full tables is not used at all, which keeps the lookups
            // below inside it.
            const bool whole = map && n > 0 && m_Layout.colorMapValues >= 3 * n;
            for (size_t p = 0; p < pixels; ++p) {
                const int v = indices[static_cast<size_t>(samples) * p];
                // Indices beyond the map are black.
                if (whole && v < n) {
                    // The map holds n reds, then n greens, then n blues. With n = 256, index 5
                    // reads entries 5, 261 and 517; the shift keeps the high byte of each 16-bit
                    // value.
                    rgb[3 * p] = static_cast<std::uint8_t>(map[v] >> 8);
                    rgb[3 * p + 1] = static_cast<std::uint8_t>(map[n + v] >> 8);
                    rgb[3 * p + 2] = static_cast<std::uint8_t>(map[2 * n + v] >> 8);
                }
            }
        }
    } catch (...) {
        // The buffer is not yet in m_RGBBuf, so it has to be freed here; a later call then starts
        // afresh.
        std::free(rgb);
        CloseStream();
        throw;
    }
    CloseStream();
    m_RGBBuf = rgb;
    return m_RGBBuf;
}
