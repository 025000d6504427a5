// The study probe tool on files of the test format and on files that no
// format reads: its JSON (checked by an outside reader that recomputes the
// frame MD5s), its exit status and its error lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "RunApart.h"
#include "support/TempFolder.h"

namespace {
struct ProbeRun {
    int status = -1;
    std::string out, err;
};

// Runs the probe with an argument vector, its standard output and error
// apart.  Spawned (no copy of this process: under the sanitizers a copy of
// the instrumented test costs more than the probe's own run), with the test
// format let in through the environment it inherits.
ProbeRun Probe(const std::vector<std::string> &args)
{
    ::setenv("STUDYPROBE_TEST_FORMAT", "1", 1);
    std::vector<std::string> argv = {"studyprobe"};
    argv.insert(argv.end(), args.begin(), args.end());
    const proc_testing::RanApart ran = proc_testing::RunApart(STUDYPROBE_PATH, argv, 300000);
    ProbeRun run;
    run.status = ran.exit_code >= 0 ? ran.exit_code : 128 + ran.term_signal;
    run.out = ran.output;
    run.err = ran.errors;
    return run;
}

// A Python check script's run: its exit status and what it printed.
proc_testing::RanApart RunPython(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"/usr/bin/python3"};
    argv.insert(argv.end(), args.begin(), args.end());
    return proc_testing::RunApart("/usr/bin/python3", argv, 300000);
}

int Lines(const std::string &text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// A header of the test format and its data file of random samples.
void WriteStudy(const TempFolder &dir, const std::string &base, int width, int height, int images, int slots, int bits,
                long dataBytes = -1)
{
    std::ofstream(dir.file(base + ".cth"), std::ios::binary)
        << "CTH1\nname=Probe^Pat\nid=P-1\ndesc=Rest\ndate=20260101\nwidth=" << width << "\nheight=" << height
        << "\nimages=" << images << "\nslots=" << slots << "\nbits=" << bits << "\ndata=" << base << ".raw\n";
    std::mt19937 random(static_cast<unsigned>(width * 131 + bits));
    long size = dataBytes >= 0 ? dataBytes : static_cast<long>(width) * height * images * slots * bits / 8;
    std::string data(static_cast<size_t>(size), '\0');
    for (char &c : data)
        c = static_cast<char>(random());
    std::ofstream(dir.file(base + ".raw"), std::ios::binary) << data;
}
}  // namespace

TEST(StudyProbe, PrintsTheStudyAsAnOutsideReaderSeesIt)
{
    struct Case {
        int width, height, images, slots, bits;
    } cases[] = {{3, 2, 2, 2, 16}, {5, 4, 1, 1, 8}, {2, 3, 3, 4, 32}};
    TempFolder dir("studyprobe");
    // One run of the check script reads every case's line (a Python start
    // costs more than the check).
    std::vector<std::string> check = {CHECK_SCRIPT};
    std::string printed;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        const std::string base = "study" + std::to_string(c.bits);
        WriteStudy(dir, base, c.width, c.height, c.images, c.slots, c.bits);
        ProbeRun run = Probe({dir.file(base + ".cth")});
        ASSERT_EQ(run.status, 0) << run.err;
        std::ofstream(dir.file(base + ".json"), std::ios::binary) << run.out;
        printed += run.out;
        for (const std::string &arg :
             {dir.file(base + ".json"), dir.file(base + ".cth"), dir.file(base + ".raw"), std::to_string(c.width),
              std::to_string(c.height), std::to_string(c.images), std::to_string(c.slots), std::to_string(c.bits)})
            check.push_back(arg);
    }
    const proc_testing::RanApart checked = RunPython(check);
    EXPECT_EQ(checked.exit_code, 0) << printed << checked.output << checked.errors;
}

