// The FTP study store through locprobe against pyftpdlib on loopback, over a
// store folder the tests build: zip archives made by Python's zipfile, index
// files written here, both enciphered with OpenSSL's DES-ECB (bytes reversed
// per block), never with the library's own cipher.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <utime.h>

#include "BrondiDir_FTPSrvr.h"
#include "BrondiException.h"
#include "CompanionTestStdy.h"
#include "EnumWrapper.h"
#include "FtpServer.h"
#include "LocationTestSupport.h"
#include "LoopbackLocation.h"
#include "LocprobeRun.h"
#include "LibraryApp.h"
#include "Location.h"
#include "StudySaver.h"
#include "process.h"
#include "PyHost.h"
#include "SilentPeer.h"
#include "support/BrondiFailure.h"
#include "support/TempFolder.h"
#include "support/TextFiles.h"
#include "ZoneAndClock.h"

namespace fs = std::filesystem;

namespace {

const char kStorePassword[] = "Sesame 0pen";
const char kKeyHex[] = "0123456789ABCDEF";
const char kOtherKeyHex[] = "FEDCBA9876543210";

std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(gen());
    return s;
}

std::string ReversedPerBlock(std::string b)
{
    for (size_t i = 0; i + 8 <= b.size(); i += 8)
        std::reverse(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i) + 8);
    return b;
}

// OpenSSL's DES-ECB over the complete blocks of each text; the tails stay
// plain.  One openssl run for them all: ECB enciphers block by block, so
// the run over the texts' blocks one after another gives each text's own.
std::vector<std::string> OpenSslDes(const std::string &keyHex, const std::vector<std::string> &texts, bool decipher,
                                    const TempFolder &work)
{
    std::string blocks;
    for (const std::string &text : texts)
        blocks += ReversedPerBlock(text.substr(0, text.size() / 8 * 8));
    const std::string in = work.file("ossl_in"), out = work.file("ossl_out");
    WriteText(in, blocks);
    std::vector<std::string> args = {"openssl", "enc", "-des-ecb", "-provider", "legacy", "-provider", "default",
                                     "-K", keyHex, "-nopad", "-in", in, "-out", out};
    if (decipher)
        args.push_back("-d");
    proc::Options options;
    options.timeout_ms = 30000;
    EXPECT_EQ(proc::run(proc::find_in_path("openssl"), args, options).exit_code, 0);
    const std::string done = ReadText(out);
    EXPECT_EQ(done.size(), blocks.size());
    std::vector<std::string> results;
    size_t at = 0;
    for (const std::string &text : texts) {
        const size_t whole = text.size() / 8 * 8;
        results.push_back(ReversedPerBlock(done.substr(std::min(at, done.size()), whole)) + text.substr(whole));
        at += whole;
    }
    return results;
}
std::string OpenSslDes(const std::string &keyHex, const std::string &data, bool decipher, const TempFolder &work)
{
    return OpenSslDes(keyHex, std::vector<std::string>{data}, decipher, work).front();
}

// A Python script's exit code, with what it printed: a child of the
// program's Python host, as `python3 ARGV...` (a fresh Python costs far more).
int RunPython(const std::vector<std::string> &argv, std::string *output = nullptr)
{
    return PyHost::Get().Run(argv, output);
}

// A zip holding the named members, made by Python's zipfile.
std::string MakeZip(const TempFolder &work, const std::vector<std::pair<std::string, std::string>> &members)
{
    std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n";
    std::vector<std::string> argv = {"-c", "", work.file("made.zip")};
    for (size_t i = 0; i < members.size(); ++i) {
        WriteText(work.file("member" + std::to_string(i)), members[i].second);
        script += "z.write(sys.argv[" + std::to_string(2 + 2 * i) + "], sys.argv[" + std::to_string(3 + 2 * i)
                  + "])\n";
        argv.push_back(work.file("member" + std::to_string(i)));
        argv.push_back(members[i].first);
    }
    script += "z.close()\n";
    argv[1] = script;
    std::string output;
    EXPECT_EQ(RunPython(argv, &output), 0) << output;
    return ReadText(work.file("made.zip"));
}

std::string Key(const std::string &name, const std::string &value)
{
    return std::string(32 - name.size(), ' ') + name + " := " + value + "\r\n";
}

struct IndexValues {
    std::string name, id, description, date;
    long compressed;
};

std::string IndexText(const IndexValues &v)
{
    return Key("index info", "") + Key("version of keys", "1.0") + Key("study type", "DICM")
           + Key("patient name", v.name) + Key("patient id", v.id) + Key("study id", v.description)
           + Key("study date", v.date) + Key("matrix size [1]", "64") + Key("matrix size [2]", "32")
           + Key("bits per pixel", "16") + Key("number of study files", "1") + Key("number of images", "8")
           + Key("number of intervals", "1") + Key("number of image files", "1")
           + Key("compressed size", std::to_string(v.compressed));
}

std::string StoreLocationText(int port, const std::string &path, const std::string &extra = "")
{
    return Key("location saver", "") + Key("location name", "ftp store") + Key("connection type", "Brondi FTP Server")
           + Key("host name", "127.0.0.1") + Key("port number", std::to_string(port)) + Key("user", "carol")
           + Key("password", kStorePassword) + Key("path", path) + extra + Key("end of location saver", "");
}

struct StoreProbeResult {
    int exit = -1;
    std::string output;
};

std::vector<std::string> StoreLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

int RunTool(const std::string &program, const std::vector<std::string> &argv, std::string *output = nullptr)
{
    proc::Options options;
    options.timeout_ms = 30000;
    options.capture = output;
    return proc::run(program, argv, options).exit_code;
}

class FtpStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("QTX_SETTINGS_DIR", m_settings.path().c_str(), 1);
        ASSERT_TRUE(LibraryApp().WriteProfileString("Network", "Study Store Key", kKeyHex));
        // Where a put makes its two files before sending them.
        ASSERT_TRUE(
            LibraryApp().WriteProfileStringIn(kSharedProfile, "Directories", "TempDir", m_temp.path().c_str()));
        m_store = m_root.path() / "studies" / "brondi_srvr";
        fs::create_directories(m_store);
    }
    void TearDown() override { ::unsetenv("QTX_SETTINGS_DIR"); }

    // A study pair: the archive and its index, enciphered with the key.
    void PutPair(int number, const IndexValues &values, const std::string &zip, const char *keyHex = kKeyHex)
    {
        char base[32];
        std::snprintf(base, sizeof base, "Brondi_%04d", number);
        IndexValues v = values;
        v.compressed = static_cast<long>(zip.size());
        const std::vector<std::string> pair = OpenSslDes(keyHex, {IndexText(v), zip}, false, m_work);
        WriteText((m_store / (std::string(base) + ".qvx")).string(), pair[0]);
        WriteText((m_store / (std::string(base) + ".qvz")).string(), pair[1]);
    }
    void PutCookie() { WriteText((m_store / "Brondi.cookie").string(), "Brondi\n\r"); }

    // The scripted peer: pyftpdlib with its active-mode hand-off mended, so
    // that a session opened after a listing still answers (see the script).
    // With oneSession the control client's log-on is answered 421, as long
    // as the platform's connection is logged on.
    void StartServer(std::vector<std::string> options = {}, bool oneSession = false)
    {
        if (oneSession)
            options.push_back("--one-session");
        m_server = std::make_unique<FtpServerProcess>(m_root.path().string(), "carol", kStorePassword, FTPD_PEER_SCRIPT,
                                                      options);
    }

    StoreProbeResult Probe(const std::vector<std::string> &args, const std::string &path = "studies",
                      const std::string &extra = "")
    {
        WriteText(m_work.file("store.loc"), StoreLocationText(m_server->port(), path, extra));
        std::vector<std::string> argv = {"locprobe", m_work.file("store.loc")};
        argv.insert(argv.end(), args.begin(), args.end());
        StoreProbeResult r;
        proc::Options options;
        options.timeout_ms = 60000;
        options.capture = &r.output;
        r.exit = proc::run(LOCPROBE_PATH, argv, options).exit_code;
        return r;
    }

    TempFolder m_settings{"ftp_store_settings"};
    TempFolder m_root{"ftp_store_root"};
    TempFolder m_work{"ftp_store_work"};
    TempFolder m_temp{"ftp_store_temp"};
    fs::path m_store;
    std::unique_ptr<FtpServerProcess> m_server;
};

