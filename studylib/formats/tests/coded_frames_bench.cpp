// Decoding speed of a multi-frame object of each newer coding, loaded frame
// by frame through the study (the file read, the frame table, the decoder),
// against the reference tools' libraries decoding the same codestreams the
// way the tools do (CharLS as dcmdjpls, OpenJPEG as opj_decompress, OpenJPH
// as ojph_expand, libjxl on one thread as djxl --num_threads=1), in one run,
// each turn of ours beside one of the reference's.  HTJ2K, which OpenJPEG
// decodes here, is measured against both OpenJPH and OpenJPEG.
// The codestreams are made by the public encoders (CharLS, opj_compress,
// ojph_compress, cjxl) from 512 x 512 12-bit pictures; every frame must equal
// the reference decode and the picture coded.  Prints each ratio (ours over
// the reference; 1.2 is the aim).
//
// usage: coded_frames_bench [--frames N] [--runs R] [--no-ratio]
//   (defaults 16 frames, best of 3 runs; --no-ratio checks the frames only)
#include <charls/charls.h>
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <openjpeg.h>
#include <openjph/ojph_arch.h>  // first: the others need its macros
#include <openjph/ojph_codestream.h>
#include <openjph/ojph_file.h>
#include <openjph/ojph_mem.h>
#include <openjph/ojph_params.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "coded_object_file.h"

namespace {
constexpr int kSize = 512;
constexpr int kBits = 12;
using coded_object::Bytes;
using coded_object::ReadAll;
using coded_object::Seconds;
using coded_object::Frame;

Frame Picture(int frame)
{
    std::mt19937 random(static_cast<unsigned>(frame) + 1);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double top = (1 << kBits) - 1;
    Frame out(kSize * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double v = top * (0.45 + 0.3 * std::sin((x + 5 * frame) / 40.0) * std::cos(y / 30.0))
                             + top * 0.01 * noise(random);
            out[static_cast<size_t>(y) * kSize + x] = static_cast<std::uint16_t>(std::clamp(v, 0.0, top));
        }
    return out;
}


void Run(const std::string &command)
{
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

std::string WritePgm(const std::string &path, const Frame &f, int top)
{
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << kSize << " " << kSize << "\n" << top << "\n";
    for (std::uint16_t v : f) {
        const char word[2] = {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
        out.write(word, 2);
    }
    return path;
}

void WriteDicom(const std::string &path, const char *syntax, const std::vector<Bytes> &frames)
{
    coded_object::WriteDicom(path, syntax, frames, kSize, kBits);
}

// ---- the reference decoders, as the tools call their libraries
Frame CharLsDecode(const Bytes &coded)
{
    Frame out(kSize * kSize);
    charls::jpegls_decoder decoder(coded.data(), coded.size(), true);
    decoder.decode(out.data(), out.size() * 2);
    return out;
}

Frame OpenJpegDecode(const std::string &path)
{
    Frame out(kSize * kSize);
    opj_stream_t *stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
    opj_codec_t *codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_setup_decoder(codec, &parameters);
    opj_image_t *image = nullptr;
    if (opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) && opj_end_decompress(codec, stream))
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<std::uint16_t>(image->comps[0].data[i]);
    opj_image_destroy(image);
    opj_destroy_codec(codec);
    opj_stream_destroy(stream);
    return out;
}

Frame OpenJphDecode(const Bytes &coded)
{
    Frame out(kSize * kSize);
    ojph::mem_infile file;
    file.open(coded.data(), coded.size());
    ojph::codestream codestream;
    codestream.read_headers(&file);
    codestream.create();
    for (int y = 0; y < kSize; ++y) {
        ojph::ui32 component = 0;
        ojph::line_buf *line = codestream.pull(component);
        for (int x = 0; x < kSize; ++x)
            out[static_cast<size_t>(y) * kSize + x] = static_cast<std::uint16_t>(line->i32[x]);
    }
    codestream.close();
    return out;
}

Frame JxlDecode(const Bytes &coded)
{
    Frame out(kSize * kSize);
    JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(decoder.get(), coded.data(), coded.size());
    JxlDecoderCloseInput(decoder.get());
    JxlPixelFormat format{1, JXL_TYPE_UINT16, JXL_LITTLE_ENDIAN, 0};
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER)
            JxlDecoderSetImageOutBuffer(decoder.get(), &format, out.data(), out.size() * 2);
        else if (status != JXL_DEC_BASIC_INFO)
            break;
    }
    return out;
}

// ---- our path: the study, one image (data-set frame) at a time
std::vector<Frame> OursDecode(const std::string &path, bool &failed)
{
    return coded_object::LoadFrames(path, kSize, failed);
}

}  // namespace

