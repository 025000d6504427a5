#include "Jpeg2000Decoder.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>

#include "CodestreamCheck.h"
#include "SampleStore.h"

namespace {
// The codestream in memory, read by OpenJPEG through its stream callbacks.
struct MemoryStream {
    const std::uint8_t *data;
    OPJ_SIZE_T size;
    OPJ_SIZE_T at;
};

OPJ_SIZE_T ReadMemory(void *buffer, OPJ_SIZE_T bytes, void *user)
{
    auto *s = static_cast<MemoryStream *>(user);
    if (s->at >= s->size)
        return static_cast<OPJ_SIZE_T>(-1);
    const OPJ_SIZE_T n = std::min(bytes, s->size - s->at);
    std::memcpy(buffer, s->data + s->at, n);
    s->at += n;
    return n;
}

OPJ_OFF_T SkipMemory(OPJ_OFF_T bytes, void *user)
{
    auto *s = static_cast<MemoryStream *>(user);
    if (bytes < 0) {
        const OPJ_SIZE_T back = std::min<OPJ_SIZE_T>(static_cast<OPJ_SIZE_T>(-bytes), s->at);
        s->at -= back;
        return -static_cast<OPJ_OFF_T>(back);
    }
    const OPJ_SIZE_T forward = std::min<OPJ_SIZE_T>(static_cast<OPJ_SIZE_T>(bytes), s->size - s->at);
    s->at += forward;
    return static_cast<OPJ_OFF_T>(forward);
}

OPJ_BOOL SeekMemory(OPJ_OFF_T to, void *user)
{
    auto *s = static_cast<MemoryStream *>(user);
    if (to < 0 || static_cast<OPJ_SIZE_T>(to) > s->size)
        return OPJ_FALSE;
    s->at = static_cast<OPJ_SIZE_T>(to);
    return OPJ_TRUE;
}

void KeepError(const char *message, void *user)
{
    auto *reason = static_cast<std::string *>(user);
    if (reason->empty()) {
        *reason = message ? message : "";
        while (!reason->empty() && (reason->back() == '\n' || reason->back() == ' '))
            reason->pop_back();
    }
}

void Ignore(const char *, void *) {}

// Frees what OpenJPEG gave, whichever way the decode ends.
struct Session {
    opj_codec_t *codec = nullptr;
    opj_stream_t *stream = nullptr;
    opj_image_t *image = nullptr;
    ~Session()
    {
        if (image)
            opj_image_destroy(image);
        if (stream)
            opj_stream_destroy(stream);
        if (codec)
            opj_destroy_codec(codec);
    }
};

// Where the SIZ marker's segment starts, found as OpenJPEG finds it: the
// first marker after SOC, past words it skips as unknown (two bytes at a
// time); 0 when another marker comes first (OpenJPEG refuses that itself).
std::size_t FindSiz(const std::uint8_t *coded, std::size_t length)
{
    if (length < 4 || coded[0] != 0xFF || coded[1] != 0x4F)
        return 0;
    for (std::size_t at = 2; at + 2 <= length; at += 2) {
        const unsigned word = static_cast<unsigned>(coded[at] << 8 | coded[at + 1]);
        if (word == 0xFF51)
            return at + 2;
        const bool marker = word >= 0xFF4F && word <= 0xFF93;  // every marker OpenJPEG knows
        if (marker || (at == 2 && word < 0xFF00))
            return 0;
    }
    return 0;
}

// The picture of a codestream's SIZ marker, checked against the frame's
// before OpenJPEG reads the header: OpenJPEG sets up every tile first, and
// a damaged SIZ of a small frame can ask for tens of thousands of tiles
// (seconds and hundreds of megabytes before its picture is seen to be
// wrong).  Empty when it agrees, or is left to OpenJPEG.
std::string CheckSiz(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout)
{
    const std::size_t siz = FindSiz(coded, length);
    constexpr std::size_t kFirstComponent = 38;
    if (siz == 0 || length <= siz + kFirstComponent)
        return {};
    auto u32 = [&](std::size_t at) {
        const std::uint8_t *p = coded + siz + at;
        return static_cast<long long>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    };
    const long long x1 = u32(4), y1 = u32(8), x0 = u32(12), y0 = u32(16);
    const long long tileWidth = u32(20), tileHeight = u32(24), tileX0 = u32(28), tileY0 = u32(32);
    if (x0 >= x1 || y0 >= y1 || tileWidth == 0 || tileHeight == 0 || tileX0 > x0 || tileY0 > y0)
        return {};  // not a picture: OpenJPEG says why
    const int components = coded[siz + 36] << 8 | coded[siz + 37];
    std::string wrong = CheckPicture(layout, x1 - x0, y1 - y0, components, (coded[siz + kFirstComponent] & 0x7F) + 1);
    if (!wrong.empty())
        return wrong;
    // Every tile of a well-formed grid holds a pixel of the picture.
    const long long pixels = (x1 - x0) * (y1 - y0);
    const long long across = (x1 - tileX0 + tileWidth - 1) / tileWidth, down = (y1 - tileY0 + tileHeight - 1) / tileHeight;
    if (across > pixels || down > pixels / across)
        return "the codestream's tiles (" + std::to_string(across) + " x " + std::to_string(down)
               + ") outnumber its pixels";
    return {};
}

bool IsJp2File(const std::uint8_t *coded, std::size_t length)
{
    static const std::uint8_t kSignature[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' '};
    return length >= sizeof kSignature && std::memcmp(coded, kSignature, sizeof kSignature) == 0;
}
}  // namespace