// A store with complete pairs and everything the search must leave out.
TEST_F(FtpStore, SearchListsTheCompleteReadableStudies)
{
    PutCookie();
    const std::string zipA = MakeZip(m_work, {{"a.dcm", RandomBytes(5000, 1)}});
    const std::string zipB = MakeZip(m_work, {{"b.dcm", RandomBytes(70000, 2)}, {"b2.dcm", "two"}});
    PutPair(0, {"Jones^Ann", "P-0", "Rest Perfusion", "20200102", 0}, zipA);
    PutPair(2, {"Bjorn^Bo", "P-2", "Stress", "20210304", 0}, zipB);
    // A lone index, a lone archive, an archive in capitals, a foreign file.
    WriteText((m_store / "Brondi_0003.qvx").string(), OpenSslDes(kKeyHex, IndexText({"X", "X", "X", "2020", 9}), false, m_work));
    WriteText((m_store / "Brondi_0004.qvz").string(), OpenSslDes(kKeyHex, zipA, false, m_work));
    WriteText((m_store / "Brondi_0005.QVZ").string(), zipA);
    WriteText((m_store / "Brondi_0005.qvx").string(), OpenSslDes(kKeyHex, IndexText({"Y", "Y", "Y", "2020", 9}), false, m_work));
    WriteText((m_store / "notes.txt").string(), "notes");
    // An index of exactly 4096 bytes, and a pair under another key.
    std::string big = IndexText({"Big", "B", "B", "2020", static_cast<long>(zipA.size())});
    big += std::string(4096 - big.size() - 2, ' ') + "\r\n";
    ASSERT_EQ(big.size(), 4096u);
    WriteText((m_store / "Brondi_0006.qvx").string(), OpenSslDes(kKeyHex, big, false, m_work));
    WriteText((m_store / "Brondi_0006.qvz").string(), OpenSslDes(kKeyHex, zipA, false, m_work));
    PutPair(7, {"Other^Key", "P-7", "Other", "20200102", 0}, zipA, kOtherKeyHex);
    StartServer();

    StoreProbeResult r = Probe({"search", "1"});
    ASSERT_EQ(r.exit, 0) << r.output;
    std::vector<std::string> lines = StoreLines(r.output);
    ASSERT_EQ(lines.size(), 2u) << r.output;
    std::string all = r.output;
    auto has = [&](const std::string &piece) { return all.find(piece) != std::string::npos; };
    EXPECT_TRUE(has(R"("Pt. Name": "Jones^Ann")")) << all;
    EXPECT_TRUE(has(R"("Pt. ID": "P-2")")) << all;
    EXPECT_TRUE(has(R"("Stdy ID": "Rest Perfusion")")) << all;
    EXPECT_TRUE(has(R"("Dim": "64x32,16")")) << all;
    EXPECT_TRUE(has(R"("#8": "Brondi_0000")")) << all;
    EXPECT_TRUE(has(R"("#8": "Brondi_0002")")) << all;
    // pyftpdlib lists in name order: the index comes first, so sizes show.
    char size[32];
    std::snprintf(size, sizeof size, "\"Size\": \"%zu,%03zu\"", zipB.size() / 1000, zipB.size() % 1000);
    EXPECT_TRUE(has(size)) << size << "\n" << all;
    EXPECT_FALSE(has("Brondi_0006") || has("Brondi_0007") || has("Brondi_0003") || has("Brondi_0004")
                 || has("Brondi_0005"))
        << all;

    // A patient-name term keeps the names that start with it, in any case.
    r = Probe({"search", "1", "11=jo"});
    ASSERT_EQ(r.exit, 0) << r.output;
    ASSERT_EQ(StoreLines(r.output).size(), 1u) << r.output;
    EXPECT_NE(r.output.find("Jones^Ann"), std::string::npos);

    // --copy gives the archive deciphered: the original zip.
    TempFolder out("ftp_store_out");
    r = Probe({"transfer", "0", "1", "--to", out.path().string(), "--copy"});
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(FilesIn(out.path()),
              (std::vector<std::string>{"brondi_srvr_Brondi_0000.qvz", "brondi_srvr_Brondi_0002.qvz"}));
    EXPECT_TRUE(ReadText(out.file("brondi_srvr_Brondi_0000.qvz")) == zipA);
    EXPECT_TRUE(ReadText(out.file("brondi_srvr_Brondi_0002.qvz")) == zipB);
}

// Index files over the cap (one just over it, one far over it) drop their
// studies; the search goes on with the same control connection, pass after
// pass, and also when the control client cannot log on at all (the indexes
// are then read over the platform's connection, with the same cap), or when
// the server ends the control connection between two passes (its idle
// time-out: a 421 met at the next command, then the connection closed), which
// is then logged on afresh.
TEST_F(FtpStore, OversizedIndexesDropTheirStudiesPassAfterPass)
{
    PutCookie();
    const std::string zip = MakeZip(m_work, {{"a.dcm", RandomBytes(3000, 11)}});
    PutPair(0, {"Good^One", "P-0", "Rest", "20200102", 0}, zip);
    PutPair(3, {"Good^Two", "P-3", "Rest", "20200102", 0}, zip);
    PutPair(5, {"Good^Three", "P-5", "Rest", "20200102", 0}, zip);
    // Brondi_0001 and Brondi_0004: indexes of 4,097 and 40,000 bytes around good ones.
    for (const auto &[number, size] : {std::pair<int, size_t>{1, 4097}, {4, 40000}}) {
        std::string text = IndexText({"Too^Big", "P-X", "Rest", "20200102", static_cast<long>(zip.size())});
        text += std::string(size - text.size() - 2, ' ') + "\r\n";
        char base[32];
        std::snprintf(base, sizeof base, "Brondi_%04d", number);
        WriteText((m_store / (std::string(base) + ".qvx")).string(), OpenSslDes(kKeyHex, text, false, m_work));
        WriteText((m_store / (std::string(base) + ".qvz")).string(), OpenSslDes(kKeyHex, zip, false, m_work));
    }
    const std::vector<std::string> good = {"Brondi_0000", "Brondi_0003", "Brondi_0005"};
    // The file names of the rows of each pass (0: no pass numbers).
    auto namesByPass = [](const std::string &output) {
        std::map<int, std::vector<std::string>> passes;
        for (const std::string &line : StoreLines(output)) {
            const size_t name = line.find("\"#8\": \"");
            const size_t pass = line.find("\"pass\": ");
            const int n = pass == std::string::npos ? 0 : std::atoi(line.c_str() + pass + 8);
            if (name != std::string::npos)
                passes[n].push_back(line.substr(name + 7, 11));
        }
        for (auto &entry : passes)
            std::sort(entry.second.begin(), entry.second.end());
        return passes;
    };
    const struct {
        const char *name;
        std::vector<std::string> options;
        bool oneSession;
    } servers[] = {
        {"control client logged on", {}, false},
        {"control client refused with 421", {}, true},
        {"control connection timed out between passes", {"--time-out-on-list", m_work.file("timed_out")}, false},
    };
    for (const auto &server : servers) {
        SCOPED_TRACE(server.name);
        StartServer(server.options, server.oneSession);
        StoreProbeResult r = Probe({"search", "1"});
        ASSERT_EQ(r.exit, 0) << r.output;
        EXPECT_EQ(namesByPass(r.output), (std::map<int, std::vector<std::string>>{{0, good}})) << r.output;
        r = Probe({"search", "1", "--repeat", "3"});
        ASSERT_EQ(r.exit, 0) << r.output;
        EXPECT_EQ(namesByPass(r.output), (std::map<int, std::vector<std::string>>{{1, good}, {2, good}, {3, good}}))
            << r.output;
        m_server.reset();
    }
    // Passes 2 and 3 met a control connection ended by the server.
    EXPECT_GE(StoreLines(ReadText(m_work.file("timed_out"))).size(), 2u);
}

// An index the server refuses to send fails the search, naming the file and
// the server's answer, whether it is read through the control client or,
// with that client refused, the platform's connection.
TEST_F(FtpStore, AnIndexTheServerRefusesFailsTheSearch)
{
    PutCookie();
    const std::string zip = MakeZip(m_work, {{"a.dcm", "abc"}});
    PutPair(0, {"Good^One", "P-0", "Rest", "20200102", 0}, zip);
    PutPair(1, {"Refused^One", "P-1", "Rest", "20200102", 0}, zip);
    for (bool oneSession : {false, true}) {
        SCOPED_TRACE(oneSession ? "control client refused with 421" : "control client logged on");
        StartServer({"--refuse-retr", "Brondi_0001.qvx"}, oneSession);
        StoreProbeResult r = Probe({"search", "1"});
        EXPECT_EQ(r.exit, 1) << r.output;
        EXPECT_NE(r.output.find("Can't transfer an index file brondi_srvr/Brondi_0001.qvx: "), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("550 Refused by the test server."), std::string::npos) << r.output;
        m_server.reset();
    }
}

// A cookie far over its few KiB is never read whole: the search fails as on
// an unprepared store, and locprobe's peak memory stays near an ordinary
// search's (measured by the kernel for the child process).
TEST_F(FtpStore, AHugeCookieIsNotReadIntoMemory)
{
    PutCookie();
    PutPair(0, {"Good^One", "P-0", "Rest", "20200102", 0}, MakeZip(m_work, {{"a.dcm", "abc"}}));
    StartServer();
    WriteText(m_work.file("store.loc"), StoreLocationText(m_server->port(), "studies"));
    // Peak resident kilobytes of one locprobe search, and its exit code.
    auto peakKb = [&](int &exitCode) {
        const char script[] = "import resource, subprocess, sys\n"
                              "r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, "
                              "stderr=subprocess.DEVNULL, timeout=120)\n"
                              "print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n";
        std::string out;
        EXPECT_EQ(RunPython({"-c", script, LOCPROBE_PATH, m_work.file("store.loc"),
                                               "search", "1"},
                          &out),
                  0)
            << out;
        long kb = -1;
        std::sscanf(out.c_str(), "%d %ld", &exitCode, &kb);
        return kb;
    };
    int ordinaryExit = -1, hugeExit = -1;
    const long ordinary = peakKb(ordinaryExit);
    EXPECT_EQ(ordinaryExit, 0);
    // 200 MiB: "Brondi" and its line end, then zeros (a sparse file).
    {
        std::ofstream cookie(m_store / "Brondi.cookie", std::ios::binary | std::ios::trunc);
        cookie << "Brondi\n\r";
    }
    fs::resize_file(m_store / "Brondi.cookie", 200u << 20);
    const long huge = peakKb(hugeExit);
    EXPECT_EQ(hugeExit, 1);
    RecordProperty("peak_kib_ordinary_search", static_cast<int>(ordinary));
    RecordProperty("peak_kib_huge_cookie", static_cast<int>(huge));
    ASSERT_GT(ordinary, 0);
    EXPECT_LT(huge, ordinary + 64 * 1024) << "ordinary " << ordinary << " KiB, huge cookie " << huge << " KiB";
    StoreProbeResult r = Probe({"search", "1"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.output.find("Server not initialized properly"), std::string::npos) << r.output;
}

TEST_F(FtpStore, UnpreparedStoreIsRefusedAndInitWritesTheCookie)
{
    fs::remove_all(m_store);
    StartServer();
    StoreProbeResult r = Probe({"search", "1"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.output.find("Server not initialized properly"), std::string::npos) << r.output;

    r = Probe({"init"});
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(ReadText((m_store / "Brondi.cookie").string()), "Brondi\n\r");
    r = Probe({"search", "1"});
    EXPECT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(r.output, "");

    // An existing folder that holds files but no cookie is not taken over.
    fs::remove(m_store / "Brondi.cookie");
    WriteText((m_store / "notes.txt").string(), "mine");
    r = Probe({"init"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.output.find("Invalid path on remote server"), std::string::npos) << r.output;
    EXPECT_EQ(FilesIn(m_store), std::vector<std::string>{"notes.txt"});

    // A file in the folder's place cannot be prepared either.
    fs::remove_all(m_store);
    WriteText(m_store.string(), "not a folder");
    r = Probe({"init"});
    EXPECT_EQ(r.exit, 1) << r.output;
    EXPECT_EQ(ReadText(m_store.string()), "not a folder");
}

TEST_F(FtpStore, ServerThatBreaksOffMidArchiveLeavesNothing)
{
    PutCookie();
    PutPair(0, {"Jones^Ann", "P-0", "Rest", "20200102", 0}, RandomBytes(300000, 5));
    m_server = std::make_unique<FtpServerProcess>(m_root.path().string(), "carol", kStorePassword, FTPD_PEER_SCRIPT,
                                                  std::vector<std::string>{"--drop-after", "50000"});
    TempFolder out("ftp_store_broken");
    StoreProbeResult r = Probe({"transfer", "0", "--to", out.path().string(), "--copy"});
    EXPECT_EQ(r.exit, 1) << r.output;
    EXPECT_TRUE(FilesIn(out.path()).empty());
}

TEST_F(FtpStore, DeleteRemovesBothFilesOfTheRowOnly)
{
    PutCookie();
    const std::string zip = MakeZip(m_work, {{"a.dcm", "abc"}});
    PutPair(0, {"Jones^Ann", "P-0", "Rest", "20200102", 0}, zip);
    PutPair(1, {"Smith^Al", "P-1", "Stress", "20200102", 0}, zip);
    StartServer();
    StoreProbeResult r = Probe({"delete", "1"});
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(FilesIn(m_store), (std::vector<std::string>{"Brondi.cookie", "Brondi_0000.qvx", "Brondi_0000.qvz"}));
}

void SetAge(const fs::path &p, int days)
{
    const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400 - 3600;
    utimbuf times{t, t};
    ::utime(p.c_str(), &times);
}

TEST_F(FtpStore, AgeByDaysAndBySpace)
{
    PutCookie();
    const std::string zip = MakeZip(m_work, {{"a.dcm", RandomBytes(600000, 9)}});
    // 30 days over studies of 10, 40 and 400 days, the 400-day one read-only,
    // and lone index files of 2 and 0 days.
    const int ages[] = {10, 40, 400, 400};
    for (int i = 0; i < 4; ++i) {
        PutPair(i, {"P", "P", "S", "20200102", 0}, zip);
        SetAge(m_store / ("Brondi_000" + std::to_string(i) + ".qvx"), ages[i]);
        SetAge(m_store / ("Brondi_000" + std::to_string(i) + ".qvz"), ages[i]);
    }
    fs::permissions(m_store / "Brondi_0003.qvz", fs::perms(0444));
    WriteText((m_store / "Brondi_0008.qvx").string(), "x");
    SetAge(m_store / "Brondi_0008.qvx", 2);
    WriteText((m_store / "Brondi_0009.qvx").string(), "y");
    StartServer();
    StoreProbeResult r = Probe({"age"}, "studies", Key("age Days", "30"));
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(FilesIn(m_store), (std::vector<std::string>{"Brondi.cookie", "Brondi_0000.qvx", "Brondi_0000.qvz",
                                                         "Brondi_0003.qvx", "Brondi_0003.qvz", "Brondi_0009.qvx"}));
    fs::permissions(m_store / "Brondi_0003.qvz", fs::perms(0644));
    for (const char *name : {"Brondi_0000.qvx", "Brondi_0000.qvz", "Brondi_0003.qvx", "Brondi_0003.qvz", "Brondi_0009.qvx"})
        fs::remove(m_store / name);

    // 1 MB over 0.6 MB studies of 3, 5 and 9 days: the running total keeps
    // the youngest, drops the second, and the third then also crosses.
    const int spaceAges[] = {3, 5, 9};
    for (int i = 0; i < 3; ++i) {
        PutPair(i, {"P", "P", "S", "20200102", 0}, zip);
        SetAge(m_store / ("Brondi_000" + std::to_string(i) + ".qvx"), spaceAges[i]);
        SetAge(m_store / ("Brondi_000" + std::to_string(i) + ".qvz"), spaceAges[i]);
    }
    // A lone archive beyond the limit goes too, without failing the walk.
    WriteText((m_store / "Brondi_0005.qvz").string(), RandomBytes(700000, 3));
    SetAge(m_store / "Brondi_0005.qvz", 0);
    SetAge(m_store / "Brondi_0005.qvz", 20);
    r = Probe({"age"}, "studies", Key("age MBytes", "1"));
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(FilesIn(m_store), (std::vector<std::string>{"Brondi.cookie", "Brondi_0000.qvx", "Brondi_0000.qvz"}));
}

// One nuclear-medicine image of 8 x 8 pixels, as dump2dcm reads it.
std::string DicomDump(const std::string &patientId = "V-2911")
{
    std::string pixels;
    for (int i = 0; i < 64; ++i) {
        char word[8];
        std::snprintf(word, sizeof word, "%s%04x", i ? "\\" : "", (i * 61) % 4096);
        pixels += word;
    }
    return "(0002,0002) UI [1.2.840.10008.5.1.4.1.1.20]\n(0002,0003) UI [1.2.826.0.1.3680043.9.7434.29.1]\n"
           "(0002,0010) UI [1.2.840.10008.1.2.1]\n(0008,0016) UI [1.2.840.10008.5.1.4.1.1.20]\n"
           "(0008,0018) UI [1.2.826.0.1.3680043.9.7434.29.1]\n(0008,0020) DA [20250611]\n(0008,0060) CS [NM]\n"
           "(0008,1030) LO [Myocardial perfusion]\n(0010,0010) PN [Lind^Vera]\n(0010,0020) LO [" + patientId + "]\n"
           "(0020,000d) UI [1.2.826.0.1.3680043.9.7434.29.2]\n(0020,000e) UI [1.2.826.0.1.3680043.9.7434.29.3]\n"
           "(0020,0010) SH [77]\n(0020,0011) IS [1]\n(0020,0013) IS [1]\n(0028,0002) US 1\n"
           "(0028,0004) CS [MONOCHROME2]\n(0028,0008) IS [1]\n(0028,0010) US 8\n(0028,0011) US 8\n"
           "(0028,0100) US 16\n(0028,0101) US 16\n(0028,0102) US 15\n(0028,0103) US 0\n(7fe0,0010) OW "
           + pixels + "\n";
}

// folder/scan.dcm of the patient, made by dump2dcm; its bytes.
std::string MakeDicom(const fs::path &folder, const std::string &patientId)
{
    fs::create_directories(folder);
    const std::string dump = (folder / "scan.dump").string(), dicom = (folder / "scan.dcm").string();
    WriteText(dump, DicomDump(patientId));
    EXPECT_EQ(RunTool(proc::find_in_path("dump2dcm"), {"dump2dcm", "-q", dump, dicom}), 0);
    fs::remove(dump);
    return ReadText(dicom);
}

TEST_F(FtpStore, PutOfADicomFileAddsTheNextBasesPair)
{
    PutCookie();
    const std::string zip = MakeZip(m_work, {{"a.dcm", "abc"}});
    for (int n : {0, 1, 3})
        PutPair(n, {"Old^Study", "P-" + std::to_string(n), "Rest", "20200102", 0}, zip);
    TempFolder source("ftp_store_source");
    const std::string dicom = MakeDicom(source.path(), "V-2911");
    StartServer();

    StoreProbeResult r = Probe({"put", source.file("scan.dcm")});
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_NE(r.output.find("\"as\": \"study\""), std::string::npos) << r.output;
    // The first free base; the source folder and the temporary folder are left as they were.
    EXPECT_EQ(FilesIn(m_store), (std::vector<std::string>{"Brondi.cookie", "Brondi_0000.qvx", "Brondi_0000.qvz",
                                                         "Brondi_0001.qvx", "Brondi_0001.qvz", "Brondi_0002.qvx",
                                                         "Brondi_0002.qvz", "Brondi_0003.qvx", "Brondi_0003.qvz"}));
    EXPECT_EQ(FilesIn(source.path()), std::vector<std::string>{"scan.dcm"});
    EXPECT_TRUE(FilesIn(m_temp.path()).empty());

    // OpenSSL's DES turns the archive into a zip that unzip and Python's
    // zipfile both accept, holding the DICOM file byte for byte.
    const std::string archive = ReadText((m_store / "Brondi_0002.qvz").string());
    WriteText(m_work.file("put.zip"), OpenSslDes(kKeyHex, archive, true, m_work));
    std::string listing;
    EXPECT_EQ(RunTool(proc::find_in_path("unzip"), {"unzip", "-t", m_work.file("put.zip")}, &listing), 0) << listing;
    const char script[] = "import sys, zipfile\n"
                          "z = zipfile.ZipFile(sys.argv[1])\n"
                          "assert z.testzip() is None\n"
                          "open(sys.argv[2], 'wb').write(z.read('scan.dcm'))\n"
                          "print(' '.join(sorted(n.rsplit('.', 1)[-1] for n in z.namelist())))\n";
    std::string members;
    ASSERT_EQ(RunPython({"-c", script, m_work.file("put.zip"), m_work.file("back.dcm")},
                      &members),
              0)
        << members;
    EXPECT_TRUE(ReadText(m_work.file("back.dcm")) == dicom);
    // The study travels with its saver.
    EXPECT_EQ(members, "dcm qvm\n");
    const std::string index = OpenSslDes(kKeyHex, ReadText((m_store / "Brondi_0002.qvx").string()), true, m_work);
    EXPECT_NE(index.find(Key("compressed size", std::to_string(archive.size()))), std::string::npos) << index;
    EXPECT_NE(index.find(Key("patient id", "V-2911")), std::string::npos) << index;

    // The store lists it with the archive's size, and a transfer unpacks it.
    r = Probe({"search", "1", "11=lind"});
    ASSERT_EQ(r.exit, 0) << r.output;
    ASSERT_EQ(StoreLines(r.output).size(), 1u) << r.output;
    EXPECT_NE(r.output.find("\"#8\": \"Brondi_0002\""), std::string::npos) << r.output;
    char size[32];
    std::snprintf(size, sizeof size, "\"Size\": \"%zu,%03zu\"", archive.size() / 1000, archive.size() % 1000);
    EXPECT_NE(r.output.find(archive.size() >= 1000 ? size : "\"Size\": \""), std::string::npos) << r.output;
    TempFolder out("ftp_store_unpacked");
    r = Probe({"transfer", "0", "--to", out.path().string(), "11=lind"});
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_NE(r.output.find("\"savers\": [\""), std::string::npos) << r.output;
    bool found = false;
    for (const std::string &name : FilesBelow(out.path()))
        if (fs::path(name).filename() == "scan.dcm")
            found = ReadText((out.path() / name).string()) == dicom;
    EXPECT_TRUE(found) << ::testing::PrintToString(FilesBelow(out.path()));
}

TEST_F(FtpStore, PutOfAPlainFileKeepsItsName)
{
    PutCookie();
    TempFolder source("ftp_store_plain");
    const std::string bytes = RandomBytes(40000, 4);
    WriteText(source.file("report.pdf"), bytes);
    StartServer();
    StoreProbeResult r = Probe({"put", source.file("report.pdf")});
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_NE(r.output.find("\"as\": \"file\""), std::string::npos) << r.output;
    EXPECT_TRUE(ReadText((m_store / "report.pdf").string()) == bytes);

    // A missing local file leaves the server untouched.
    r = Probe({"put", source.file("gone.pdf")});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(FilesIn(m_store), (std::vector<std::string>{"Brondi.cookie", "report.pdf"}));
}

// A name the server holds write-protected refuses the upload: the put fails
// naming the server's 550 (not a note libcurl left from setting up the
// active data port), and the file there stays as it was.
TEST_F(FtpStore, PutOntoAWriteProtectedNameLeavesTheFileThere)
{
    PutCookie();
    TempFolder source("ftp_store_protected");
    WriteText(source.file("report.pdf"), RandomBytes(40000, 4));
    WriteText((m_store / "report.pdf").string(), "theirs");
    fs::permissions(m_store / "report.pdf", fs::perms(0444));
    StartServer();
    StoreProbeResult r = Probe({"put", source.file("report.pdf")});
    EXPECT_EQ(r.exit, 1) << r.output;
    EXPECT_NE(r.output.find("550 report.pdf: write-protected."), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("inet_ntop"), std::string::npos) << r.output;
    EXPECT_EQ(ReadText((m_store / "report.pdf").string()), "theirs");
    EXPECT_EQ(fs::status(m_store / "report.pdf").permissions() & fs::perms::all, fs::perms(0444));
    EXPECT_EQ(FilesIn(m_store), (std::vector<std::string>{"Brondi.cookie", "report.pdf"}));
    fs::permissions(m_store / "report.pdf", fs::perms(0644));
}

// Control connections on the server's side of the port that the server has
// not closed yet (established, or closed by the client only), as ss lists them.
int OpenServerSessions(int port)
{
    std::string listing;
    RunTool(proc::find_in_path("ss"), {"ss", "-Htan", "sport", "=", ":" + std::to_string(port)}, &listing);
    int open = 0;
    for (const std::string &line : StoreLines(listing))
        open += line.rfind("ESTAB", 0) == 0 || line.rfind("CLOSE-WAIT", 0) == 0;
    return open;
}

// A put says goodbye as soon as it is done, on stock pyftpdlib (whose
// active-mode fault leaves a session opened beside a busy one unread, so a
// claim on a connection of its own never heard its QUIT) and on a server
// that never answers QUIT, with an idle time-out of a minute: it returns
// within seconds and leaves the server no session open.
TEST_F(FtpStore, APutHangsUpPromptlyAndLeavesNoSessionOpen)
{
    ASSERT_TRUE(LibraryApp().WriteProfileInt("Network", "Network Timeout", 60));
    TempFolder source("ftp_store_goodbye");
    MakeDicom(source.path(), "G-1");
    struct Case {
        const char *server;
        std::vector<std::string> peerOptions;  // none: stock pyftpdlib
    };
    for (const Case &c : {Case{"stock pyftpdlib", {}}, Case{"peer that never answers QUIT", {"--ignore-quit"}}}) {
        SCOPED_TRACE(c.server);
        fs::remove_all(m_store);
        fs::create_directories(m_store);
        PutCookie();
        if (c.peerOptions.empty())
            m_server = std::make_unique<FtpServerProcess>(m_root.path().string(), "carol", kStorePassword);
        else
            StartServer(c.peerOptions);
        const auto start = std::chrono::steady_clock::now();
        StoreProbeResult r = Probe({"put", source.file("scan.dcm")});
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(r.exit, 0) << r.output;
        EXPECT_LT(took, 20.0);  // about half a second; two more without a goodbye
        EXPECT_EQ(FilesIn(m_store), (std::vector<std::string>{"Brondi.cookie", "Brondi_0000.qvx", "Brondi_0000.qvz"}));
        // The server ends each session once it has read the goodbye or the close.
        int open = OpenServerSessions(m_server->port());
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             open > 0 && std::chrono::steady_clock::now() < until; open = OpenServerSessions(m_server->port()))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(open, 0);
        m_server.reset();
    }
}

// Senders that put into one store at the same moment, round after round,
// each claim bases of their own: every study is stored once, whole, under a
// base no other study shares, and no claim is left behind.
TEST_F(FtpStore, SendersPuttingAtOnceEachStoreTheirOwnStudies)
{
    PutCookie();
    StartServer();
    WriteText(m_work.file("store.loc"), StoreLocationText(m_server->port(), "studies"));
    TempFolder source("ftp_store_senders");
    constexpr int kRounds = 5, kSenders = 2, kStudiesEach = 2;
    std::map<std::string, std::string> sent;  // patient ID -> the DICOM file sent
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::vector<std::string>> argv(kSenders);
        for (int s = 0; s < kSenders; ++s) {
            argv[s] = {"locprobe", m_work.file("store.loc"), "put"};
            for (int k = 0; k < kStudiesEach; ++k) {
                const std::string id = "R" + std::to_string(round) + "-S" + std::to_string(s) + "-" + std::to_string(k);
                sent[id] = MakeDicom(source.path() / id, id);
                argv[s].push_back((source.path() / id / "scan.dcm").string());
            }
        }
        std::latch ready(kSenders);
        std::vector<StoreProbeResult> results(kSenders);
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s)
            senders.emplace_back([&, s] {
                ready.arrive_and_wait();
                proc::Options options;
                options.timeout_ms = 120000;
                options.capture = &results[s].output;
                results[s].exit = proc::run(LOCPROBE_PATH, argv[s], options).exit_code;
            });
        for (std::thread &t : senders)
            t.join();
        for (int s = 0; s < kSenders; ++s)
            ASSERT_EQ(results[s].exit, 0) << "round " << round << ", sender " << s << ": " << results[s].output;
    }

    // The bases run from 0 without a gap: no put failed or left a claim.
    const int studies = kRounds * kSenders * kStudiesEach;
    std::vector<std::string> expected = {"Brondi.cookie"};
    for (int n = 0; n < studies; ++n) {
        char base[32];
        std::snprintf(base, sizeof base, "Brondi_%04d", n);
        expected.push_back(std::string(base) + ".qvx");
        expected.push_back(std::string(base) + ".qvz");
    }
    EXPECT_EQ(FilesIn(m_store), expected);
    EXPECT_TRUE(FilesIn(m_temp.path()).empty());

    // The search lists every study once, each under its own base.
    StoreProbeResult r = Probe({"search", "1"});
    ASSERT_EQ(r.exit, 0) << r.output;
    std::map<std::string, std::string> idOfBase;
    std::set<std::string> ids;
    for (const std::string &line : StoreLines(r.output)) {
        const std::string base = JsonField(line, "#8"), id = JsonField(line, "Pt. ID");
        EXPECT_TRUE(idOfBase.emplace(base, id).second) << base << " listed twice";
        EXPECT_TRUE(ids.insert(id).second) << id << " listed twice";
    }
    EXPECT_EQ(ids.size(), sent.size()) << r.output;

    // Each index, deciphered here, names the study its archive holds.
    const char unzip[] = "import sys, zipfile\n"
                         "open(sys.argv[2], 'wb').write(zipfile.ZipFile(sys.argv[1]).read('scan.dcm'))\n";
    std::vector<std::string> stored;  // each base's index and archive
    for (const auto &entry : idOfBase)
        for (const char *extension : {".qvx", ".qvz"})
            stored.push_back(ReadText((m_store / (entry.first + extension)).string()));
    const std::vector<std::string> plain = OpenSslDes(kKeyHex, stored, true, m_work);
    size_t next = 0;
    for (const auto &[base, listedId] : idOfBase) {
        SCOPED_TRACE(base);
        const std::string &index = plain[next++];
        EXPECT_NE(index.find(Key("patient id", listedId)), std::string::npos) << index;
        WriteText(m_work.file("back.zip"), plain[next++]);
        ASSERT_EQ(RunPython({"-c", unzip, m_work.file("back.zip"),
                                               m_work.file("back.dcm")}),
                  0);
        ASSERT_EQ(sent.count(listedId), 1u) << listedId;
        EXPECT_TRUE(ReadText(m_work.file("back.dcm")) == sent[listedId]) << listedId;
    }
}

// A claim folder takes its base for every sender and never shows as a
// study; ageing removes a claim once it is a day old and never a young one,
// nor a folder that is no claim of ours.
TEST_F(FtpStore, ClaimFoldersTakeTheirBaseUntilAgedStale)
{
    PutCookie();
    PutPair(0, {"Jones^Ann", "P-0", "Rest", "20200102", 0}, MakeZip(m_work, {{"a.dcm", "abc"}}));
    // A sender at work on 0001; one that died on 0002 three days ago; a
    // folder 0003 that is no claim; an old folder with the claim extension
    // but no base of ours.
    fs::create_directory(m_store / "Brondi_0001.claim");
    fs::create_directory(m_store / "Brondi_0002.claim");
    SetAge(m_store / "Brondi_0002.claim", 3);
    fs::create_directory(m_store / "Brondi_0003");
    fs::create_directory(m_store / "notes.claim");
    SetAge(m_store / "notes.claim", 5);
    TempFolder source("ftp_store_claims");
    MakeDicom(source.path() / "a", "C-1");
    MakeDicom(source.path() / "b", "C-2");
    StartServer();

    StoreProbeResult r = Probe({"search", "1"});
    ASSERT_EQ(r.exit, 0) << r.output;
    ASSERT_EQ(StoreLines(r.output).size(), 1u) << r.output;
    EXPECT_EQ(JsonField(r.output, "#8"), "Brondi_0000");

    // Both claims take their bases; the plain folder does not.
    r = Probe({"put", (source.path() / "a" / "scan.dcm").string()});
    ASSERT_EQ(r.exit, 0) << r.output;
    std::vector<std::string> store = {"Brondi.cookie",     "Brondi_0000.qvx",   "Brondi_0000.qvz", "Brondi_0001.claim",
                                      "Brondi_0002.claim", "Brondi_0003",       "Brondi_0003.qvx", "Brondi_0003.qvz",
                                      "notes.claim"};
    EXPECT_EQ(FilesIn(m_store), store);

    // Ageing by 30 days keeps the young studies and the young claim.
    r = Probe({"age"}, "studies", Key("age Days", "30"));
    ASSERT_EQ(r.exit, 0) << r.output;
    store.erase(std::find(store.begin(), store.end(), "Brondi_0002.claim"));
    EXPECT_EQ(FilesIn(m_store), store);

    // The stale claim's base is free again.
    r = Probe({"put", (source.path() / "b" / "scan.dcm").string()});
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_TRUE(fs::exists(m_store / "Brondi_0002.qvx") && fs::exists(m_store / "Brondi_0002.qvz"));
    EXPECT_TRUE(fs::is_directory(m_store / "Brondi_0001.claim"));
    EXPECT_FALSE(fs::exists(m_store / "Brondi_0002.claim"));
    r = Probe({"search", "1"});
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(StoreLines(r.output).size(), 3u) << r.output;
    EXPECT_EQ(r.output.find(".claim"), std::string::npos) << r.output;
}

// The store object itself, for what the command line cannot do: stopping a
// put midway, and a server that refuses part of it.
class FtpStorePut : public FtpStore {
protected:
    CLocation StoreLocation() const
    {
        CLocation l;
        l.m_ConnectionType.m_value = CONTYPE_BRONDI_FTP_SERVER;
        l.m_strHostName = "127.0.0.1";
        l.m_nPort = m_server->port();
        l.m_strUser = "carol";
        l.m_strPassword = kStorePassword;
        l.m_strPath = "studies";
        return l;
    }
    // A study of incompressible pixels, with its saver.
    std::unique_ptr<CCompanionTestStdy> MakeStudy(int images)
    {
        const std::string header = m_source.file("big.cth");
        CCompanionTestStdy::WriteFiles(header, "big.raw", "Berg Ida", "B-1", "Stress", images, 1,
                                       RandomBytes(static_cast<size_t>(images) * 256 * 256 * 2, 8), 256, 256, 16);
        auto study = std::make_unique<CCompanionTestStdy>(header.c_str(), 0);
        study->GetHead();
        study->GetFDSList();
        study->MakeSaver(m_source.path().c_str(), nullptr);
        return study;
    }
    struct Thrown {
        bool thrown = false;
        std::vector<std::string> messages, contexts;  // oldest level first
    };
    template <class Work>
    Thrown ThrownBy(Work work)
    {
        Thrown t;
        try {
            work();
        } catch (CBrondiException *e) {
            t.thrown = true;
            for (int i = 0; i < e->GetMessageList().GetSize(); ++i) {
                t.messages.push_back(e->GetMessageList()[i].str());
                t.contexts.push_back(e->GetContextList()[i].str());
            }
            e->Delete();
        }
        return t;
    }
    std::vector<std::string> StoreBefore() { return {"Brondi.cookie", "Brondi_0000.qvx", "Brondi_0000.qvz"}; }
    void PrepareStore()
    {
        PutCookie();
        PutPair(0, {"Old^Study", "P-0", "Rest", "20200102", 0}, MakeZip(m_work, {{"a.dcm", "abc"}}));
    }

    TempFolder m_source{"ftp_store_put_source"};
    CTransferStatus m_status;
};

TEST_F(FtpStorePut, AStoppedPutIsCanceledAndLeavesNoFileOfItsBase)
{
    PrepareStore();
    // Uploads crawl, so that the stop comes while the archive is on its way.
    m_server = std::make_unique<FtpServerProcess>(m_root.path().string(), "carol", kStorePassword, FTPD_PEER_SCRIPT,
                                                  std::vector<std::string>{"--upload-rate", "250000"});
    std::unique_ptr<CCompanionTestStdy> study = MakeStudy(48);
    CBrondiDir_FTPSrvr dir(StoreLocation(), &m_status, false);
    std::chrono::steady_clock::time_point stoppedAt{};
    std::thread stopper([this, &stoppedAt] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Once bytes of the study are on their way (the store's cookie is read before).
        while (!(m_status.GetSnapshot().statusText == "Sending" && m_status.GetBytesDone() > 0)
               && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        stoppedAt = std::chrono::steady_clock::now();
        m_status.RequestStop();
    });
    Thrown t = ThrownBy([&] { dir.PutStudy(study.get()); });
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    ASSERT_TRUE(t.thrown);
    EXPECT_EQ(t.messages.front(), "Canceled");
    EXPECT_EQ(m_status.GetSnapshot().statusText, "Canceled");
    EXPECT_LT(m_status.GetBytesDone(), m_status.GetTotalBytes());
    // The put ends soon after the stop (the whole upload would take over 24 s),
    // however long packing the study took on a busy machine.
    EXPECT_LT(std::chrono::duration<double>(ended - stoppedAt).count(), 12.0);
    EXPECT_EQ(FilesIn(m_store), StoreBefore());
    EXPECT_TRUE(FilesIn(m_temp.path()).empty());

    // A stop asked for before the put starts sends nothing.
    m_status.RequestStop();
    t = ThrownBy([&] { dir.PutStudy(study.get()); });
    ASSERT_TRUE(t.thrown);
    EXPECT_EQ(t.messages.front(), "Canceled");
    EXPECT_EQ(FilesIn(m_store), StoreBefore());
    EXPECT_TRUE(FilesIn(m_temp.path()).empty());
}

TEST_F(FtpStorePut, AFailedIndexUploadTakesTheArchiveBack)
{
    PrepareStore();
    m_server = std::make_unique<FtpServerProcess>(m_root.path().string(), "carol", kStorePassword, FTPD_PEER_SCRIPT,
                                                  std::vector<std::string>{"--refuse-stor", ".qvx"});
    std::unique_ptr<CCompanionTestStdy> study = MakeStudy(2);
    CBrondiDir_FTPSrvr dir(StoreLocation(), &m_status, false);
    Thrown t = ThrownBy([&] { dir.PutStudy(study.get()); });
    ASSERT_TRUE(t.thrown);
    // The cause comes first, then the put's own level, each with its line.
    ASSERT_GE(t.messages.size(), 2u);
    EXPECT_EQ(t.messages[0].rfind("CInternetException on Put File: " + m_temp.file("Brondi_0001.qvx"), 0), 0u)
        << t.messages[0];
    EXPECT_EQ(t.messages[1], "Can't write Compressed Image File or Index");
    for (const std::string &context : t.contexts)
        EXPECT_TRUE(context.rfind("CBrondiDir_FTPSrvr::Put::", 0) == 0 && context.size() > 25) << context;
    EXPECT_EQ(m_status.GetSnapshot().statusText, "Transfer Failed");
    EXPECT_EQ(FilesIn(m_store), StoreBefore());
    EXPECT_TRUE(FilesIn(m_temp.path()).empty());

    // A study without a saver is refused before anything is made.
    CStudySaver *saver = study->m_Saver;
    study->m_Saver = nullptr;
    t = ThrownBy([&] { dir.PutStudy(study.get()); });
    study->m_Saver = saver;
    ASSERT_TRUE(t.thrown);
    EXPECT_EQ(t.messages.front(), "Study object has no saver.");
    EXPECT_EQ(FilesIn(m_store), StoreBefore());
}

TEST_F(FtpStorePut, AnArchiveStoredShortIsTakenBack)
{
    PrepareStore();
    // The server reports every upload complete but keeps only 1000 bytes.
    m_server = std::make_unique<FtpServerProcess>(m_root.path().string(), "carol", kStorePassword, FTPD_PEER_SCRIPT,
                                                  std::vector<std::string>{"--truncate-stor", "1000"});
    std::unique_ptr<CCompanionTestStdy> study = MakeStudy(2);
    CBrondiDir_FTPSrvr dir(StoreLocation(), &m_status, false);
    Thrown t = ThrownBy([&] { dir.PutStudy(study.get()); });
    ASSERT_TRUE(t.thrown);
    EXPECT_EQ(t.messages.front(),
              "Remote size is not correct after transfer.  File: " + m_temp.file("Brondi_0001.qvz"));
    EXPECT_EQ(FilesIn(m_store), StoreBefore());
    EXPECT_TRUE(FilesIn(m_temp.path()).empty());
}

// A put that fails after its claim takes back its own files and claim, and
// leaves the other senders' pair and claim as they were.
TEST_F(FtpStorePut, AFailedPutRemovesOnlyItsOwnFilesAndClaim)
{
    struct Case {
        std::vector<std::string> peer;
        std::string firstMessage;
    };
    const Case cases[] = {
        {{"--refuse-stor", ".qvx"}, "CInternetException on Put File: " + m_temp.file("Brondi_0002.qvx")},
        {{"--truncate-stor", "1000"}, "Remote size is not correct after transfer.  File: " + m_temp.file("Brondi_0002.qvz")},
    };
    PrepareStore();
    fs::create_directory(m_store / "Brondi_0001.claim");
    const std::string index = ReadText((m_store / "Brondi_0000.qvx").string());
    const std::string archive = ReadText((m_store / "Brondi_0000.qvz").string());
    std::vector<std::string> before = StoreBefore();
    before.push_back("Brondi_0001.claim");
    std::sort(before.begin(), before.end());
    std::unique_ptr<CCompanionTestStdy> study = MakeStudy(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.peer.front());
        m_server = std::make_unique<FtpServerProcess>(m_root.path().string(), "carol", kStorePassword, FTPD_PEER_SCRIPT,
                                                      c.peer);
        CBrondiDir_FTPSrvr dir(StoreLocation(), &m_status, false);
        Thrown t = ThrownBy([&] { dir.PutStudy(study.get()); });
        ASSERT_TRUE(t.thrown);
        EXPECT_EQ(t.messages.front().rfind(c.firstMessage, 0), 0u) << t.messages.front();
        EXPECT_EQ(FilesIn(m_store), before);
        EXPECT_TRUE(ReadText((m_store / "Brondi_0000.qvx").string()) == index);
        EXPECT_TRUE(ReadText((m_store / "Brondi_0000.qvz").string()) == archive);
        EXPECT_TRUE(FilesIn(m_temp.path()).empty());
        m_server.reset();
    }
}

// A claim made after another sender's pair appeared (its listing came
// first, and that sender has already removed its claim) is given up: the
// put takes the next base and the pair stays as it was.
TEST_F(FtpStorePut, AClaimWhoseBaseTurnsOutTakenIsGivenUp)
{
    PrepareStore();
    const std::string index = ReadText((m_store / "Brondi_0000.qvx").string());
    const std::string archive = ReadText((m_store / "Brondi_0000.qvz").string());
    // The put's first listing misses the pair, as if it were stored just after.
    m_server = std::make_unique<FtpServerProcess>(m_root.path().string(), "carol", kStorePassword, FTPD_PEER_SCRIPT,
                                                  std::vector<std::string>{"--hide-in-first-list", "Brondi_0000."});
    std::unique_ptr<CCompanionTestStdy> study = MakeStudy(2);
    CBrondiDir_FTPSrvr dir(StoreLocation(), &m_status, false);
    Thrown t = ThrownBy([&] { dir.PutStudy(study.get()); });
    ASSERT_FALSE(t.thrown) << ::testing::PrintToString(t.messages);
    EXPECT_EQ(FilesIn(m_store), (std::vector<std::string>{"Brondi.cookie", "Brondi_0000.qvx", "Brondi_0000.qvz",
                                                         "Brondi_0001.qvx", "Brondi_0001.qvz"}));
    EXPECT_TRUE(ReadText((m_store / "Brondi_0000.qvx").string()) == index);
    EXPECT_TRUE(ReadText((m_store / "Brondi_0000.qvz").string()) == archive);
}

// A server that will not make the claim folder (550, as for one that
// exists) fails the put at once, naming the first free base's claim: a
// refusal with no claim there is no taken base.
TEST_F(FtpStorePut, AClaimTheServerRefusesFailsThePut)
{
    PrepareStore();
    m_server = std::make_unique<FtpServerProcess>(m_root.path().string(), "carol", kStorePassword, FTPD_PEER_SCRIPT,
                                                  std::vector<std::string>{"--refuse-mkd"});
    std::unique_ptr<CCompanionTestStdy> study = MakeStudy(2);
    CBrondiDir_FTPSrvr dir(StoreLocation(), &m_status, false);
    Thrown t = ThrownBy([&] { dir.PutStudy(study.get()); });
    ASSERT_TRUE(t.thrown);
    EXPECT_EQ(t.messages.front().rfind("The server refused the claim folder studies/brondi_srvr/Brondi_0001.claim: ", 0),
              0u)
        << t.messages.front();
    EXPECT_NE(t.messages.front().find("550 Refused by the test server."), std::string::npos) << t.messages.front();
    EXPECT_EQ(FilesIn(m_store), StoreBefore());
    EXPECT_TRUE(FilesIn(m_temp.path()).empty());
}

// Files and claim folders together taking all 10000 bases leave no name:
// the put fails before it makes anything.
TEST_F(FtpStorePut, EveryBaseTakenLeavesNoName)
{
    PutCookie();
    for (int n = 0; n < 9999; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "Brondi_%04d.%s", n, n % 2 ? "qvx" : "qvz");
        WriteText((m_store / name).string(), "");
    }
    fs::create_directory(m_store / "Brondi_9999.claim");
    const std::vector<std::string> before = FilesIn(m_store);
    StartServer();
    std::unique_ptr<CCompanionTestStdy> study = MakeStudy(2);
    CBrondiDir_FTPSrvr dir(StoreLocation(), &m_status, false);
    Thrown t = ThrownBy([&] { dir.PutStudy(study.get()); });
    ASSERT_TRUE(t.thrown);
    EXPECT_EQ(t.messages.front(), "Too many files on server");
    EXPECT_EQ(t.contexts.front().rfind("CBrondiDir_FTPSrvr::GetServerUniqueBase::", 0), 0u) << t.contexts.front();
    EXPECT_TRUE(FilesIn(m_store) == before);
    fs::remove(m_store / "Brondi_9999.claim");
    EXPECT_EQ(dir.GetServerUniqueBase(), "Brondi_9999");
}

// A store folder that cannot be listed is an error, for a search, a put or
// ageing: it is never taken for a store without studies.
TEST_F(FtpStorePut, AStoreFolderThatCannotBeListedIsAnError)
{
    PrepareStore();
    StartServer();
    CBrondiDir_FTPSrvr dir(StoreLocation(), &m_status, false);
    std::vector<CMatch> keys, rows;
    ASSERT_FALSE(ThrownBy([&] { dir.Search(1, keys, rows); }).thrown);
    EXPECT_EQ(rows.size(), 1u);
    fs::rename(m_store, m_store.string() + ".gone");
    Thrown t = ThrownBy([&] { dir.Search(1, keys, rows); });
    ASSERT_TRUE(t.thrown);
    EXPECT_EQ(t.messages.front().rfind("Can't list the store folder: ", 0), 0u) << t.messages.front();
    std::unique_ptr<CCompanionTestStdy> study = MakeStudy(2);
    t = ThrownBy([&] { dir.PutStudy(study.get()); });
    ASSERT_TRUE(t.thrown);
    EXPECT_EQ(t.messages.front().rfind("Can't list the store folder: ", 0), 0u) << t.messages.front();
    t = ThrownBy([&] { dir.Age(1, 0); });
    ASSERT_TRUE(t.thrown);
    EXPECT_EQ(t.messages.front().rfind("Can't list the store folder: ", 0), 0u) << t.messages.front();
    fs::rename(m_store.string() + ".gone", m_store);
    EXPECT_EQ(FilesIn(m_store), StoreBefore());
}

// The study-age and upload-age terms count local calendar days in zones
// whose local date differs from UTC's: the upload date is the listing's UTC
// time, and its age the days of its local date.  The moments lie just
// before the real time, so that the listing gives hours and minutes.
TEST_F(FtpStorePut, AgeTermsCountLocalCalendarDays)
{
    PutCookie();
    const std::string zip = MakeZip(m_work, {{"a.dcm", RandomBytes(1000, 3)}});
    StartServer();
    // The last time of day hourUtc at least an hour before the real time.
    auto lastAt = [](int hourUtc) {
        const std::time_t latest = std::time(nullptr) - 3600;
        std::time_t t = latest / 86400 * 86400 + hourUtc * 3600;
        return t > latest ? t - 86400 : t;
    };
    struct Case {
        const char *zone;
        std::time_t now;
        const char *localHour;
    };
    const Case cases[] = {
        {"Pacific/Kiritimati", lastAt(12), "02:00, a day ahead of UTC"},
        {"Pacific/Pago_Pago", lastAt(5), "18:00, a day behind UTC"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " at " + c.localHour);
        LocalZone zone(c.zone);
        auto localDate = [](std::time_t t) {
            std::tm parts{};
            ::localtime_r(&t, &parts);
            char text[16];
            std::strftime(text, sizeof text, "%Y%m%d", &parts);
            return std::string(text);
        };
        // Pair 0: dated today, uploaded 5 minutes ago; pair 1: dated
        // yesterday, uploaded 24 hours ago.
        const std::time_t uploaded[] = {c.now - 300, c.now - 86400};
        for (int n = 0; n < 2; ++n) {
            PutPair(n, {"Pat^" + std::to_string(n), "P", "Rest", localDate(c.now - n * 86400), 0}, zip);
            for (const char *extension : {".qvx", ".qvz"}) {
                const utimbuf times{uploaded[n], uploaded[n]};
                ::utime((m_store / ("Brondi_000" + std::to_string(n) + extension)).c_str(), &times);
            }
        }
        FixedAgeClock clock(c.now);
        CBrondiDir_FTPSrvr dir(StoreLocation(), &m_status, false);
        auto bases = [&](int field, const char *days) {
            CMatch key = dir.CreateMatch();
            CMatchValue v = key.GetField(field);
            v.SetFromText(days);
            key.SetField(field, v);
            std::vector<CMatch> keys = {key}, rows;
            dir.Search(1, keys, rows);
            std::vector<std::string> names;
            for (const CMatch &row : rows)
                names.push_back(row.GetField(8).GetText());
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<std::string> first = {"Brondi_0000"}, both = {"Brondi_0000", "Brondi_0001"};
        EXPECT_EQ(bases(14, "0"), first) << "upload age";
        EXPECT_EQ(bases(14, "1"), both) << "upload age";
        EXPECT_EQ(bases(13, "0"), first) << "study age";
        EXPECT_EQ(bases(13, "1"), both) << "study age";
    }
}

// A study file that the archive cannot take (gone since the study was
// listed) fails the put before anything is sent: the study is not reported
// as stored with part of its files.
TEST_F(FtpStorePut, AStudyWhoseFileCannotBeArchivedIsNotSent)
{
    PrepareStore();
    StartServer();
    std::unique_ptr<CCompanionTestStdy> study = MakeStudy(2);
    const std::string header = m_source.file("big.cth");
    fs::remove(header);
    CBrondiDir_FTPSrvr dir(StoreLocation(), &m_status, false);
    Thrown t = ThrownBy([&] { dir.PutStudy(study.get()); });
    ASSERT_TRUE(t.thrown);
    ASSERT_GE(t.messages.size(), 2u);
    EXPECT_EQ(t.messages[0].rfind("Can't add file to archive: " + header + " (zip exit code ", 0), 0u)
        << t.messages[0];
    EXPECT_EQ(t.messages[1], "Can't write Compressed Image File or Index");
    EXPECT_EQ(m_status.GetSnapshot().statusText, "Transfer Failed");
    EXPECT_EQ(FilesIn(m_store), StoreBefore());
    EXPECT_TRUE(FilesIn(m_temp.path()).empty());
}

}  // namespace

// The location test logs on, checks the store's cookie, reads the
// capabilities and closes; an unprepared store fails the test.
TEST_F(FtpStore, LocationTestPassesOnAPreparedStoreOnly)
{
    PutCookie();
    StartServer();
    StoreProbeResult r = Probe({"test"});
    EXPECT_EQ(r.exit, 0) << r.output;
    EXPECT_NE(r.output.find("Testing Brondi FTP Server:    Created.\r\n    Login:      Passed.\r\n"
                            "    Verify proper initialization:      Passed.\r\n    GetCapabilities:     Passed.\r\n"
                            "    Close Connection:     Passed.\r\nTest PASSED.\n"),
              std::string::npos)
        << r.output;

    fs::remove(m_store / "Brondi.cookie");
    r = Probe({"test"});
    EXPECT_EQ(r.exit, 1) << r.output;
    EXPECT_NE(r.output.find("Failed: Server not initialized propely\r\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - 13), "Test failed.\n");
    EXPECT_EQ(r.output.find(kStorePassword), std::string::npos);
}

// A server that takes the connection and never greets: the user's stop ends
// both log-ons (the session's and the control client's) within about a
// second, not at the 30 s network time-out, and says why.
TEST_F(FtpStore, AStopEndsTheLogOnsOfASilentServer)
{
    struct Case {
        const char *name;
        std::function<std::string(CBrondiDir_FTPSrvr &)> logOn;
    } cases[] = {
        {"session", [](CBrondiDir_FTPSrvr &dir) { return Failure([&] { dir.GetConnection(); }); }},
        {"control client",
         [](CBrondiDir_FTPSrvr &dir) { return dir.ConnectControlClient() ? "no failure" : "not connected"; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SilentPeer peer;
        CLocation location = LoopbackLocation(CONTYPE_BRONDI_FTP_SERVER, peer.port(), "carol", kStorePassword);
        location.m_strPath = "studies";
        CTransferStatus status;
        CBrondiDir_FTPSrvr dir(location, &status, true);
        StopWhenWaiting user(peer, [&status] { status.RequestStop(); });
        const std::string failure = c.logOn(dir);
        const auto ended = std::chrono::steady_clock::now();
        user.Join();
        EXPECT_TRUE(user.Taken());
        EXPECT_EQ(failure, std::string(c.name) == "session" ? "Can't create InternetSession.  Stopped by the user."
                                                            : "not connected");
        EXPECT_LT(user.SecondsTo(ended), 5.0);
    }
}
