// Deflated DICOM data sets (every element after the file meta group in one
// raw deflate stream) through the study and its images: every element and
// frame read from the inflated bytes, streams cut short or corrupt told by
// name, no temporary file left, and one frame of a large object loaded in
// bounded memory.  Files made by DCMTK are checked in dicom_deflated_check.py.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "support/BrondiFailure.h"
#include "DicomStdy.h"
#include "FDS.h"
#include "Image.h"
#include "support/TempFolder.h"

// The sanitizers' shadow memory would not fit the memory bound.
#if defined(__SANITIZE_ADDRESS__)
#define DEFLATED_TEST_SANITIZED 1
#elif defined(__SANITIZE_THREAD__)
#define DEFLATED_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DEFLATED_TEST_SANITIZED 1
#endif
#endif

// Named: the test programs build in one unit with the other tests' helpers.
namespace deflated_test {

std::string LE16(unsigned v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; }
std::string LE32(std::uint32_t v) { return LE16(v & 0xFFFF) + LE16(v >> 16); }

// One explicit VR little endian element (values padded to even lengths).
std::string Element(unsigned group, unsigned element, const std::string &vr, std::string value)
{
    if (value.size() & 1)
        value += vr == "UI" || vr == "OB" ? '\0' : ' ';
    static const std::set<std::string> kLong = {"OB", "OW", "SQ", "UN", "UT"};
    const std::string length = kLong.count(vr) ? LE16(0) + LE32(static_cast<std::uint32_t>(value.size()))
                                               : LE16(static_cast<unsigned>(value.size()));
    return LE16(group) + LE16(element) + vr + length + value;
}

// The elements before the pixel data of `frames` frames of rows x columns 16-bit grey.
std::string Description(int rows, int columns, int frames)
{
    return Element(0x0008, 0x0060, "CS", "NM") + Element(0x0010, 0x0010, "PN", "Deflated^Pat")
           + Element(0x0010, 0x0020, "LO", "DF-1") + Element(0x0028, 0x0002, "US", LE16(1))
           + Element(0x0028, 0x0004, "CS", "MONOCHROME2") + Element(0x0028, 0x0008, "IS", std::to_string(frames))
           + Element(0x0028, 0x0010, "US", LE16(static_cast<unsigned>(rows)))
           + Element(0x0028, 0x0011, "US", LE16(static_cast<unsigned>(columns)))
           + Element(0x0028, 0x0100, "US", LE16(16)) + Element(0x0028, 0x0101, "US", LE16(16))
           + Element(0x0028, 0x0102, "US", LE16(15)) + Element(0x0028, 0x0103, "US", LE16(0));
}

// Sample i of frame f: different in every frame and pixel.
std::uint16_t Sample(int f, int i) { return static_cast<std::uint16_t>(f * 7919 + i * 31); }

std::string Frames(int frames, int pixels)
{
    std::string p;
    for (int f = 0; f < frames; ++f)
        for (int i = 0; i < pixels; ++i)
            p += LE16(Sample(f, i));
    return p;
}

// Raw deflate of the parts, each ended by a full flush (the next starts on a
// byte of its own, as a corruption test needs); `starts` gets where each begins.
std::string Deflate(const std::vector<std::string> &parts, std::vector<std::size_t> *starts = nullptr)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (starts)
            starts->push_back(out.size());
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(parts[k].data()));
        z.avail_in = static_cast<uInt>(parts[k].size());
        const int flush = k + 1 == parts.size() ? Z_FINISH : Z_FULL_FLUSH;
        int status;
        do {
            char chunk[1 << 14];
            z.next_out = reinterpret_cast<Bytef *>(chunk);
            z.avail_out = sizeof chunk;
            status = deflate(&z, flush);
            out.append(chunk, sizeof chunk - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }
    deflateEnd(&z);
    return out;
}

const char *const kDeflated = "1.2.840.10008.1.2.1.99";

