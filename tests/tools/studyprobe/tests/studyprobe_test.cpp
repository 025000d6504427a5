// The study probe tool on files of the test format and on files that no
// format reads: its JSON (checked by an outside reader that recomputes the
// frame MD5s), its exit status and its error lines.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "RunCapture.h"
#include "support/TempFolder.h"

namespace {
struct ProbeRun {
    int status = -1;
    std::string out, err;
};

std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the probe with an argument vector, its standard output and error
// going to files of dir: a Python starter opens them and becomes the probe.
ProbeRun Probe(const TempFolder &dir, const std::vector<std::string> &args)
{
    const std::string out = dir.file("probe.out"), err = dir.file("probe.err");
    std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                     "import os, sys\n"
                                     "os.environ['STUDYPROBE_TEST_FORMAT'] = '1'\n"
                                     "for fd, path in ((1, sys.argv[1]), (2, sys.argv[2])):\n"
                                     "    os.dup2(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), fd)\n"
                                     "os.execv(sys.argv[3], sys.argv[3:])\n",
                                     out, err, STUDYPROBE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const proc_testing::Ran ran = proc_testing::RunCapture(argv);
    ProbeRun run;
    run.status = ran.exit_code >= 0 ? ran.exit_code : 128 + ran.term_signal;
    run.out = Slurp(out);
    run.err = Slurp(err) + ran.output;  // the starter's own complaint, if any
    return run;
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        const std::string base = "study" + std::to_string(c.bits);
        WriteStudy(dir, base, c.width, c.height, c.images, c.slots, c.bits);
        ProbeRun run = Probe(dir, {dir.file(base + ".cth")});
        ASSERT_EQ(run.status, 0) << run.err;
        std::ofstream(dir.file("line.json"), std::ios::binary) << run.out;
        const proc_testing::Ran check = proc_testing::RunCapture(
            {"/usr/bin/python3", CHECK_SCRIPT, dir.file("line.json"), dir.file(base + ".cth"), dir.file(base + ".raw"),
             std::to_string(c.width), std::to_string(c.height), std::to_string(c.images), std::to_string(c.slots),
             std::to_string(c.bits)});
        EXPECT_EQ(check.exit_code, 0) << run.out << check.output;
    }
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
        ProbeRun run = Probe(dir, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Lines(run.err), 1) << run.err;
        EXPECT_NE(run.err.find(c.errorText), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::ifstream(dir.file("out.dcm")).good());
    // The failure line names where it happened and its category.
    ProbeRun broken = Probe(dir, {dir.file("short.cth")});
    EXPECT_NE(broken.err.find("CCompanionTestImage::GetRawImage"), std::string::npos) << broken.err;
    EXPECT_NE(broken.err.find("Reading image data"), std::string::npos) << broken.err;

    // Several files: a line per opened file, the worst status.
    WriteStudy(dir, "good", 2, 2, 1, 1, 16);
    ProbeRun mixed = Probe(dir, {dir.file("good.cth"), dir.file("notes.txt"), dir.file("good.cth")});
    EXPECT_EQ(mixed.status, 3);
    EXPECT_EQ(Lines(mixed.out), 2);
}

namespace {
// pydicom's reading of a written file against the test-format data it came from.
proc_testing::Ran CheckWritten(const std::string &dicom, const std::string &raw, int width, int height, int images, int slots,
                 int bits, bool zero)
{
    std::ostringstream py;
    py << "import numpy as np, pydicom\n"
       << "ds = pydicom.dcmread('" << dicom << "')\n"
       // The sign (pixel representation) follows the source image; the bits are compared.
       << "a = ds.pixel_array.astype('<u2').reshape(" << slots * images << ", " << height << ", " << width << ")\n"
       << "src = np.fromfile('" << raw << "', dtype='<u" << bits / 8 << "').reshape(" << images << ", " << slots
       << ", " << height << ", " << width << ")\n"
       << "want = np.zeros_like(a) if " << (zero ? "True" : "False")
       << " else src.transpose(1, 0, 2, 3).reshape(a.shape).astype('<u2')\n"
       << "assert ds.BitsAllocated == 16 and ds.NumberOfFrames == " << slots * images << ", ds\n"
       << "assert ds.NumberOfTimeSlots == " << slots << "\n"
       << "assert (a == want).all(), (a[0, 0, :4], want[0, 0, :4])\n";
    const std::string script = dicom + ".py";
    std::ofstream(script) << py.str();
    return proc_testing::RunCapture({"/usr/bin/python3", script});
}
}  // namespace

TEST(StudyProbe, WritesAnyStudyAsOneDicomFile)
{
    TempFolder dir("studyprobe");
    // 16 bits: copied; time slots outer, images inner.
    WriteStudy(dir, "gated", 12, 10, 3, 4, 16);
    ProbeRun run = Probe(dir, {"--write-dicom", dir.file("gated.dcm"), dir.file("gated.cth")});
    ASSERT_EQ(run.status, 0) << run.err;
    const proc_testing::Ran gated =
        CheckWritten(dir.file("gated.dcm"), dir.file("gated.raw"), 12, 10, 3, 4, 16, false);
    EXPECT_EQ(gated.exit_code, 0) << gated.output;
    // 32 bits of one value: the range is 0, every value is written as 0.
    std::ofstream(dir.file("flat.cth"), std::ios::binary)
        << "CTH1\nname=Flat^Pat\nid=F\ndesc=Flat\ndate=20260101\nwidth=8\nheight=8\nimages=2\nslots=1\nbits=32"
        << "\ndata=flat.raw\n";
    std::string flat;
    for (int i = 0; i < 128; ++i)
        flat += std::string("\x10\x27\x00\x00", 4);
    std::ofstream(dir.file("flat.raw"), std::ios::binary) << flat;
    run = Probe(dir, {"--write-dicom", dir.file("flat.dcm"), dir.file("flat.cth")});
    ASSERT_EQ(run.status, 0) << run.err;
    const proc_testing::Ran flatChecked =
        CheckWritten(dir.file("flat.dcm"), dir.file("flat.raw"), 8, 8, 2, 1, 32, true);
    EXPECT_EQ(flatChecked.exit_code, 0) << flatChecked.output;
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
    ProbeRun run = Probe(dir, {dir.file("s.hdr"), dir.file("cth.cth")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"format\":\"CIfileStdy\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"format\":\"CCompanionTestStdy\""), std::string::npos) << run.out;
    // MD5 of "abcdefghijkl", the one 8-bit frame.
    EXPECT_NE(run.out.find("\"frame_md5\":[\"9fc9d606912030dca86582ed62595cf7\"]"), std::string::npos) << run.out;
}
