// A study of small images (100, or --images N) moved from dcmqrscp into the client's store
// receiver, and the same study moved by movescu into its own receiver.
// After the timings the program compares the best of two runs of each and
// fails when ours takes more than 1.1 times as long.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "SDQueryRetrieve.h"
#include "support/qr_test_support.h"

namespace fs = std::filesystem;

namespace {

// Times one whole-study move at a time against a single dcmqrscp node that is started and loaded
// once, then reused by both contestants. The registered benchmarks and the final comparison in
// main go through the same two move functions, which empty their target folder, fetch the study
// and count the files that arrived. A negative time stands for failure all the way up to the exit
// code. The image count has to be settled before the node is first asked for, because the study is
// written at that moment.
const char kStudy[] = "1.2.826.0.1.3680043.2.1143.28.1";
// The node paces its sub-operations (about 0.1 s an image), so the test run
// moves fewer images than a full benchmark does.
int g_images = 100;

// Members are destroyed in reverse order, so the node goes before the temporary folder it works
// in. Both ports must be known before the node is built, since its destination table names them.
struct Setup {
    qrtest::TempDir dir;
    int ourPort = qrtest::FreeLoopbackPort();
    int movescuPort = qrtest::FreeLoopbackPort();
    std::unique_ptr<qrtest::QrNode> node;
    bool ok = false;

    Setup()
    {
        std::vector<std::string> files;
        for (int i = 0; i < g_images; ++i) {
            const std::string sop = std::string(kStudy) + ".1." + std::to_string(i + 1);
            const std::string path = dir.sub("data") + "/" + std::to_string(i) + ".dcm";
            // A file that could not be written is left out of the load, so the study comes up
            // short and the file count later fails the move.
            if (qrtest::WriteDicom(path, {{"0008,0018", sop}, {"0010,0020", "BENCH"}, {"0020,000d", kStudy},
                                          {"0020,000e", std::string(kStudy) + ".1"}, {"0020,0013", std::to_string(i + 1)},
                                          {"0028,0010", "64"}, {"0028,0011", "64"}}))
                files.push_back(path);
        }
        node = std::make_unique<qrtest::QrNode>(dir.sub("node"), std::vector<qrtest::MoveDestination>{
                                                                     {"QRTEST", ourPort}, {"MOVESCU", movescuPort}});
        ok = node->ok() && node->Load(files);
    }
};

Setup &Shared()
{
    // Built on the first call, with the value g_images has then; a later change would alter the
    // expected count but not the study.
    static Setup setup;
    return setup;
}

std::string FreshFolder(const char *name)
{
    const std::string folder = Shared().dir.path() + "/" + name;
    // Files left from an earlier run would be counted as received.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder + "/";
}

size_t FileCount(const std::string &folder)
{
    size_t n = 0;
    for (const auto &entry : fs::directory_iterator(folder))
        n += entry.is_regular_file() ? 1 : 0;
    return n;
}

// Seconds of one move, or a negative number when it did not bring the study.
double OurMove()
{
    Setup &s = Shared();
    const std::string folder = FreshFolder("ours");
    CSDQueryRetrieve client;
    client.SetPeer("127.0.0.1", s.node->port());
    client.SetPeerAETitle("STORAGE");
    client.SetOwnAETitle("QRTEST");
    client.SetReceivePort(s.ourPort);
    client.SetQueryRoot(false);
    CQRStudy study;
    study.StudyInstanceUID = kStudy;
    float seconds = 0;
    // The clock starts after the folder and client are prepared, so only the move itself is timed.
    const auto start = std::chrono::steady_clock::now();
    try {
        client.MoveImage(&study, seconds, folder.c_str());
    } catch (...) {
        return -1;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return FileCount(folder) == static_cast<size_t>(g_images) ? elapsed : -1;
}

double MovescuMove()
{
    Setup &s = Shared();
    const std::string folder = FreshFolder("movescu");
    const qrtest::RunResult r =
        qrtest::Run({qrtest::FindProgram("movescu"), "-S", "-aet", "MOVESCU", "-aec", "STORAGE", "-aem", "MOVESCU",
                     "--port", std::to_string(s.movescuPort), "-od", folder, "-k", "0008,0052=STUDY", "-k",
                     std::string("0020,000d=") + kStudy, "127.0.0.1", std::to_string(s.node->port())},
                    120000);
    return r.exitCode == 0 && FileCount(folder) == static_cast<size_t>(g_images) ? r.seconds : -1;
}

void Measure(benchmark::State &state, double (*move)())
{
    if (!Shared().ok) {
        state.SkipWithError("dcmqrscp could not be started and loaded");
        return;
    }
    for (auto _ : state) {
        const double seconds = move();
        // Skipping ends this benchmark only; main's own runs afterwards decide the exit code.
        if (seconds < 0) {
            state.SkipWithError("the move did not bring the study");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_OurReceiver(benchmark::State &state) { Measure(state, OurMove); }
void BM_MovescuReceiver(benchmark::State &state) { Measure(state, MovescuMove); }
BENCHMARK(BM_OurReceiver)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MovescuReceiver)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

double Best(double (*move)())
{
    double best = 1e9;
    for (int i = 0; i < 2; ++i) {
        const double s = move();
        // One failed run voids the result, even if the other succeeded.
        if (s < 0)
            return -1;
        best = std::min(best, s);
    }
    return best;
}

}  // namespace

int main(int argc, char **argv)
{
    // Takes its own flags out of argv, leaving --images for the loop below.
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--images")
            g_images = std::max(1, std::atoi(argv[i + 1]));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!Shared().ok) {
        std::fprintf(stderr, "dcmqrscp could not be started and loaded\n");
        return 1;
    }
    const double ours = Best(OurMove);
    const double theirs = Best(MovescuMove);
    std::printf("best of 2: ours %.3f s, movescu %.3f s, ratio %.2f\n", ours, theirs, ours / theirs);
    if (ours < 0 || theirs < 0)
        return 1;
#ifdef QR_MOVE_BENCH_NO_RATIO
    // Here the ratio is only printed, and two working moves are enough to pass.
    return 0;
#else
    // With movescu at 10.0 s, ours passes up to 11.0 s.
    return ours <= 1.1 * theirs ? 0 : 1;
#endif
}
