// Scan time of a folder of 10,000 test studies (1,000 under the sanitizers,
// where nothing is held to a limit): a rescan that makes every
// study from its saver, and the first open of a folder served by its index.
// The studies and their savers are written once; one saver made by the
// library serves as the pattern of the others.  Then the first scan of
// folders of 1,000, 10,000 and 20,000 new studies without savers, whose time
// per study should not grow with the folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "CompanionTestStdy.h"
#include "FDS.h"
#include "PtDirBase.h"
#include "StudyFactory.h"
#include "StudySaver.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Under the sanitizers the bench only runs, its times held to no limit:
// there a tenth of the folder walks the same scans, and writing ten
// thousand studies of instrumented code (thirty thousand files) cost more
// processor time than the scans.
#ifdef CORVANE_SANITIZE_BUILD
constexpr int kStudies = 1000;
#else
constexpr int kStudies = 10000;
#endif
// The slowest processor time per thousand studies seen, in seconds (the
// time the scan itself costs: on a busy machine the wall-clock time is the
// other work's too).
double g_slowestPerThousand = 0;
// The fastest first scan of each folder size, in seconds per study: the
// time it took, and the processor time (the disk's waits left out: a first
// scan writes a new saver per study and syncs them to disk a set at a time, and
// the disk may be shared).
std::map<int, std::pair<double, double>> g_firstScanPerStudy;

// Runs one scan and, when it is held to the limit, notes its time per
// thousand studies.  (A first scan writes a saver per study and syncs them, so its
// time is the disk's more than ours: it is reported, not held to the limit.)
template <class Scan>
void TimedScan(benchmark::State &state, Scan scan, int studies = kStudies, bool heldToLimit = true)
{
    const std::clock_t processorStart = std::clock();
    int count = scan();
    const double processor = static_cast<double>(std::clock() - processorStart) / CLOCKS_PER_SEC;
    if (heldToLimit)
        g_slowestPerThousand = std::max(g_slowestPerThousand, processor * 1000.0 / studies);
    if (count != studies)
        state.SkipWithError("wrong study count");
}