std::string Jpeg2000Decoder::Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                                    std::uint8_t *out)
{
    if (length < 2)
        return "no codestream";
    std::string reason = CheckSiz(coded, length, layout);
    if (!reason.empty())
        return reason;
    Session s;
    s.codec = opj_create_decompress(IsJp2File(coded, length) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    if (!s.codec)
        return "the decoder could not start";
    opj_set_error_handler(s.codec, KeepError, &reason);
    opj_set_warning_handler(s.codec, Ignore, nullptr);
    opj_set_info_handler(s.codec, Ignore, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(s.codec, &parameters))
        return reason.empty() ? "the decoder could not start" : reason;
    // A codestream cut short is an error, not a picture with its end missing.
    opj_decoder_set_strict_mode(s.codec, OPJ_TRUE);
    MemoryStream memory{coded, length, 0};
    s.stream = opj_stream_create(64 * 1024, OPJ_TRUE);
    if (!s.stream)
        return "out of memory";
    opj_stream_set_user_data(s.stream, &memory, nullptr);
    opj_stream_set_user_data_length(s.stream, length);
    opj_stream_set_read_function(s.stream, ReadMemory);
    opj_stream_set_skip_function(s.stream, SkipMemory);
    opj_stream_set_seek_function(s.stream, SeekMemory);
    if (!opj_read_header(s.stream, s.codec, &s.image) || !s.image)
        return reason.empty() ? "the codestream's header is not readable" : reason;
    const opj_image_t &header = *s.image;
    if (header.numcomps < 1 || !header.comps)
        return "the codestream has no components";
    const int precision = static_cast<int>(header.comps[0].prec);
    std::string wrong = CheckPicture(layout, static_cast<long long>(header.x1) - header.x0,
                                     static_cast<long long>(header.y1) - header.y0,
                                     static_cast<int>(header.numcomps), precision);
    if (!wrong.empty())
        return wrong;
    for (OPJ_UINT32 c = 0; c < header.numcomps; ++c)
        if (header.comps[c].dx != 1 || header.comps[c].dy != 1 || static_cast<int>(header.comps[c].prec) != precision)
            return "the codestream's components differ in size or precision";
    if (!opj_decode(s.codec, s.stream, s.image) || !opj_end_decompress(s.codec, s.stream))
        return reason.empty() ? "the codestream is damaged" : reason;
    const opj_image_t &image = *s.image;
    const std::size_t pixels = static_cast<std::size_t>(layout.columns) * layout.rows;
    for (OPJ_UINT32 c = 0; c < image.numcomps; ++c)
        if (!image.comps[c].data || static_cast<std::size_t>(image.comps[c].w) * image.comps[c].h != pixels)
            return "the decoded components do not cover the frame";
    // Signed samples in a stream that calls them unsigned are the stored bits as they are.
    const bool signExtend = layout.isSigned && !image.comps[0].sgnd && precision < 32;
    SampleStore store(layout, out);
    for (int c = 0; c < layout.samples; ++c) {
        const OPJ_INT32 *data = image.comps[c].data;
        if (signExtend)
            for (std::size_t p = 0; p < pixels; ++p)
                store.Put(p, c, SignExtend(data[p], precision));
        else
            for (std::size_t p = 0; p < pixels; ++p)
                store.Put(p, c, data[p]);
    }
    return {};
}