// A Part 10 file: preamble, meta group (with its group length or without) and the data set bytes.
std::string Part10(const std::string &dataSet, bool groupLength = true)
{
    const std::string meta = Element(0x0002, 0x0001, "OB", std::string("\0\1", 2))
                             + Element(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.20")
                             + Element(0x0002, 0x0003, "UI", "1.2.826.0.1.3680043.8.498.4242424242424242")
                             + Element(0x0002, 0x0010, "UI", kDeflated)
                             + Element(0x0002, 0x0012, "UI", "1.2.826.0.1.3680043.8.498.1");
    const std::string length =
        groupLength ? Element(0x0002, 0x0000, "UL", LE32(static_cast<std::uint32_t>(meta.size()))) : "";
    return std::string(128, '\0') + "DICM" + length + meta + dataSet;
}

class DicomDeflatedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reader's temporary files go here, where the test sees whether any stays.
        const char *was = std::getenv("TMPDIR");
        m_OldTmp = was ? was : "";
        m_HadTmp = was != nullptr;
        std::filesystem::create_directories(scratch);
        setenv("TMPDIR", scratch.c_str(), 1);
    }
    void TearDown() override
    {
        if (m_HadTmp)
            setenv("TMPDIR", m_OldTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
        EXPECT_TRUE(std::filesystem::is_empty(scratch)) << "a temporary file stayed";
    }
    std::string Write(const std::string &name, const std::string &bytes)
    {
        const std::string path = folder.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A study of the file as the probe chain makes it.
    std::unique_ptr<CDicomStdy> Open(const std::string &path, int *head)
    {
        auto study = std::make_unique<CDicomStdy>(path.c_str(), 0);
        EXPECT_EQ(study->OpenStdyFile(path.c_str()), 0);
        *head = study->GetHead();
        auto *record = new CFDS;
        record->InitFromPath(path.c_str());
        record->m_Owner = study.get();
        study->AddFile(record);
        return study;
    }
    // The first message loading image n gives ("no failure" when it loads).
    std::string LoadFailure(CDicomStdy &study, int n, std::vector<std::uint16_t> &frame)
    {
        return Failure([&] {
            CImage *image = nullptr;
            study.InitImage(n, &image);
            std::unique_ptr<CImage> owned(image);
            image->GetRawImage(0, frame.data());
        });
    }
    TempFolder folder{"dicom_deflated"};
    const std::string scratch = folder.file("tmp");
    std::string m_OldTmp;
    bool m_HadTmp = false;
};

// Every frame comes from the inflated bytes, with the meta group's length
// and without it; an element cut short after the pixel data is seen (the
// whole data set is read), as in a native file.
TEST_F(DicomDeflatedTest, EveryElementAndFrameIsReadFromTheInflatedDataSet)
{
    const int rows = 12, columns = 10, frames = 3;
    const std::string pixels = Element(0x7FE0, 0x0010, "OW", Frames(frames, rows * columns));
    const std::string whole = Description(rows, columns, frames) + pixels + Element(0xFFFC, 0xFFFC, "OB", "pad.");
    for (bool groupLength : {true, false}) {
        SCOPED_TRACE(groupLength ? "with group length" : "without group length");
        int head = -1;
        auto study = Open(Write("deflated.dcm", Part10(Deflate({whole}), groupLength)), &head);
        ASSERT_EQ(head, 0);
        StudyInfo info;
        study->GetStdyInfo(&info);
        EXPECT_STREQ(info.patientId, "DF-1");
        EXPECT_STREQ(info.patientName, "Deflated Pat");
        EXPECT_EQ(info.width, columns);
        EXPECT_EQ(info.height, rows);
        ASSERT_EQ(info.numImages, frames);
        std::vector<std::uint16_t> frame(rows * columns);
        for (int f = frames - 1; f >= 0; --f) {
            ASSERT_EQ(LoadFailure(*study, f, frame), "no failure") << "frame " << f;
            for (int i = 0; i < rows * columns; ++i)
                ASSERT_EQ(frame[i], Sample(f, i)) << "frame " << f << " sample " << i;
        }
    }
    // The last element's value runs past the inflated end: damaged, refused.
    const std::string cut = whole.substr(0, whole.size() - 2);
    int head = -1;
    Open(Write("cut_after_pixels.dcm", Part10(Deflate({cut}))), &head);
    EXPECT_EQ(head, 5);
}

// A stream that stops inflating (cut short, corrupt) after the header is
// listed, and every load fails naming the file and the reason; one that
// stops before the pixel data is refused as a cut file is.
TEST_F(DicomDeflatedTest, StreamsCutShortOrCorruptAreToldByName)
{
    const int rows = 16, columns = 16, frames = 4;
    const std::string header = Description(rows, columns, frames);
    const std::string pixels = Element(0x7FE0, 0x0010, "OW", Frames(frames, rows * columns));
    std::vector<std::size_t> starts;
    const std::string stream = Deflate({header, pixels.substr(0, 12), pixels.substr(12)}, &starts);
    // A new block of type 3 (none such) where the pixel samples start.
    std::string corrupt = stream;
    corrupt[starts[2]] = static_cast<char>(corrupt[starts[2]] | 0x06);
    struct Case {
        const char *name;
        std::string deflated;
        int head;             // GetHead's result
        const char *reason;   // of every load, when listed
    } cases[] = {
        {"cut_in_pixels.dcm", stream.substr(0, starts[2] + 40), 0, "the deflated data set is cut short"},
        {"cut_at_the_end.dcm", stream.substr(0, stream.size() - 1), 0, "the deflated data set is cut short"},
        {"corrupt_pixels.dcm", corrupt, 0, "the deflated data set is corrupt (invalid block type)"},
        {"cut_in_header.dcm", stream.substr(0, starts[1] / 2), 5, nullptr},
        {"not_deflate.dcm", std::string(400, '\xFF'), 5, nullptr},
        {"nothing.dcm", "", 5, nullptr},
        // Bytes after the stream's end (an even-length pad) are no data.
        {"padded.dcm", stream + std::string(1, '\0'), 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int head = -1;
        const std::string path = Write(c.name, Part10(c.deflated));
        auto study = Open(path, &head);
        ASSERT_EQ(head, c.head);
        if (head != 0)
            continue;
        StudyInfo info;
        study->GetStdyInfo(&info);
        ASSERT_EQ(info.numImages, frames);
        std::vector<std::uint16_t> frame(rows * columns);
        for (int f = 0; f < frames; ++f)
            EXPECT_EQ(LoadFailure(*study, f, frame), c.reason ? path + ": " + c.reason : "no failure") << "frame " << f;
    }
}

// One frame of a 2,000-frame object whose data set inflates to 100 MB loads
// within 64 MB: nothing holds the data set whole (a child process measures
// its own peak; the sanitizers' shadow memory would not fit the bound).
TEST_F(DicomDeflatedTest, OneFrameOfALargeObjectLoadsInBoundedMemory)
{
    const int rows = 160, columns = 160, frames = 2000;
    const std::string path = folder.file("large.dcm");
    {
        // Written a frame at a time, so the test itself holds little.
        std::ofstream out(path, std::ios::binary);
        out << Part10("");
        z_stream z{};
        ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
        auto put = [&](const std::string &bytes, int flush) {
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
            z.avail_in = static_cast<uInt>(bytes.size());
            int status;
            do {
                char chunk[1 << 16];
                z.next_out = reinterpret_cast<Bytef *>(chunk);
                z.avail_out = sizeof chunk;
                status = deflate(&z, flush);
                out.write(chunk, sizeof chunk - z.avail_out);
            } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        };
        const std::uint32_t frameBytes = rows * columns * 2;
        put(Description(rows, columns, frames) + LE16(0x7FE0) + LE16(0x0010) + "OW" + LE16(0) + LE32(frameBytes * frames),
            Z_NO_FLUSH);
        std::string frame = Frames(1, rows * columns);
        for (int f = 0; f < frames; ++f) {
            frame.replace(0, 2, LE16(static_cast<unsigned>(f)));
            put(frame, f + 1 == frames ? Z_FINISH : Z_NO_FLUSH);
        }
        deflateEnd(&z);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 0;
        try {
            int head = -1;
            auto study = Open(path, &head);
            std::vector<std::uint16_t> frame(rows * columns);
            const bool loaded = head == 0 && LoadFailure(*study, frames - 1, frame) == "no failure";
            status = !loaded ? 2 : frame[0] != frames - 1 || frame[1] != Sample(0, 1) ? 3 : 0;
        } catch (...) {
            status = 4;
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
#ifndef DEFLATED_TEST_SANITIZED
        if (status == 0 && usage.ru_maxrss > 64 * 1024)
            status = 5;
#endif
        std::fprintf(stderr, "peak resident memory of the load: %ld kB\n", usage.ru_maxrss);
        _exit(status);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2 not loaded, 3 wrong pixels, 4 threw, 5 over 64 MB";
}

}  // namespace deflated_test
