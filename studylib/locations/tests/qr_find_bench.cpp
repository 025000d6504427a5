// A search of every study of a node holding 3,000 studies (or --studies N)
// through the DICOM location as a user would (locprobe search, study root),
// side by side in the same run with findscu asking the same keys and writing
// each answer to a file (-X -od); the node is the test peer, sending the same
// answers to every find. Each runs --runs times (5 by default), alternating;
// prints the median time and the peak memory of each and the ratio of the
// medians.
// Fails when a search fails, ours does not bring every study once, findscu
// does not write every answer, ours peaks at 64 MB or more, or (from 1,000
// studies on, where start-up no longer counts) its median is over 1.1 times
// findscu's.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DicomSetting.h"
#include "LocprobeRun.h"
#include "support/BenchFigures.h"
#include "support/qr_test_support.h"

namespace fs = std::filesystem;

namespace {

const char kStudyPrefix[] = "1.2.826.0.1.3680043.2.1143.121.";
#ifndef QR_MOVE_BENCH_NO_RATIO
constexpr double kMaxTimeRatio = 1.1;
constexpr long kMaxPeakKb = 64 * 1024;
constexpr int kTimedFromStudies = 1000;
#endif

std::string StudyUid(int i) { return kStudyPrefix + std::to_string(i + 1); }

// Each study's answer identifier, as an archive sends it (with its character
// set and retrieve AE title): its own patient, date, time, ID and accession.
bool MakeAnswers(const std::string &folder, int count)
{
    for (int i = 0; i < count; ++i) {
        char date[16], time[16], name[16];
        std::snprintf(date, sizeof date, "20%02d%02d%02d", 10 + i % 15, 1 + i % 12, 1 + i % 28);
        std::snprintf(time, sizeof time, "%02d%02d%02d", i % 24, i % 60, (i * 7) % 60);
        std::snprintf(name, sizeof name, "a%05d.dcm", i);  // the peer sends them in name order
        const std::string n = std::to_string(i + 1);
        if (!qrtest::WriteDicom(folder + "/" + name,
                                {{"0008,0005", "ISO_IR 100"}, {"0008,0020", date}, {"0008,0030", time},
                                 {"0008,0050", "ACC" + n}, {"0008,0052", "STUDY"}, {"0008,0054", "ARCHIVE"},
                                 {"0008,0061", "NM"}, {"0008,0090", ""}, {"0008,1030", "Rest and stress " + n},
                                 {"0010,0010", "Find^Patient" + n}, {"0010,0020", "FIND" + n},
                                 {"0020,000d", StudyUid(i)}, {"0020,0010", "S" + n}, {"0020,1206", "2"},
                                 {"0020,1209", "4"}}))
            return false;
    }
    return true;
}

// What is wrong with our rows, or empty: every study once, no other.
std::string CheckOurRows(const std::string &out, int count)
{
    std::set<std::string> seen;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::string uid = JsonField(line, "#9");
        if (uid.rfind(kStudyPrefix, 0) != 0 || !seen.insert(uid).second)
            return "an unexpected or repeated study: " + line;
    }
    if (static_cast<int>(seen.size()) != count)
        return std::to_string(seen.size()) + " studies of " + std::to_string(count);
    return "";
}

std::string CheckFindscuFiles(const std::string &folder, int count)
{
    int files = 0;
    for (const auto &entry : fs::directory_iterator(folder))
        files += entry.is_regular_file() ? 1 : 0;
    return files == count ? "" : std::to_string(files) + " answer files of " + std::to_string(count);
}

// The same keys as the location's study-root study search (its built-in
// template and the keys it sets).
std::vector<std::string> FindscuArgs(const std::string &folder, int port)
{
    std::vector<std::string> args = {qrtest::FindProgram("findscu"), "-S", "-aet", "FINDSCU", "-aec", "STORAGE",
                                     "-X", "-od", folder};
    const char *keys[] = {"0008,0052=STUDY", "0008,0020", "0008,0030", "0008,0050", "0010,0010=*", "0010,0020=*",
                          "0020,000d",       "0020,0010", "0008,0061", "0008,0090", "0008,1030", "0008,1032",
                          "0008,1080",       "0020,1206", "0020,1209"};
    for (const char *k : keys) {
        args.push_back("-k");
        args.push_back(k);
    }
    args.push_back("127.0.0.1");
    args.push_back(std::to_string(port));
    return args;
}

std::string FreshFolder(const qrtest::TempDir &dir, const char *name)
{
    const std::string folder = dir.path() + "/" + name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

}  // namespace

int main(int argc, char **argv)
{
    int studies = 3000, runs = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--studies")
            studies = std::max(1, std::atoi(argv[i + 1]));
        else if (std::string(argv[i]) == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    qrtest::TempDir dir;
    const std::string answers = dir.sub("answers");
    if (!MakeAnswers(answers, studies)) {
        std::fprintf(stderr, "could not write the answers\n");
        return 1;
    }
    // dcmqrscp holds at most 500 studies: the test peer answers every find
    // with the answer files, the same for both programs.
    const int port = qrtest::FreeLoopbackPort();
    qrtest::Child peer;
    if (!peer.Start({QR_TEST_PEER_PATH, std::to_string(port), "--answers", answers}, dir.path() + "/peer.log") ||
        !qrtest::WaitForPort(port, qrtest::kServerStartMs)) {
        std::fprintf(stderr, "the test peer did not start\n");
        return 1;
    }
    setenv("QTX_SETTINGS_DIR", dir.sub("settings").c_str(), 1);
    if (!SetDicomSetting("TimeoutSeconds", 120)) {
        std::fprintf(stderr, "could not write the DICOM settings\n");
        return 1;
    }
    const std::string location = dir.path() + "/node.loc";
    WriteDicomLocation(location, port, "QRTEST", "STORAGE", "Study Root");
    const int limitMs = 600000;

    qrtest::BenchFigures ours, findscu;
    for (int run = 0; run < runs; ++run) {
        const qrtest::RunResult r = qrtest::Run({BenchLocprobe(), location, "search", "1"}, limitMs);
        ours.Add(r, r.exitCode == 0 ? CheckOurRows(r.out, studies) : "");

        const std::string folder = FreshFolder(dir, "findscu");
        const qrtest::RunResult f = qrtest::Run(FindscuArgs(folder, port), limitMs);
        findscu.Add(f, f.exitCode == 0 ? CheckFindscuFiles(folder, studies) : "");
    }
    if (!ours.ok || !findscu.ok)
        return 1;
    const double ratio = ours.Median() / findscu.Median();
    std::printf("C-FIND of %d studies, median of %d runs: ours %.3f s %.1f MB | findscu %.3f s %.1f MB | time x%.2f\n",
                studies, runs, ours.Median(), ours.peakKb / 1024.0, findscu.Median(), findscu.peakKb / 1024.0, ratio);
    bool pass = true;
#ifndef QR_MOVE_BENCH_NO_RATIO
    pass = ours.peakKb < kMaxPeakKb;
    if (studies >= kTimedFromStudies)
        pass = pass && ratio <= kMaxTimeRatio;
#else
    (void)ratio;
#endif
    return pass ? 0 : 1;
}
