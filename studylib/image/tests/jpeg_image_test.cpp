// GetJPEGImage on JPEG streams inside DICOM files made by dcmcjpeg (+eb 8-bit,
// +ee 12-bit) and pydicom's samples: the same pixels as DCMTK's decoders make
// of the file; warnings that leave the picture whole change nothing; broken
// streams give 1 without ending the process.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include "BrondiException.h"
#include "DicomFixtures.h"
#include "GetJPEGImage.h"

namespace fs = std::filesystem;

namespace {
const fs::path kJpegFixtures = fs::path(FIXTURES_DIR) / "jpeg";

struct Located {
    Bytes file;
    std::size_t offset = 0;  // of the first frame's JPEG stream
    std::size_t length = 0;
};

Located Locate(const std::string &path)
{
    Located where;
    where.file = ReadFileBytes(path);
    Bytes frame = EncapsulatedFrames(path).at(0);
    where.offset = FindBytes(where.file, Bytes(frame.begin(), frame.begin() + 64));
    where.length = frame.size();
    return where;
}

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "jpegimageXXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(m_path); }
    std::string Write(const std::string &name, const Bytes &bytes) const
    {
        std::string path = (fs::path(m_path) / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

private:
    std::string m_path;
};

int Decode(const std::string &path, long offset, Bytes &out, int depth)
{
    std::FILE *stream = std::fopen(path.c_str(), "rb");
    int result = GetJPEGImage(stream, offset, out.data(), static_cast<long>(out.size()), depth, path.c_str());
    std::fclose(stream);
    return result;
}

struct Sample {
    fs::path path;
    int depth;
};
}  // namespace

TEST(GetJPEGImage, DecodesAsDcmtkDoes)
{
    const Sample samples[] = {
        {kJpegFixtures / "grey8_eb.dcm", 8},
        {kJpegFixtures / "rgb8_eb.dcm", 8},
        {kJpegFixtures / "grey12_ee.dcm", 16},
        {kPydicomFiles / "JPGExtended.dcm", 16},
        {kPydicomFiles / "SC_rgb_jpeg_dcmtk.dcm", 8},
        {kPydicomFiles / "SC_rgb_small_odd_jpeg.dcm", 8},
        // Its scan header is not a sequential one ("Invalid SOS parameters"), its data are.
        {kPydicomFiles / "JPEG-lossy.dcm", 16},
    };
    for (const Sample &s : samples) {
        if (!fs::exists(s.path))
            continue;  // pydicom's samples come with python3-pydicom
        SCOPED_TRACE(s.path.string());
        DicomPicture reference = DcmtkDecodedPicture(s.path.string());
        Located where = Locate(s.path.string());
        ASSERT_NE(where.offset, std::string::npos);
        Bytes out(reference.FrameBytes() + 16, 0xEE);
        out.resize(reference.FrameBytes());
        ASSERT_EQ(Decode(s.path.string(), static_cast<long>(where.offset), out, s.depth), 0);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), reference.pixels.begin()));
    }
}

// Truncated and garbled streams, and pictures that do not fit, give 1.
TEST(GetJPEGImage, BrokenStreamsGiveOne)
{
    TempDir dir;
    for (const Sample &s : {Sample{kJpegFixtures / "grey8_eb.dcm", 8}, Sample{kJpegFixtures / "grey12_ee.dcm", 16}}) {
        SCOPED_TRACE(s.path.string());
        Located where = Locate(s.path.string());
        DicomPicture reference = DcmtkDecodedPicture(s.path.string());
        const long offset = static_cast<long>(where.offset);
        Bytes out(reference.FrameBytes());

        struct Case {
            const char *what;
            Bytes file;
        };
        std::vector<Case> cases;
        Bytes truncated(where.file.begin(), where.file.begin() + static_cast<long>(where.offset + where.length / 2));
        cases.push_back({"truncated", truncated});
        Bytes noFrame = where.file;
        std::size_t sof = FindBytes(noFrame, s.depth == 8 ? Bytes{0xFF, 0xC0} : Bytes{0xFF, 0xC1});
        ASSERT_NE(sof, std::string::npos);
        noFrame[sof + 5] = noFrame[sof + 6] = 0;  // height 0 and no DNL
        cases.push_back({"zero height", noFrame});
        Bytes badTable = where.file;
        std::size_t dht = FindBytes(badTable, {0xFF, 0xC4});
        badTable[dht + 4] = 0x07;  // table number out of range
        cases.push_back({"bad Huffman table", badTable});
        Bytes markerInData = where.file;
        std::size_t middle = where.offset + where.length / 2;
        markerInData[middle] = 0xFF;
        markerInData[middle + 1] = 0xC8;
        cases.push_back({"marker inside the data", markerInData});
        Bytes noise = where.file;
        for (std::size_t i = where.offset + where.length / 3; i < where.offset + where.length - 2; ++i)
            noise[i] = static_cast<std::uint8_t>(i * 131 + 7);
        cases.push_back({"noise for data", noise});
        Bytes notJpeg(where.file.size(), 0x00);
        cases.push_back({"no JPEG at the offset", notJpeg});

        for (const Case &c : cases) {
            std::string path = dir.Write("broken.dcm", c.file);
            EXPECT_EQ(Decode(path, offset, out, s.depth), 1) << c.what;
        }

        // A buffer one row short is refused and left as it was.
        Bytes small(out.size() - 64, 0x5A);
        EXPECT_EQ(Decode(s.path.string(), offset, small, s.depth), 1);
        EXPECT_EQ(small, Bytes(small.size(), 0x5A));
        // An offset past the end of the file.
        EXPECT_EQ(Decode(s.path.string(), static_cast<long>(where.file.size() + 10), out, s.depth), 1);
    }
}

