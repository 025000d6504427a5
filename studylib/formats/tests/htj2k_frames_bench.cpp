// HTJ2K objects loaded through the study in a host that first allocates and
// touches a lot of memory (2 GB by default), side by side with OpenJPEG
// decoding the same codestreams in this process.  The frames go to the
// decoder program: its start and every batch's round trip are in the
// figure, and a host holding gigabytes must not make them dearer.
// An object's decode cost is its load less the load of the same frames
// stored native; the ratio is that cost over OpenJPEG's own (1.2 is the
// bound).  Two objects of 16-bit frames, 64 x 64 and 256 x 256, each
// coded by ojph_compress from 16 pictures repeated.  Every frame must equal
// the picture.  Prints the peak memory, and how long writing the held memory
// again takes after the loads (no copy of it may be pending).
//
// usage: htj2k_frames_bench [--frames N] [--hold-mb M] [--runs R] [--size S] [--brief]
//   (defaults 2000 frames, 2048 MB, both sizes; best of 3 runs, of 10 below
//   500 frames, whose loads of some milliseconds a busy machine spreads
//   more; --size: that frame size only; --brief: no ratios)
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
#include <random>
#include <string>
#include <vector>

#include "Jpeg2000Decoder.h"
#include "coded_object_file.h"

namespace {
using coded_object::Bytes;
using coded_object::ReadAll;
using coded_object::Seconds;
using coded_object::Frame;
constexpr int kPictures = 16;
constexpr int kBits = 16;

Frame Picture(int size, int n)
{
    std::mt19937 random(static_cast<unsigned>(n) + 1);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double top = 65535;
    Frame out(static_cast<std::size_t>(size) * size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double v = top * (0.45 + 0.3 * std::sin((x + 5 * n) / 10.0) * std::cos(y / 8.0))
                             + top * 0.01 * noise(random);
            out[static_cast<std::size_t>(y) * size + x] = static_cast<std::uint16_t>(std::clamp(v, 0.0, top));
        }
    return out;
}


Bytes Htj2k(const std::string &base, const Frame &picture, int size)
{
    {
        std::ofstream out(base + ".pgm", std::ios::binary);
        out << "P5\n" << size << " " << size << "\n65535\n";
        for (std::uint16_t v : picture) {
            const char word[2] = {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
            out.write(word, 2);
        }
    }
    const std::string command =
        "ojph_compress -i " + base + ".pgm -o " + base + ".j2c -reversible true >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return ReadAll(base + ".j2c");
}

Bytes NativeBytes(const Frame &picture)
{
    const auto *at = reinterpret_cast<const std::uint8_t *>(picture.data());
    return Bytes(at, at + picture.size() * 2);
}


long PeakMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6) / 1024;
    return -1;
}

void Touch(std::vector<char> &held, char value)
{
    for (std::size_t at = 0; at < held.size(); at += 4096)
        held[at] = value;
}
}  // namespace

int main(int argc, char **argv)
{
    int frames = 2000, runs = 0;
    long holdMb = 2048;
    bool brief = false;
    std::vector<int> sizes{64, 256};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--frames" && i + 1 < argc)
            frames = std::max(1, std::atoi(argv[++i]));
        else if (a == "--hold-mb" && i + 1 < argc)
            holdMb = std::max(0L, std::atol(argv[++i]));
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--size" && i + 1 < argc)
            sizes = {std::clamp(std::atoi(argv[++i]), 8, 4096)};
        else if (a == "--brief")
            brief = true;
    }
    if (runs == 0)
        runs = frames < 500 ? 10 : 3;
    std::vector<char> held(static_cast<std::size_t>(holdMb) << 20);
    Touch(held, 1);

    const coded_object::WorkFolder work("htj2kbench");
    const std::string &dir = work.Path();
    if (dir.empty())
        return 1;

    int status = 0;
    for (int size : sizes) {
        std::vector<Frame> pictures;
        std::vector<Bytes> coded, native;
        for (int n = 0; n < kPictures; ++n) {
            pictures.push_back(Picture(size, n));
            coded.push_back(Htj2k(dir + "/p" + std::to_string(n), pictures.back(), size));
            native.push_back(NativeBytes(pictures.back()));
        }
        std::vector<Bytes> codedFrames, nativeFrames;
        for (int f = 0; f < frames; ++f) {
            codedFrames.push_back(coded[static_cast<std::size_t>(f % kPictures)]);
            nativeFrames.push_back(native[static_cast<std::size_t>(f % kPictures)]);
        }
        const std::string codedPath = dir + "/htj2k" + std::to_string(size) + ".dcm";
        const std::string nativePath = dir + "/native" + std::to_string(size) + ".dcm";
        coded_object::WriteDicom(codedPath, "1.2.840.10008.1.2.4.201", codedFrames, size, kBits);
        coded_object::WriteDicom(nativePath, "1.2.840.10008.1.2.1", nativeFrames, size, kBits);

        FrameLayout layout;
        layout.columns = layout.rows = size;
        layout.bitsAllocated = 16;
        // Every load writes over the same frames: fresh pages for each would
        // be the kernel's time, which varies from run to run by more than a
        // decode of the small frames costs.
        const Frame blank(static_cast<std::size_t>(size) * size, 1);
        std::vector<Frame> ours(codedFrames.size(), blank), nativeLoaded(codedFrames.size(), blank),
            reference(codedFrames.size(), blank);
        bool failed = false;
        double codedSeconds = 1e30, nativeSeconds = 1e30, openJpegSeconds = 1e30;
        // Turn about, so that a busy spell of the machine falls on each.
        for (int r = 0; r < runs; ++r) {
            codedSeconds =
                std::min(codedSeconds, Seconds([&] { coded_object::LoadFramesInto(codedPath, size, ours, failed); }));
            nativeSeconds =
                std::min(nativeSeconds, Seconds([&] { coded_object::LoadFramesInto(nativePath, size, nativeLoaded, failed); }));
            openJpegSeconds = std::min(openJpegSeconds, Seconds([&] {
                                           Jpeg2000Decoder openJpeg(true);
                                           for (std::size_t f = 0; f < codedFrames.size(); ++f)
                                               if (!openJpeg.Decode(codedFrames[f].data(), codedFrames[f].size(), layout,
                                                                    reinterpret_cast<std::uint8_t *>(reference[f].data()))
                                                        .empty())
                                                   failed = true;
                                       }));
        }
        bool same = !failed && ours.size() == codedFrames.size() && ours == reference;
        for (std::size_t f = 0; same && f < ours.size(); ++f)
            same = ours[f] == pictures[f % kPictures];
        if (!same) {
            std::printf("HTJ2K %dx%d: frames differ from the pictures or OpenJPEG's decode\n", size, size);
            status = 1;
            continue;
        }
        const double cost = codedSeconds - nativeSeconds;
        if (brief)
            std::printf("HTJ2K %dx%d, %d frames, %ld MB held: equal to the pictures\n", size, size, frames, holdMb);
        else
            std::printf("HTJ2K %dx%d, %d frames, %ld MB held: load %.1f ms, native %.1f ms, decode %.1f ms; "
                        "OpenJPEG here %.1f ms; ratio %.2f\n",
                        size, size, frames, holdMb, codedSeconds * 1000, nativeSeconds * 1000, cost * 1000,
                        openJpegSeconds * 1000, cost / openJpegSeconds);
    }
    const double rewrite = Seconds([&] { Touch(held, 2); });
    std::printf("peak memory %ld MB; the held memory written again in %.0f ms\n", PeakMegabytes(), rewrite * 1000);
    return status;
}