TEST(StudyProbe, FilesNoFormatReadsAndBrokenFiles)
{
    TempFolder dir("studyprobe");
    std::ofstream(dir.file("notes.txt")) << "Just some text.\nNothing to see.\n";
    std::ofstream(dir.file("empty.cth")).close();
    std::ofstream(dir.file("cut.cth"), std::ios::binary) << "CTH1\nname=Cut\nwid";
    WriteStudy(dir, "short", 8, 8, 2, 2, 16, 300);  // the data file ends inside the first image

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string errorText;
    } cases[] = {
        {{dir.file("notes.txt")}, 3, "no format recognised the file"},
        {{dir.file("empty.cth")}, 3, "no format recognised the file"},
        {{dir.file("cut.cth")}, 3, "no format recognised the file"},
        {{dir.file("short.cth")}, 4, "Unexpected end of image data"},
        {{dir.file("missing.cth")}, 4, "No such file"},
        {{"--write-dicom", dir.file("out.dcm"), dir.file("short.cth")}, 4, "Unexpected end of image data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ProbeRun run = Probe(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Lines(run.err), 1) << run.err;
        EXPECT_NE(run.err.find(c.errorText), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::ifstream(dir.file("out.dcm")).good());
    // The failure line names where it happened and its category.
    ProbeRun broken = Probe({dir.file("short.cth")});
    EXPECT_NE(broken.err.find("CCompanionTestImage::GetRawImage"), std::string::npos) << broken.err;
    EXPECT_NE(broken.err.find("Reading image data"), std::string::npos) << broken.err;

    // Several files: a line per opened file, the worst status.
    WriteStudy(dir, "good", 2, 2, 1, 1, 16);
    ProbeRun mixed = Probe({dir.file("good.cth"), dir.file("notes.txt"), dir.file("good.cth")});
    EXPECT_EQ(mixed.status, 3);
    EXPECT_EQ(Lines(mixed.out), 2);
}

namespace {
// pydicom's reading of written files against the test-format data each came
// from, all in one Python run (numpy and pydicom take a second to load).
struct Written {
    std::string dicom, raw;
    int width, height, images, slots, bits;
    bool zero;  // every value written as 0
};

proc_testing::RanApart CheckWritten(const std::string &script, const std::vector<Written> &files)
{
    std::ostringstream py;
    py << "import sys\n"
       << "import numpy as np, pydicom\n"
       << "failed = []\n"
       << "def check(dicom, raw, width, height, images, slots, bits, zero):\n"
       << "    ds = pydicom.dcmread(dicom)\n"
       // The sign (pixel representation) follows the source image; the bits are compared.
       << "    a = ds.pixel_array.astype('<u2').reshape(slots * images, height, width)\n"
       << "    src = np.fromfile(raw, dtype='<u%d' % (bits // 8)).reshape(images, slots, height, width)\n"
       << "    want = np.zeros_like(a) if zero else src.transpose(1, 0, 2, 3).reshape(a.shape).astype('<u2')\n"
       << "    assert ds.BitsAllocated == 16 and ds.NumberOfFrames == slots * images, ds\n"
       << "    assert ds.NumberOfTimeSlots == slots\n"
       << "    assert (a == want).all(), (a[0, 0, :4], want[0, 0, :4])\n";
    for (const Written &w : files)
        py << "try:\n    check('" << w.dicom << "', '" << w.raw << "', " << w.width << ", " << w.height << ", "
           << w.images << ", " << w.slots << ", " << w.bits << ", " << (w.zero ? "True" : "False") << ")\n"
           << "except Exception as e:\n    failed.append('" << w.dicom << ": %r' % (e,))\n";
    py << "print('\\n'.join(failed))\n"
       << "sys.exit(1 if failed else 0)\n";
    std::ofstream(script) << py.str();
    return RunPython({script});
}
}  // namespace

TEST(StudyProbe, WritesAnyStudyAsOneDicomFile)
{
    TempFolder dir("studyprobe");
    // 16 bits: copied; time slots outer, images inner.
    WriteStudy(dir, "gated", 12, 10, 3, 4, 16);
    ProbeRun run = Probe({"--write-dicom", dir.file("gated.dcm"), dir.file("gated.cth")});
    ASSERT_EQ(run.status, 0) << run.err;
    // 32 bits of one value: the range is 0, every value is written as 0.
    std::ofstream(dir.file("flat.cth"), std::ios::binary)
        << "CTH1\nname=Flat^Pat\nid=F\ndesc=Flat\ndate=20260101\nwidth=8\nheight=8\nimages=2\nslots=1\nbits=32"
        << "\ndata=flat.raw\n";
    std::string flat;
    for (int i = 0; i < 128; ++i)
        flat += std::string("\x10\x27\x00\x00", 4);
    std::ofstream(dir.file("flat.raw"), std::ios::binary) << flat;
    run = Probe({"--write-dicom", dir.file("flat.dcm"), dir.file("flat.cth")});
    ASSERT_EQ(run.status, 0) << run.err;
    const proc_testing::RanApart checked =
        CheckWritten(dir.file("written.py"), {{dir.file("gated.dcm"), dir.file("gated.raw"), 12, 10, 3, 4, 16, false},
                                              {dir.file("flat.dcm"), dir.file("flat.raw"), 8, 8, 2, 1, 32, true}});
    EXPECT_EQ(checked.exit_code, 0) << checked.output << checked.errors;
}

// The test format does not hide real Interfile headers.
TEST(StudyProbe, InterfileHeadersStayInterfileBesideTheTestFormat)
{
    TempFolder dir("studyprobe_intf");
    std::ofstream(dir.file("s.hdr"), std::ios::binary)
        << "!INTERFILE :=\r\n!name of data file := s.img\r\nmatrix size [1] := 4\r\nmatrix size [2] := 3\r\n"
           "number of bytes per pixel := 1\r\ntotal number of images := 1\r\n!END OF INTERFILE :=\r\n";
    std::ofstream(dir.file("s.img"), std::ios::binary) << "abcdefghijkl";
    WriteStudy(dir, "cth", 2, 2, 1, 1, 8);
    ProbeRun run = Probe({dir.file("s.hdr"), dir.file("cth.cth")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"format\":\"CIfileStdy\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"format\":\"CCompanionTestStdy\""), std::string::npos) << run.out;
    // MD5 of "abcdefghijkl", the one 8-bit frame.
    EXPECT_NE(run.out.find("\"frame_md5\":[\"9fc9d606912030dca86582ed62595cf7\"]"), std::string::npos) << run.out;
}
