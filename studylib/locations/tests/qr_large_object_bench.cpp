// One large multi-frame NM object (2000 frames of 256x256, 262 MB, or
// --frames N), made on the fly and stored on dcmqrscp, then fetched and sent
// through the DICOM location as a user would (locprobe transfer --copy, a
// C-MOVE into the library's store receiver; locprobe put, a C-STORE), side by
// side with movescu and storescu in the same run, --runs times (3 by default)
// alternating. Prints the median and best time and the peak memory of each
// program and the ratios of the medians; --put-only leaves out the moves.
// Fails when a transfer fails, the fetched object differs from the stored
// one, ours peaks at 64 MB or more, or (for an object of 100 MB or more,
// where start-up no longer counts) its median takes over 1.2 times as long.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DicomSetting.h"
#include "LocprobeRun.h"
#include "support/BenchFigures.h"
#include "support/qr_test_support.h"

namespace fs = std::filesystem;

namespace {

const char kStudy[] = "1.2.826.0.1.3680043.2.1143.66.1";
const char kInstance[] = "1.2.826.0.1.3680043.2.1143.66.1.2.1";
#ifndef QR_MOVE_BENCH_NO_RATIO
constexpr double kMaxTimeRatio = 1.2;
constexpr long kMaxPeakKb = 64 * 1024;
constexpr double kTimedFromMB = 100;
#endif

std::string FreshFolder(const qrtest::TempDir &dir, const char *name)
{
    const std::string folder = dir.path() + "/" + name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder + "/";
}

// Offset of the data set: behind the preamble, "DICM" and the meta group,
// whose group length DCMTK writes first.
long DataSetStart(std::ifstream &in)
{
    unsigned char head[144];
    if (!in.read(reinterpret_cast<char *>(head), sizeof head) || std::memcmp(head + 128, "DICM", 4) != 0)
        return -1;
    return 144 + static_cast<long>(head[140] | head[141] << 8 | head[142] << 16 | head[143] << 24);
}

// The data sets of the two files are equal byte for byte (their meta
// headers name different writers).
bool SameDataSet(const std::string &a, const std::string &b)
{
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    return qrtest::SameBytesFrom(a, DataSetStart(fa), b, DataSetStart(fb));
}

std::string OnlyFile(const std::string &folder)
{
    std::string found;
    int count = 0;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) {
            found = entry.path().string();
            ++count;
        }
    return count == 1 ? found : "";
}

void Report(const char *what, const char *tool, const qrtest::BenchFigures &ours, const qrtest::BenchFigures &theirs)
{
    std::printf("%-5s ours %7.2f s (best %.2f) %7.1f MB | %-8s %7.2f s (best %.2f) %7.1f MB | time x%.2f, memory x%.2f\n",
                what, ours.Median(), ours.Best(), ours.peakKb / 1024.0, tool, theirs.Median(), theirs.Best(),
                theirs.peakKb / 1024.0, ours.Median() / theirs.Median(),
                static_cast<double>(ours.peakKb) / static_cast<double>(theirs.peakKb));
}

}  // namespace

int main(int argc, char **argv)
{
    int frames = 2000, runs = 3;
    bool putOnly = false;
    for (int i = 1; i < argc; ++i)
        putOnly = putOnly || std::string(argv[i]) == "--put-only";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--frames")
            frames = std::max(1, std::atoi(argv[i + 1]));
        else if (std::string(argv[i]) == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    qrtest::TempDir dir;
    const std::string source = dir.sub("data") + "/large.dcm";
    if (!qrtest::WriteMultiFrameNM(source, frames,
                                   {{"0008,0018", kInstance}, {"0010,0010", "Large^Object"}, {"0010,0020", "LARGE66"},
                                    {"0020,000d", kStudy}, {"0020,000e", std::string(kStudy) + ".2"}})) {
        std::fprintf(stderr, "could not write the object\n");
        return 1;
    }
    const double megabytes = static_cast<double>(fs::file_size(source)) / (1024.0 * 1024.0);
    const int ourPort = qrtest::FreeLoopbackPort(), movescuPort = qrtest::FreeLoopbackPort();
    qrtest::QrNode node(dir.sub("node"), {{"QRTEST", ourPort}, {"MOVESCU", movescuPort}});
    if (!node.ok() || !node.Load({source})) {
        std::fprintf(stderr, "dcmqrscp could not be started and loaded\n");
        return 1;
    }
    const std::string port = std::to_string(node.port());
    setenv("QTX_SETTINGS_DIR", dir.sub("settings").c_str(), 1);
    if (!SetDicomSetting("ReceivePort", ourPort) || !SetDicomSetting("TimeoutSeconds", 120)) {
        std::fprintf(stderr, "could not write the DICOM settings\n");
        return 1;
    }
    const std::string location = dir.path() + "/node.loc";
    WriteDicomLocation(location, node.port(), "QRTEST", "STORAGE", "Study Root");
    const int limitMs = 600000;

    qrtest::BenchFigures ourMove, movescu, ourPut, storescu;
    bool same = true;
    const std::string probe = BenchLocprobe();
    for (int run = 0; run < runs && !putOnly; ++run) {
        std::string folder = FreshFolder(dir, "ours");
        qrtest::RunResult r = qrtest::Run(
            {probe, location, "transfer", "0", "--copy", "--level", "1", "--to", folder}, limitMs);
        const std::string fetched = OnlyFile(folder);
        same = same && !fetched.empty() && SameDataSet(source, fetched);
        ourMove.Add(r, fetched.empty() ? "no file fetched" : "");

        folder = FreshFolder(dir, "movescu");
        r = qrtest::Run({qrtest::FindProgram("movescu"), "-S", "-aet", "MOVESCU", "-aec", "STORAGE", "-aem",
                         "MOVESCU", "--port", std::to_string(movescuPort), "-od", folder, "-k", "0008,0052=STUDY",
                         "-k", std::string("0020,000d=") + kStudy, "127.0.0.1", port},
                        limitMs);
        movescu.Add(r, OnlyFile(folder).empty() ? "no file fetched" : "");
    }
    for (int run = 0; run < runs; ++run) {
        ourPut.Add(qrtest::Run({probe, location, "put", source}, limitMs), "");
        storescu.Add(qrtest::Run({qrtest::FindProgram("storescu"), "-aec", "STORAGE", "127.0.0.1", port, source},
                                  limitMs),
                     "");
    }
    std::printf("object: NM, %d frames of 256x256, %.1f MB; median and best time and peak memory of %d runs\n",
                frames, megabytes, runs);
    if (!ourMove.ok || !movescu.ok || !ourPut.ok || !storescu.ok)
        return 1;
    if (!putOnly)
        Report("move", "movescu", ourMove, movescu);
    Report("put", "storescu", ourPut, storescu);
    if (!putOnly)
        std::printf("fetched object %s the stored one\n", same ? "equals" : "DIFFERS FROM");
    bool pass = same;
#ifndef QR_MOVE_BENCH_NO_RATIO
    // Instrumented programs are no fair match in time or memory.
    pass = pass && ourMove.peakKb < kMaxPeakKb && ourPut.peakKb < kMaxPeakKb;
    if (megabytes >= kTimedFromMB)
        pass = pass && ourPut.Median() <= kMaxTimeRatio * storescu.Median() &&
               (putOnly || ourMove.Median() <= kMaxTimeRatio * movescu.Median());
#endif
    return pass ? 0 : 1;
}
