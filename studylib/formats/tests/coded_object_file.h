// For the coded-frame benchmarks: their work folder, and a Part 10 file of one multi-frame object
// (explicit VR little endian, encapsulated or native), and its frames loaded
// one image at a time through the study, as a viewer loads them.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DicomStdy.h"
#include "FDS.h"
#include "Image.h"

namespace coded_object {

using Bytes = std::vector<std::uint8_t>;
using Frame = std::vector<std::uint16_t>;

inline void Put16(std::string &s, unsigned v) { s += static_cast<char>(v & 0xFF), s += static_cast<char>(v >> 8 & 0xFF); }
inline void Put32(std::string &s, std::uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
inline void Element(std::string &s, unsigned group, unsigned element, const char *vr, std::string value)
{
    if (value.size() % 2)
        value += std::strcmp(vr, "UI") == 0 ? '\0' : ' ';
    Put16(s, group), Put16(s, element), s += vr;
    Put16(s, static_cast<unsigned>(value.size()));
    s += value;
}
inline void ElementUS(std::string &s, unsigned group, unsigned element, unsigned v)
{
    std::string value;
    Put16(value, v);
    Put16(s, group), Put16(s, element), s += "US", Put16(s, 2), s += value;
}

// Square frames of `size` x `size` 16-bit samples of `bits` stored bits:
// each frame one fragment (coded), or the frames' samples as they are
// (syntax 1.2.840.10008.1.2.1).
inline void WriteDicom(const std::string &path, const char *syntax, const std::vector<Bytes> &frames, int size,
                       int bits)
{
    const bool native = std::strcmp(syntax, "1.2.840.10008.1.2.1") == 0;
    std::string meta;
    Element(meta, 2, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7");
    Element(meta, 2, 0x0003, "UI", "1.2.826.0.1.3680043.2.1143.7");
    Element(meta, 2, 0x0010, "UI", syntax);
    std::string s(128, '\0');
    s += "DICM";
    Put16(s, 2), Put16(s, 0), s += "UL", Put16(s, 4), Put32(s, static_cast<std::uint32_t>(meta.size()));
    s += meta;
    Element(s, 8, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
    Element(s, 8, 0x0018, "UI", "1.2.826.0.1.3680043.2.1143.7");
    Element(s, 8, 0x0060, "CS", "OT");
    Element(s, 0x10, 0x0010, "PN", "Bench^Coded");
    Element(s, 0x10, 0x0020, "LO", "CF-B");
    Element(s, 0x20, 0x000D, "UI", "1.2.826.0.1.3680043.2.1143.8");
    Element(s, 0x20, 0x000E, "UI", "1.2.826.0.1.3680043.2.1143.9");
    ElementUS(s, 0x28, 0x0002, 1);
    Element(s, 0x28, 0x0004, "CS", "MONOCHROME2");
    Element(s, 0x28, 0x0008, "IS", std::to_string(frames.size()));
    ElementUS(s, 0x28, 0x0010, static_cast<unsigned>(size));
    ElementUS(s, 0x28, 0x0011, static_cast<unsigned>(size));
    ElementUS(s, 0x28, 0x0100, 16);
    ElementUS(s, 0x28, 0x0101, static_cast<unsigned>(bits));
    ElementUS(s, 0x28, 0x0102, static_cast<unsigned>(bits - 1));
    ElementUS(s, 0x28, 0x0103, 0);
    if (native) {
        std::size_t total = 0;
        for (const Bytes &f : frames)
            total += f.size();
        Put16(s, 0x7FE0), Put16(s, 0x0010), s += "OW", Put16(s, 0), Put32(s, static_cast<std::uint32_t>(total));
        for (const Bytes &f : frames)
            s.append(f.begin(), f.end());
    } else {
        Put16(s, 0x7FE0), Put16(s, 0x0010), s += "OB", Put16(s, 0), Put32(s, 0xFFFFFFFF);
        Put16(s, 0xFFFE), Put16(s, 0xE000), Put32(s, 0);
        for (const Bytes &f : frames) {
            const std::uint32_t length = static_cast<std::uint32_t>(f.size() + f.size() % 2);
            Put16(s, 0xFFFE), Put16(s, 0xE000), Put32(s, length);
            s.append(f.begin(), f.end());
            if (f.size() % 2)
                s += '\0';
        }
        Put16(s, 0xFFFE), Put16(s, 0xE0DD), Put32(s, 0);
    }
    std::ofstream(path, std::ios::binary).write(s.data(), static_cast<std::streamsize>(s.size()));
}

// Opens the file as a study and hands `load` each image in `order` (every
// image in turn when empty), one at a time as a viewer loads them, until it
// returns false; false when an image could not be made.  The study's number
// of images in `images`.
inline bool ForEachImage(const std::string &path, std::vector<int> order, int &images,
                         const std::function<bool(int, CImage &)> &load)
{
    CDicomStdy study(path.c_str(), 0);
    study.OpenStdyFile(path.c_str());
    auto *record = new CFDS;
    record->InitFromPath(path.c_str());
    record->m_Owner = &study;
    study.AddFile(record);
    StudyInfo info;
    study.GetStdyInfo(&info);
    images = info.numImages;
    if (order.empty())
        for (int n = 0; n < info.numImages; ++n)
            order.push_back(n);
    for (int n : order) {
        CImage *image = nullptr;
        if (study.InitImage(n, &image) != 0 || !image)
            return false;
        std::unique_ptr<CImage> owned(image);
        if (!load(n, *image))
            break;
    }
    return true;
}

// Every frame of the file through the study, one image (data-set frame) at a
// time, into `frames`: the frames it already holds are written over, so a
// benchmark that loads again into the same frames times the load, not the
// kernel handing it fresh pages.
inline void LoadFramesInto(const std::string &path, int size, std::vector<Frame> &frames, bool &failed)
{
    std::size_t count = 0;
    int images = 0;
    try {
        failed = !ForEachImage(path, {}, images, [&](int, CImage &image) {
            if (count == frames.size())
                frames.emplace_back(static_cast<std::size_t>(size) * size);
            frames[count].resize(static_cast<std::size_t>(size) * size);
            image.GetRawImage(0, frames[count++].data());
            return true;
        }) || failed;
    } catch (CException *e) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), CaughtReason(e).c_str());
        e->Delete();
        failed = true;
    }
    frames.resize(count);
}

inline std::vector<Frame> LoadFrames(const std::string &path, int size, bool &failed)
{
    std::vector<Frame> frames;
    LoadFramesInto(path, size, frames, failed);
    return frames;
}

// A folder of the benchmark's files under $TMPDIR, removed with everything in
// it when the benchmark ends.
class WorkFolder {
public:
    explicit WorkFolder(const char *prefix)
    {
        const char *tmp = std::getenv("TMPDIR");
        m_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
        if (!::mkdtemp(m_path.data()))
            m_path.clear();
    }
    ~WorkFolder()
    {
        if (!m_path.empty())
            std::filesystem::remove_all(m_path);
    }
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;
    // Empty when it could not be made.
    const std::string &Path() const { return m_path; }

private:
    std::string m_path;
};

inline Bytes ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline double Seconds(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace coded_object