int main(int argc, char **argv)
{
    int frames = 16, runs = 3;
    bool ratio = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--frames" && i + 1 < argc)
            frames = std::max(1, std::atoi(argv[++i]));
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--no-ratio")
            ratio = false;
    }
    const coded_object::WorkFolder work("codedbench");
    const std::string &dir = work.Path();
    if (dir.empty())
        return 1;

    std::vector<Frame> pictures;
    for (int f = 0; f < frames; ++f)
        pictures.push_back(Picture(f));
    struct Codec {
        const char *name;
        const char *syntax;
        std::vector<Bytes> coded;
        std::vector<std::string> files;
        std::function<Frame(size_t)> reference;
    };
    std::vector<Codec> codecs(5);
    codecs[0].name = "JPEG-LS (CharLS / dcmdjpls)";
    codecs[0].syntax = "1.2.840.10008.1.2.4.80";
    codecs[1].name = "JPEG 2000 (OpenJPEG / opj_decompress)";
    codecs[1].syntax = "1.2.840.10008.1.2.4.90";
    codecs[2].name = "HTJ2K (OpenJPH / ojph_expand)";
    codecs[2].syntax = "1.2.840.10008.1.2.4.201";
    codecs[3].name = "JPEG XL (libjxl / djxl)";
    codecs[3].syntax = "1.2.840.10008.1.2.4.110";
    // HTJ2K is decoded by OpenJPEG: against it too.
    codecs[4].name = "HTJ2K (OpenJPEG / opj_decompress)";
    codecs[4].syntax = "1.2.840.10008.1.2.4.201";
    for (int f = 0; f < frames; ++f) {
        const std::string base = dir + "/f" + std::to_string(f);
        const Frame &p = pictures[static_cast<size_t>(f)];
        charls::frame_info info{kSize, kSize, kBits, 1};
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(p.data());
        codecs[0].coded.push_back(charls::jpegls_encoder::encode(Bytes(bytes, bytes + p.size() * 2), info));
        const std::string pgm = WritePgm(base + ".pgm", p, (1 << kBits) - 1);
        Run("opj_compress -i " + pgm + " -o " + base + ".j2k");
        codecs[1].coded.push_back(ReadAll(base + ".j2k"));
        codecs[1].files.push_back(base + ".j2k");
        Run("ojph_compress -i " + pgm + " -o " + base + ".j2c -reversible true");
        codecs[2].coded.push_back(ReadAll(base + ".j2c"));
        codecs[4].coded.push_back(codecs[2].coded.back());
        codecs[4].files.push_back(base + ".j2c");
        // cjxl 0.7 keeps 12-bit PGM samples exactly only as 16-bit ones.
        const std::string wide = WritePgm(base + "w.pgm", p, 65535);
        Run("cjxl " + wide + " " + base + ".jxl -d 0 --quiet");
        codecs[3].coded.push_back(ReadAll(base + ".jxl"));
    }
    codecs[0].reference = [&](size_t f) { return CharLsDecode(codecs[0].coded[f]); };
    codecs[1].reference = [&](size_t f) { return OpenJpegDecode(codecs[1].files[f]); };
    codecs[2].reference = [&](size_t f) { return OpenJphDecode(codecs[2].coded[f]); };
    codecs[3].reference = [&](size_t f) { return JxlDecode(codecs[3].coded[f]); };
    codecs[4].reference = [&](size_t f) { return OpenJpegDecode(codecs[4].files[f]); };

    int status = 0;
    for (Codec &c : codecs) {
        const std::string path = dir + "/" + c.syntax + "_" + std::to_string(&c - codecs.data()) + ".dcm";
        WriteDicom(path, c.syntax, c.coded);
        bool failed = false;
        std::vector<Frame> ours, reference;
        // Turn about, so that a busy spell of the machine falls on both.
        double oursSeconds = 1e30, referenceSeconds = 1e30;
        for (int r = 0; r < runs; ++r) {
            oursSeconds = std::min(oursSeconds, Seconds([&] { ours = OursDecode(path, failed); }));
            referenceSeconds = std::min(referenceSeconds, Seconds([&] {
                                            reference.clear();
                                            for (size_t f = 0; f < c.coded.size(); ++f)
                                                reference.push_back(c.reference(f));
                                        }));
        }
        const bool same = !failed && ours == reference && reference == pictures;
        if (!same) {
            std::printf("%-40s frames differ from the reference decode or the picture\n", c.name);
            status = 1;
            continue;
        }
        if (ratio)
            std::printf("%-40s %d frames: ours %.1f ms, reference %.1f ms, ratio %.2f\n", c.name, frames,
                        oursSeconds * 1000, referenceSeconds * 1000, oursSeconds / referenceSeconds);
        else
            std::printf("%-40s %d frames: equal to the reference decode\n", c.name, frames);
    }
    return status;
}
