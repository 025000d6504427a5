// A fetch through the HTTP transfer service location (locprobe transfer)
// against curl fetching the same bytes from the same peer
// (tests/peers/xfer_peer.py on loopback) followed by an fdatasync of each
// file (`sync -d`), side by side in one run: one large file (250 MB, --mb N)
// and a study of many small files (300 of 1 MB, --files N --file-kb K).
// Each run alternates the two programs, after a sync of the disk outside
// the times; prints the median time of --runs runs (5), the peak memory
// and the ratios.  Fails when a fetch fails, a fetched file differs from the
// peer's, our peak memory reaches 64 MB, or (unless --no-ratio) at the
// default sizes ours takes over 1.2 times curl's median for the large file,
// 1.4 times for the study (in the sanitizer build: a fetch fails or a file
// differs).  --locprobe P times another build's locprobe.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FtpServer.h"
#include "support/BenchFigures.h"
#include "support/qr_test_support.h"

namespace fs = std::filesystem;

namespace {

#ifndef XFER_BENCH_INSTRUMENTED
constexpr long kMaxPeakKb = 64 * 1024;
#endif
constexpr double kMaxLargeRatio = 1.2;
constexpr double kMaxStudyRatio = 1.4;
// The study row's other fields (a blank text field would end the row early).
const char kRowText[] = "\"Date\": \"20260101\", \"Desc\": \"Bench\", \"Images\": 1, ";

struct Options {
    int mb = 250;
    int files = 300;
    int fileKb = 1024;
    int runs = 5;
    bool ratios = true;
    std::string locprobe = LOCPROBE_PATH;  // another build's, to compare two builds
};

// A file of pseudo-random bytes (xorshift), and the service's checksum of it:
// the bytes as signed chars summed modulo 2^26.
std::int32_t WriteData(const std::string &path, std::uint64_t bytes, std::uint64_t seed)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    std::int64_t sum = 0;
    for (std::uint64_t done = 0; done < bytes;) {
        const size_t n = static_cast<size_t>(std::min<std::uint64_t>(block.size(), bytes - done));
        for (size_t i = 0; i < n; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            block[i] = static_cast<char>(x >> 24);
            sum += static_cast<signed char>(block[i]);
        }
        out.write(block.data(), static_cast<std::streamsize>(n));
        done += n;
    }
    return static_cast<std::int32_t>(sum & 0x3FFFFFF);
}

// Every regular file below the folder, by its own name.
std::vector<fs::path> FilesBelow(const std::string &folder)
{
    std::vector<fs::path> found;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            found.push_back(entry.path());
    std::sort(found.begin(), found.end(),
              [](const fs::path &a, const fs::path &b) { return a.filename() < b.filename(); });
    return found;
}

// The folder holds exactly the named files of data/, byte for byte.
bool FetchedWhole(const std::string &folder, const std::string &data, const std::vector<std::string> &names)
{
    const std::vector<fs::path> got = FilesBelow(folder);
    if (got.size() != names.size()) {
        std::fprintf(stderr, "%zu files arrived in %s, not %zu\n", got.size(), folder.c_str(), names.size());
        return false;
    }
    for (size_t i = 0; i < names.size(); ++i)
        if (got[i].filename() != names[i] || !qrtest::SameBytesFrom(got[i].string(), 0, data + "/" + names[i], 0))
            return false;
    return true;
}

std::string Fresh(const std::string &folder)
{
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    return folder;
}