// Warnings that leave the picture whole are only counted: a scan header with
// spectral end 0 (as some encoders write for sequential JPEG) and, for 8
// bits, a stream without its end marker decode as the intact stream does.
TEST(GetJPEGImage, WholePicturesDespiteWarnings)
{
    TempDir dir;
    for (const Sample &s : {Sample{kJpegFixtures / "grey8_eb.dcm", 8}, Sample{kJpegFixtures / "rgb8_eb.dcm", 8},
                            Sample{kJpegFixtures / "grey12_ee.dcm", 16}}) {
        SCOPED_TRACE(s.path.string());
        Located where = Locate(s.path.string());
        DicomPicture reference = DcmtkDecodedPicture(s.path.string());
        const long offset = static_cast<long>(where.offset);
        std::vector<std::pair<const char *, Bytes>> cases;
        Bytes spectral = where.file;
        const std::size_t sos = FindBytes(spectral, {0xFF, 0xDA});
        ASSERT_NE(sos, std::string::npos);
        spectral[sos + 5 + 2 * spectral[sos + 4] + 1] = 0;  // Se after the component selectors
        cases.emplace_back("spectral end 0", spectral);
        if (s.depth == 8) {
            std::size_t eoi = where.offset + where.length - 2;
            while (eoi > where.offset && !(where.file[eoi] == 0xFF && where.file[eoi + 1] == 0xD9))
                --eoi;
            cases.emplace_back("no end marker", Bytes(where.file.begin(), where.file.begin() + static_cast<long>(eoi)));
        }
        for (const auto &[what, file] : cases) {
            Bytes out(reference.FrameBytes(), 0xEE);
            EXPECT_EQ(Decode(dir.Write("warned.dcm", file), offset, out, s.depth), 0) << what;
            EXPECT_TRUE(std::equal(out.begin(), out.end(), reference.pixels.begin())) << what;
        }
    }
}

TEST(GetJPEGImage, NoStreamIsAParameterFailure)
{
    Bytes out(100);
    try {
        GetJPEGImage(nullptr, 0, out.data(), 100, 8, "x");
        FAIL() << "no exception";
    } catch (CBrondiException *e) {
        EXPECT_STREQ(e->GetMessageList()[0].GetString(), "No file to read");
        EXPECT_STREQ(e->GetCategoryList()[0].GetString(), "Parameter check");
        e->Delete();
    }
}

// Randomly damaged files: 0 or 1, never a write past the buffer, never an exit.
TEST(GetJPEGImage, DamagedFilesStayInsideTheBuffer)
{
    TempDir dir;
    std::mt19937 random(77);
    for (const Sample &s : {Sample{kJpegFixtures / "grey8_eb.dcm", 8}, Sample{kJpegFixtures / "rgb8_eb.dcm", 8},
                            Sample{kJpegFixtures / "grey12_ee.dcm", 16}}) {
        Located where = Locate(s.path.string());
        const std::size_t frameBytes = DcmtkDecodedPicture(s.path.string()).FrameBytes();
        for (int round = 0; round < 150; ++round) {
            Bytes file = where.file;
            const int changes = 1 + static_cast<int>(random() % 4);
            for (int c = 0; c < changes; ++c)
                file[where.offset + random() % where.length] = static_cast<std::uint8_t>(random());
            std::string path = dir.Write("damaged.dcm", file);
            // Exactly the frame: the sanitizer build sees any write past it.
            Bytes frame(frameBytes);
            int result = Decode(path, static_cast<long>(where.offset), frame, s.depth);
            EXPECT_TRUE(result == 0 || result == 1);
        }
    }
}