std::string ReadAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void ReplaceAll(std::string &text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A folder of kStudies studies with savers, and a second folder holding the
// same savers listed in an index file.
struct Folders {
    TempFolder settings{"bench_settings"};
    TempFolder studies{"bench_studies"};
    TempFolder indexed{"bench_indexed"};

    Folders()
    {
        ::setenv("QTX_SETTINGS_DIR", settings.path().c_str(), 1);
        SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
        // One study made by the library gives the saver text to copy.
        const std::string first = "s00000";
        CCompanionTestStdy::WriteFiles(studies.file(first + ".cth"), first + ".raw", "P" + first, "ID" + first,
                                       "Stress", 3, 1, "pixels");
        {
            CPtDirBase dir;
            dir.ScanDir(studies.path().c_str(), "", 1);
        }
        fs::path pattern;
        for (const auto &entry : fs::directory_iterator(studies.path()))
            if (entry.path().extension() == ".qvm")
                pattern = entry.path();
        const std::string text = ReadAll(pattern);
        fs::remove(pattern);

        std::ofstream index(indexed.file("Brondi.qvi"), std::ios::binary);
        index << "0\n";
        for (int i = 0; i < kStudies; ++i) {
            char base[16];
            std::snprintf(base, sizeof base, "s%05d", i);
            CCompanionTestStdy::WriteFiles(studies.file(std::string(base) + ".cth"), std::string(base) + ".raw",
                                           std::string("P") + base, std::string("ID") + base, "Stress", 3, 1,
                                           "pixels");
            std::string saver = text;
            ReplaceAll(saver, first, base);
            std::string saverPath = studies.file(std::string(base) + ".qvm");
            std::ofstream(saverPath, std::ios::binary) << saver;
            index << "P" << base << "|ID" << base << "|Stress|20260314|intf|" << saverPath << "|3|1|64|64|16|\n";
        }
    }
};

Folders &TheFolders()
{
    static Folders folders;
    return folders;
}

void BM_RescanFromSavers(benchmark::State &state)
{
    Folders &f = TheFolders();
    for (auto _ : state)
        TimedScan(state, [&] {
            CPtDirBase dir;
            dir.ScanDir(f.studies.path().c_str(), "", 1);
            return dir.GetNumStudies();
        });
    state.SetItemsProcessed(state.iterations() * kStudies);
}
BENCHMARK(BM_RescanFromSavers)->Unit(benchmark::kMillisecond);

void BM_FirstOpenFromIndex(benchmark::State &state)
{
    Folders &f = TheFolders();
    for (auto _ : state)
        TimedScan(state, [&] {
            CPtDirBase dir;
            dir.ScanDir(f.indexed.path().c_str(), "", 1);
            dir.SortStudies(1);
            return dir.GetNumStudies();
        });
    state.SetItemsProcessed(state.iterations() * kStudies);
}
BENCHMARK(BM_FirstOpenFromIndex)->Unit(benchmark::kMillisecond);

// A folder of new studies without savers and without an index.
struct NewStudies {
    TempFolder studies{"bench_new"};

    explicit NewStudies(int count)
    {
        TheFolders();  // the settings and the study format
        for (int i = 0; i < count; ++i) {
            char base[16];
            std::snprintf(base, sizeof base, "n%05d", i);
            CCompanionTestStdy::WriteFiles(studies.file(std::string(base) + ".cth"), std::string(base) + ".raw",
                                           std::string("P") + base, std::string("ID") + base, "Stress", 3, 1,
                                           "pixels");
        }
    }
    void RemoveSavers() const
    {
        std::vector<fs::path> savers;
        for (const auto &entry : fs::directory_iterator(studies.path()))
            if (entry.path().extension() == ".qvm")
                savers.push_back(entry.path());
        for (const fs::path &saver : savers)
            fs::remove(saver);
    }
};

void BM_FirstScanOfNewStudies(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    static std::map<int, std::unique_ptr<NewStudies>> folders;
    std::unique_ptr<NewStudies> &f = folders[count];
    if (!f)
        f = std::make_unique<NewStudies>(count);
    for (auto _ : state) {
        state.PauseTiming();
        f->RemoveSavers();
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        std::clock_t processorStart = std::clock();
        TimedScan(state, [&] {
            CPtDirBase dir;
            dir.ScanDir(f->studies.path().c_str(), "", 1);
            int found = dir.GetNumStudies();
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            double processor = static_cast<double>(std::clock() - processorStart) / CLOCKS_PER_SEC;
            auto fastest = g_firstScanPerStudy.emplace(count, std::make_pair(seconds / count, processor / count)).first;
            fastest->second.first = std::min(fastest->second.first, seconds / count);
            fastest->second.second = std::min(fastest->second.second, processor / count);
            return found;
        }, count, false);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["seconds_per_study"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * count, benchmark::Counter::kIsRate |
                                                                                benchmark::Counter::kInvert);
}
BENCHMARK(BM_FirstScanOfNewStudies)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Fails when a scan took a second or more of processor time per thousand studies (the limit is
// for optimised builds; sanitizer builds only report).
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("slowest scan: %.3f s of processor time per 1000 studies\n", g_slowestPerThousand);
    if (!g_firstScanPerStudy.empty()) {
        const auto &[fewest, first] = *g_firstScanPerStudy.begin();
        for (const auto &[count, perStudy] : g_firstScanPerStudy)
            std::printf("first scan of %d new studies, per study: %.3f ms (%.2f times that of %d), "
                        "processor %.3f ms (%.2f times)\n",
                        count, perStudy.first * 1000, perStudy.first / first.first, fewest, perStudy.second * 1000,
                        perStudy.second / first.second);
    }
#ifdef CORVANE_SANITIZE_BUILD
    return 0;
#else
    return g_slowestPerThousand < 1.0 ? 0 : 1;
#endif
}