std::string XferKey(const std::string &key, const std::string &value)
{
    return std::string(32 - key.size(), ' ') + key + " := " + value + "\r\n";
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Case {
    const char *what;
    std::string pid;
    std::vector<std::string> names;
    double maxRatio;
    bool timed;  // large enough for the ratio to count
};

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const int value = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
        if (a == "--mb")
            o.mb = std::max(1, value), ++i;
        else if (a == "--files")
            o.files = std::max(1, value), ++i;
        else if (a == "--file-kb")
            o.fileKb = std::max(1, value), ++i;
        else if (a == "--runs")
            o.runs = std::max(1, value), ++i;
        else if (a == "--no-ratio")
            o.ratios = false;
        else if (a == "--locprobe" && i + 1 < argc)
            o.locprobe = argv[++i];
    }
    const std::string curl = qrtest::FindProgram("curl");
    if (curl.empty()) {
        std::fprintf(stderr, "curl is not installed\n");
        return 1;
    }
    qrtest::TempDir dir;
    const std::string data = dir.sub("data");
    std::string large = "{\"name\": \"large.bin\", \"path\": \"data/large.bin\", \"sum\": "
                        + std::to_string(WriteData(data + "/large.bin", std::uint64_t(o.mb) << 20, 1)) + "}";
    Case largeCase{"large", "LARGE", {"large.bin"}, kMaxLargeRatio, o.mb >= 250};
    Case studyCase{"study", "STUDY", {}, kMaxStudyRatio, o.files >= 300};
    std::string list;
    for (int i = 0; i < o.files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.bin", i);
        const std::int32_t sum = WriteData(data + "/" + name, std::uint64_t(o.fileKb) << 10, 100 + i);
        list += std::string(i ? ", " : "") + "{\"name\": \"" + name + "\", \"path\": \"data/" + name
                + "\", \"sum\": " + std::to_string(sum) + "}";
        studyCase.names.push_back(name);
    }
    std::ofstream(dir.path() + "/peer.json")
        << "{\"patients\": [{\"PID\": \"LARGE\", \"Name\": \"Large^File\"}, {\"PID\": \"STUDY\", \"Name\": "
           "\"Many^Files\"}], \"studies\": [{\"PID\": \"LARGE\", \"StudyUID\": \"1.9.1\", " << kRowText << "\"files\": [" << large
        << "]}, {\"PID\": \"STUDY\", \"StudyUID\": \"1.9.2\", " << kRowText << "\"files\": [" << list << "]}]}";
    FtpServerProcess peer(dir.path(), "carol", "pw", XFER_PEER_SCRIPT);
    const std::string port = std::to_string(peer.port());

    const std::string location = dir.path() + "/web.loc";
    std::ofstream(location) << XferKey("location saver", "") + XferKey("location name", "web archive")
                                   + XferKey("connection type", "Brondi Server") + XferKey("host name", "127.0.0.1")
                                   + XferKey("port number", port) + XferKey("user", "carol")
                                   + XferKey("password", "pw") + XferKey("compression type", "None")
                                   + XferKey("end of location saver", "");
    fs::permissions(location, fs::perms::owner_read | fs::perms::owner_write);
    setenv("QTX_SETTINGS_DIR", dir.sub("settings").c_str(), 1);
    const int limitMs = 600000;

    std::printf("large: one file of %d MB; study: %d files of %d kB; median of %d runs\n", o.mb, o.files,
                o.fileKb, o.runs);
    std::fflush(stdout);
    bool pass = true, broken = false;
    for (const Case &c : {largeCase, studyCase}) {
        std::vector<double> ours, theirs;
        long ourPeakKb = 0, curlPeakKb = 0;
        for (int run = 0; run < o.runs && !broken; ++run) {
            // Ours: the study's row fetched into a fresh folder.
            const std::string mine = Fresh(dir.path() + "/ours");
            qrtest::Run({"/bin/sync"});
            qrtest::RunResult r = qrtest::Run(
                {o.locprobe, location, "transfer", "0", "--level", "2", "--to", mine, "0=" + c.pid}, limitMs);
            if (r.exitCode != 0 || !FetchedWhole(mine, data, c.names)) {
                std::fprintf(stderr, "%s: our fetch failed (exit %d): %s%s\n", c.what, r.exitCode, r.out.c_str(),
                             r.err.c_str());
                broken = true;
                break;
            }
            ours.push_back(r.seconds);
            ourPeakKb = std::max(ourPeakKb, r.peakKb);

            // curl: each file by its plain address into a fresh folder, then
            // each synced (fdatasync).
            const std::string plain = Fresh(dir.path() + "/curl");
            std::string command = "'" + curl + "' -sS --fail --output-dir '" + plain + "' --remote-name-all";
            for (const std::string &name : c.names)
                command += " http://127.0.0.1:" + port + "/files/data/" + name;
            command += " && cd '" + plain + "' && sync -d -- *";
            qrtest::Run({"/bin/sync"});
            r = qrtest::Run({"/bin/sh", "-c", command}, limitMs);
            if (r.exitCode != 0 || !FetchedWhole(plain, data, c.names)) {
                std::fprintf(stderr, "%s: curl failed (exit %d): %s\n", c.what, r.exitCode, r.err.c_str());
                broken = true;
                break;
            }
            theirs.push_back(r.seconds);
            curlPeakKb = std::max(curlPeakKb, r.peakKb);
        }
        if (broken)
            break;
        const double ratio = Median(ours) / Median(theirs);
        std::printf("%-5s ours %7.3f s %6.1f MB | curl + sync %7.3f s %6.1f MB | time x%.2f\n", c.what,
                    Median(ours), ourPeakKb / 1024.0, Median(theirs), curlPeakKb / 1024.0, ratio);
        std::fflush(stdout);
#ifndef XFER_BENCH_INSTRUMENTED
        // Instrumented programs are no fair match in time or memory.
        if (ourPeakKb >= kMaxPeakKb) {
            std::fprintf(stderr, "%s: our peak memory %.1f MB is over the bound\n", c.what, ourPeakKb / 1024.0);
            pass = false;
        }
        if (o.ratios && c.timed && ratio > c.maxRatio) {
            std::fprintf(stderr, "%s: ours takes %.2f times curl's time, over %.1f\n", c.what, ratio, c.maxRatio);
            pass = false;
        }
#endif
    }
    std::fflush(stdout);
    return pass && !broken ? 0 : 1;
}
