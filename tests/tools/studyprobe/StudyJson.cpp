/*
 * Turns an opened study into one line of JSON: the study's info fields, then an entry per image
 * with its size, depth and an MD5 for each frame. StudyJson walks the image list and hands each
 * image to ImageJson, which hashes the frames through SamplesMd5 and can also save them to disk.
 * Digests stand in for the pixels, so an image's buffers can be freed as soon as its entry is
 * built. Two environment variables change the run: one saves the frames, the other limits the work
 * to a single image.
 */
#include "StudyJson.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Image.h"
#include "NumberText.h"
#include "PtStdy.h"
#include "StudyInfo.h"
#include "Utf8Text.h"

// UTF-8 goes out as it is; bytes of any other text as \u00XX escapes.
std::string JsonString(const std::string &s)
{
    const bool utf8 = IsUtf8(s);
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f || (c > 0x7f && !utf8)) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Rebuilds each sample as a number and writes it low byte first, so the digest doesn't depend on
// the machine's byte order: the 16-bit value 0x1234 is hashed as 34 12. The caller must supply
// count samples of bits / 8 bytes each, and v has room for four bytes at most.
std::string SamplesMd5(const void *samples, int count, int bits)
{
    const int size = bits / 8;
    std::vector<unsigned char> bytes(static_cast<size_t>(count) * size);
    const auto *p = static_cast<const unsigned char *>(samples);
    for (int i = 0; i < count; ++i) {
        const unsigned char *sample = p + static_cast<size_t>(i) * size;
        std::uint32_t v = 0;
        if (size == 2) {
            std::uint16_t w;
            // Copied rather than read through a cast pointer, as the buffer needn't be aligned for
            // the wider type.
            std::memcpy(&w, sample, 2);
            v = w;
        } else if (size == 4) {
            std::memcpy(&v, sample, 4);
        } else {
            // Other sizes are taken as low byte first already: 01 02 03 gives v = 0x030201 and is
            // written back as 01 02 03.
            for (int b = size - 1; b >= 0; --b)
                v = v << 8 | sample[b];
        }
        // Machine order in, little-endian out.
        for (int b = 0; b < size; ++b)
            bytes[static_cast<size_t>(i) * size + b] = static_cast<unsigned char>(v >> (8 * b));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    // Filled in by EVP_Digest; MD5 gives 16 bytes, hence 32 hex digits.
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

namespace {
std::string InfoJson(const StudyInfo &info)
{
    std::string out = "{";
    // Adds a comma unless out holds just the opening brace. The copy ends at the terminator or
    // after 64 bytes, whichever comes first, so a field without a terminator isn't read further.
    auto text = [&](const char *name, const char *value) {
        if (out.size() > 1)
            out += ",";
        out += JsonString(name) + ":" + JsonString(std::string(value, strnlen(value, 64)));
    };
    // Puts its comma in front unconditionally, so it may only be used once a member has been
    // written.
    auto number = [&](const char *name, long long value) {
        out += std::string(",") + JsonString(name) + ":" + std::to_string(value);
    };
    out += JsonString("valid") + ":" + std::to_string(info.valid);
    text("typeName", info.typeName);
    text("typeCode", info.typeCode);
    text("patientName", info.patientName);
    text("patientId", info.patientId);
    text("description", info.description);
    text("acquisition", info.acquisition);
    text("date", info.date);
    text("formatText", info.formatText);
    text("formatText2", info.formatText2);
    text("notes", info.notes);
    text("fileName", info.fileName);
    text("folder", info.folder);
    number("numFiles", info.numFiles);
    number("numTimeSlots", info.numTimeSlots);
    number("width", info.width);
    number("height", info.height);
    number("numImages", info.numImages);
    number("bitsPerPixel", info.bitsPerPixel);
    number("floatPixels", info.floatPixels);
    number("compressed", info.compressed);
    number("lossy", info.lossy);
    // Doesn't go through number, whose long long parameter would drop the fraction.
    out += std::string(",") + JsonString("compressionRatio") + ":" + FormatGeneral(info.compressionRatio, 6);
    number("numStudies", info.numStudies);
    return out + "}";
}

// With STUDYPROBE_FRAMES=DIR each frame's samples also go to DIR/<image>_<frame>.raw
// as the MD5 sees them (little-endian), for tests that compare within a tolerance.
void SaveSamples(int index, int frame, const void *samples, int count, int bits)
{
    const char *dir = std::getenv("STUDYPROBE_FRAMES");
    // An empty variable counts as unset.
    if (!dir || !*dir)
        return;
    const std::string path = std::string(dir) + "/" + std::to_string(index) + "_" + std::to_string(frame) + ".raw";
    // The folder isn't created here; if the file can't be opened the frame is skipped silently and
    // the JSON stays the same.
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return;
    std::fwrite(samples, static_cast<size_t>(bits / 8), static_cast<size_t>(count), out);  // x86: little-endian
    std::fclose(out);
}

std::string ImageJson(int index, CImage &image)
{
    std::string md5s;
    for (int f = 0; f < image.GetNumFrames(); ++f) {
        const void *samples = image.GetImage(static_cast<std::int16_t>(f));
        // Colour frames are left to the RGB loop below: both would use the same
        // <image>_<frame>.raw name, and the later would overwrite the earlier.
        if (!image.IsColor())
            SaveSamples(index, f, samples, image.GetWidth() * image.GetHeight(), image.GetCurDepth());
        if (f)
            md5s += ",";
        md5s += JsonString(SamplesMd5(samples, image.GetWidth() * image.GetHeight(), image.GetCurDepth()));
    }
    // Colour images also give the MD5 of each frame's interleaved RGB bytes.
    std::string rgb;
    // For other images rgb stays empty, so the key is missing altogether instead of holding an
    // empty list.
    if (image.IsColor()) {
        rgb = ",\"rgb_md5\":[";
        for (int f = 0; f < image.GetNumFrames(); ++f) {
            const std::uint8_t *bytes = image.GetImageRGB(f);
            // Each pixel is three 8-bit samples, so an 8 x 8 frame gives 192.
            SaveSamples(index, f, bytes, image.GetWidth() * image.GetHeight() * 3, 8);
            rgb += (f ? ",\"" : "\"") + SamplesMd5(bytes, image.GetWidth() * image.GetHeight() * 3, 8) + "\"";
        }
        rgb += "]";
    }
    return "{\"index\":" + std::to_string(index) + ",\"width\":" + std::to_string(image.GetWidth())
           + ",\"height\":" + std::to_string(image.GetHeight()) + ",\"frames\":" + std::to_string(image.GetNumFrames())
           + ",\"bits\":" + std::to_string(image.GetCurDepth()) + ",\"frame_md5\":[" + md5s + "]" + rgb + "}";
}
}  // namespace

std::string StudyJson(const std::string &file, CPtStdy &study)
{
    // The result is reported as "head" and not tested: the info and the images are asked for
    // whatever it is.
    const int head = study.GetHead();
    StudyInfo info;
    study.GetStdyInfo(&info);
    // Stays null if no list is handed back; the loop then doesn't run and "images" is an empty
    // array.
    CImageList *images = nullptr;
    study.GetImageList(&images);
    std::string list;
    // STUDYPROBE_ONLY_IMAGE=N loads the pixels of image N alone (the others are
    // listed without them): the memory of loading one frame of a large object.
    const char *only = std::getenv("STUDYPROBE_ONLY_IMAGE");
    // Unset, empty or negative means all images. Text without digits is read as 0 and so selects
    // the first image.
    const long onlyImage = only && *only ? std::strtol(only, nullptr, 10) : -1;
    for (INT_PTR i = 0; images && i < images->GetSize(); ++i) {
        if (i)
            list += ",";
        if (onlyImage >= 0 && i != onlyImage) {
            // Skipped images keep an entry with their index, so positions in the array still match
            // the study's list.
            list += "{\"index\":" + std::to_string(i) + "}";
            continue;
        }
        list += ImageJson(static_cast<int>(i), *images->GetAt(i));
        images->GetAt(i)->FreeBuffers(true);  // one image's pixels in memory at a time
    }
    // "format" is the runtime class name of the study object, so it tells which concrete class
    // handled the file.
    return "{\"file\":" + JsonString(file) + ",\"format\":" + JsonString(study.GetRuntimeClass()->m_lpszClassName)
           + ",\"head\":" + std::to_string(head) + ",\"info\":" + InfoJson(info) + ",\"images\":[" + list + "]}";
}
