// 8-bit JPEG through libjpeg-turbo with its defaults (accurate integer IDCT,
// YCbCr to RGB), except that a colour stream silent about its colours takes
// them from the caller. Errors return through setjmp/longjmp instead of exiting;
// warnings are counted and nothing is printed. Warnings about damaged scan
// data (the decoder would make up pixels) count as failures; those that leave
// the picture whole (odd scan parameters, stray bytes, a missing end marker
// after the last row) do not.  The first failure's message is the reason a
// frame decoded in memory gives.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "FileBytes.h"
#include "JpegFrames.h"
#include "jpeglibs.h"

namespace {
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool corrupt;
    char reason[JMSG_LENGTH_MAX];  // the library's first error or damage warning
};

// Keeps the library's message of the first fault.
void KeepReason(j_common_ptr cinfo)
{
    auto *errors = reinterpret_cast<ErrorManager *>(cinfo->err);
    if (!errors->reason[0])
        cinfo->err->format_message(cinfo, errors->reason);
}

[[noreturn]] void OnError(j_common_ptr cinfo)
{
    KeepReason(cinfo);
    std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

// Whether the data may end here without pixels being made up: in a single
// sequential scan holding every component, running out of data before the
// last bits are needed is reported as a damaged scan of its own; in other
// pictures only after every row has been delivered.
bool MayEndHere(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return false;
    const auto *d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->output_height == 0)
        return false;  // still in the headers
    const bool singleScan = !d->progressive_mode && d->comps_in_scan == d->num_components;
    return singleScan || d->output_scanline >= d->output_height;
}

void OnMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    ++cinfo->err->num_warnings;
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
        // The data ran out: harmless only when it was the end marker that was missing.
        if (!MayEndHere(cinfo)) {
            reinterpret_cast<ErrorManager *>(cinfo->err)->corrupt = true;
            KeepReason(cinfo);
        }
        break;
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
        reinterpret_cast<ErrorManager *>(cinfo->err)->corrupt = true;
        KeepReason(cinfo);
        break;
    default:
        break;
    }
}

void OnOutput(j_common_ptr) {}

struct Picture {
    int width, height, bits, components;
};

// A failed decode: its reason copied out when the caller wants it.
int Failed(char *reason, const char *why)
{
    if (reason)
        std::snprintf(reason, JMSG_LENGTH_MAX, "%s", why[0] ? why : "the stream cannot be decoded");
    return 1;
}

// Whether the stream says what its three components hold: a JFIF or Adobe
// marker, or the component IDs the library knows (1, 2, 3 and 'R', 'G', 'B').
// Without any of them the library guesses YCbCr.
bool SaysItsColours(const jpeg_decompress_struct &cinfo)
{
    if (cinfo.saw_JFIF_marker || cinfo.saw_Adobe_marker)
        return true;
    const int a = cinfo.comp_info[0].component_id, b = cinfo.comp_info[1].component_id,
              c = cinfo.comp_info[2].component_id;
    return (a == 1 && b == 2 && c == 3) || (a == 'R' && b == 'G' && c == 'B');
}

// Reads the header (and, with a buffer, the pixels) of the stream in memory;
// with `reason` (JMSG_LENGTH_MAX bytes), why it failed.  Kept free of
// objects with destructors: longjmp leaves it.
int Decode(const std::uint8_t *data, std::size_t length, std::uint8_t *buffer, long size, Picture *picture,
           JpegColours colours, char *reason = nullptr)
{
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = OnError;
    errors.pub.emit_message = OnMessage;
    errors.pub.output_message = OnOutput;
    errors.corrupt = false;
    errors.reason[0] = 0;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return Failed(reason, errors.reason);
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(length));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return Failed(reason, "the stream holds no picture");
    }
    if (picture) {
        picture->width = static_cast<int>(cinfo.image_width);
        picture->height = static_cast<int>(cinfo.image_height);
        picture->bits = cinfo.data_precision;
        picture->components = cinfo.num_components;
    }
    if (!buffer) {
        jpeg_destroy_decompress(&cinfo);
        return errors.corrupt ? Failed(reason, errors.reason) : 0;
    }
    if (colours != kJpegColoursUnknown && cinfo.num_components == 3 && !SaysItsColours(cinfo))
        cinfo.jpeg_color_space = colours == kJpegColoursRGB ? JCS_RGB : JCS_YCbCr;
    jpeg_calc_output_dimensions(&cinfo);
    const std::size_t rowBytes = static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components;
    if (size < 0 || rowBytes * cinfo.output_height > static_cast<std::size_t>(size)) {
        char larger[JMSG_LENGTH_MAX];
        std::snprintf(larger, sizeof larger, "the picture (%ux%u, %d components) is larger than the frame",
                      cinfo.output_width, cinfo.output_height, cinfo.output_components);
        jpeg_destroy_decompress(&cinfo);
        return Failed(reason, larger);
    }
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = buffer + rowBytes * cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            break;
    }
    const bool complete = cinfo.output_scanline == cinfo.output_height;
    if (complete)
        jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (!complete)
        return Failed(reason, errors.reason[0] ? errors.reason : "the picture ends before its last row");
    return errors.corrupt ? Failed(reason, errors.reason) : 0;
}
}  // namespace

int JPEG8_readFile(const char *path, long offset, void *buffer, long size)
{
    return JPEG8_readFileColours(path, offset, buffer, size, kJpegColoursUnknown);
}

int JPEG8_readFileColours(const char *path, long offset, void *buffer, long size, JpegColours colours)
{
    if (!buffer)
        return 1;
    FileBytes file(path, offset, JpegStreamLength);
    if (file.Error())
        return UnreadableFile(file.Error());
    std::uint8_t *data = file.Data();
    if (!data)
        return 1;
    return Decode(data, file.Size(), static_cast<std::uint8_t *>(buffer), size, nullptr, colours);
}

int JPEG8_GetInfoFile(const char *path, long offset, int *width, int *height, int *bits, int *components)
{
    FileBytes file(path, offset, JpegStreamLength);
    if (file.Error())
        return UnreadableFile(file.Error());
    std::uint8_t *data = file.Data();
    const std::size_t length = file.Size();
    if (!data)
        return 1;
    Picture picture{};
    if (Decode(data, length, nullptr, 0, &picture, kJpegColoursUnknown) != 0) {
        // The 8-bit library stops at a 12-bit frame header; its caller still
        // needs the size and precision to pick the 12-bit library.
        JpegFrameInfo info;
        if (!ReadJpegFrameInfo(data, length, info) || info.precision == 8)
            return 1;
        picture = {info.width, info.height, info.precision, info.components};
    }
    if (width)
        *width = picture.width;
    if (height)
        *height = picture.height;
    if (bits)
        *bits = picture.bits;
    if (components)
        *components = picture.components;
    return 0;
}

std::string DecodeJpeg8InMemory(const std::uint8_t *data, std::size_t length, void *buffer, long size,
                                JpegColours colours)
{
    length = JpegStreamBytes(data, length);
    if (!data || length == 0 || !buffer)
        return "the frame is empty";
    char reason[JMSG_LENGTH_MAX] = "";
    if (Decode(data, length, static_cast<std::uint8_t *>(buffer), size, nullptr, colours, reason) != 0)
        return reason;
    return {};
}
