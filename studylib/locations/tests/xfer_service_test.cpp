// The HTTP transfer service location through locprobe against the Python
// test peer (tests/peers/xfer_peer.py) on loopback, and the kind's own text
// routines directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <thread>

#include "BrondiDir_BrondiXfer.h"
#include "BrondiException.h"
#include "Buffer.h"
#include "FtpServer.h"
#include "LineStream.h"
#include "LocationTestSupport.h"
#include "LoopbackLocation.h"
#include "StreamSocket.h"
#include "process.h"
#include "RunApart.h"
#include "support/BrondiFailure.h"
#include "SignalStorm.h"
#include "SilentPeer.h"
#include "support/TempFolder.h"
#include "support/TextFiles.h"

namespace fs = std::filesystem;

namespace {

const char kXferPassword[] = "Se#same &=+ 0pen";

std::string XferKey(const std::string &key, const std::string &value)
{
    return std::string(32 - key.size(), ' ') + key + " := " + value + "\r\n";
}

struct LocationValues {
    int port = 0;
    std::string password = kXferPassword;
    std::string path;
    std::string compression = "JPEG 12-Bit";
    std::string quality = "High Qual";
    std::string lossless = "Max-Slow";
};

std::string LocationText(const LocationValues &v)
{
    return XferKey("location saver", "") + XferKey("location name", "web archive")
           + XferKey("connection type", "Brondi Server") + XferKey("host name", "127.0.0.1")
           + XferKey("port number", std::to_string(v.port)) + XferKey("user", "carol")
           + XferKey("password", v.password) + XferKey("db name", "arch") + XferKey("path", v.path)
           + XferKey("compression type", v.compression) + XferKey("compression quality", v.quality)
           + XferKey("trasmit comp level", v.lossless) + XferKey("end of location saver", "");
}

std::string AllBytes(size_t n)
{
    std::mt19937 gen(7);
    std::string s;
    for (int i = 0; i < 256; ++i)
        s += static_cast<char>(i);
    while (s.size() < n)
        s += static_cast<char>(gen());
    return s;
}

std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// JSON text of a string (the names and values used here need only quotes and backslashes escaped).
std::string Json(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

struct XferProbeResult {
    int exit = -1;
    std::string output;  // standard output and error
};

class XferService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_root = new TempFolder("xfer_root");
        fs::create_directories(s_root->path() / "data");
        WriteText(s_root->file("data/all.bin"), AllBytes(40000));
        WriteText(s_root->file("data/b.dcm"), "DICM and more");
        s_server = new FtpServerProcess(s_root->path().string(), "carol", kXferPassword, XFER_PEER_SCRIPT);
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_root;
    }
    void SetUp() override
    {
        std::error_code ec;
        fs::remove(s_root->file("requests.log"), ec);
        Archive();
    }

    // The peer's archive: two patients, one study of the given files
    // (name, hex bytes or a file of data/), and a fault.
    void Archive(const std::vector<std::pair<std::string, std::string>> &files = {{"../../x", "@all.bin"},
                                                                                  {"sub\\b.dcm", "@b.dcm"}},
                 const std::string &extra = "")
    {
        std::string list;
        for (const auto &[name, content] : files) {
            if (!list.empty())
                list += ",";
            list += "{\"name\": " + Json(name) + ", "
                    + (content[0] == '@' ? "\"path\": " + Json("data/" + content.substr(1))
                                         : "\"hex\": " + Json(Hex(content)))
                    + "}";
        }
        WriteText(s_root->file("peer.json"),
                  "{\"patients\": [{\"PID\": \"123\", \"Name\": \"Doe^Jane\"}, {\"PID\": \"a&b=c d\", \"Name\": "
                  "\"Odd^Key\"}], \"studies\": [{\"PID\": \"123\", \"StudyUID\": \"1.2.3\", \"Date\": \"20050501\", "
                  "\"Desc\": \"Rest\", \"Images\": 2, \"files\": ["
                      + list + "]}]" + extra + "}");
    }

    XferProbeResult Probe(const std::vector<std::string> &args, LocationValues values = {})
    {
        if (values.port == 0)
            values.port = s_server->port();
        WriteText(m_work.file("web.loc"), LocationText(values));
        ::chmod(m_work.file("web.loc").c_str(), 0600);
        std::vector<std::string> argv = {"locprobe", m_work.file("web.loc")};
        argv.insert(argv.end(), args.begin(), args.end());
        ::setenv("QTX_SETTINGS_DIR", m_settings.path().c_str(), 1);
        XferProbeResult r;
        const proc_testing::RanApart ran =
            proc_testing::RunApart(LOCPROBE_PATH, argv, 60000, proc_testing::ErrorsTo::Output);
        r.output = ran.output;
        r.exit = ran.exit_code;
        // Neither the password nor its encoded form may show anywhere.
        EXPECT_EQ(r.output.find("0pen"), std::string::npos) << r.output;
        return r;
    }
    std::string Requests() const { return ReadText(s_root->file("requests.log")); }
    // The peer as a location of the kind, for calling the kind directly.
    static CLocation PeerLocation()
    {
        CLocation location;
        location.m_ConnectionType.m_value = CONTYPE_BRONDI_SERVER;
        location.m_strHostName = "127.0.0.1";
        location.m_nPort = s_server->port();
        location.m_strUser = "carol";
        location.m_strPassword = kXferPassword;
        return location;
    }
    // The row of the peer's study 1.2.3 of patient 123.
    static CMatch StudyRow(CBrondiDir_BrondiXfer &kind, const std::string &study = "1.2.3")
    {
        CMatch row = kind.CreateMatch();
        CMatchValue pid = row.GetField(0), uid = row.GetField(2);
        pid.SetFromText("123");
        uid.SetFromText(study);
        row.SetField(0, pid);
        row.SetField(2, uid);
        return row;
    }
    bool Logged(const std::string &piece) const { return Requests().find(piece) != std::string::npos; }

    TempFolder m_settings{"xfer_settings"};
    TempFolder m_work{"xfer_work"};
    static TempFolder *s_root;
    static FtpServerProcess *s_server;
};

TempFolder *XferService::s_root = nullptr;
FtpServerProcess *XferService::s_server = nullptr;

}  // namespace

TEST_F(XferService, LogOnSearchesAndTransferByteForByte)
{
    XferProbeResult r = Probe({"search", "1"});
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_NE(r.output.find(R"({"PID": "123", "Name": "Doe^Jane")"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(R"("PID": "a&b=c d", "Name": "Odd^Key")"), std::string::npos) << r.output;
    // The password goes out as it is, only its blanks encoded; a "#" inside it stays.
    EXPECT_TRUE(Logged(R"("target": "/cgi-bin/qtxp/login?carol#Se#same%20&=+%200pen#")")) << Requests();
    EXPECT_TRUE(Logged(R"("target": "/cgi-bin/qtxp/stGetCap?815")")) << Requests();
    EXPECT_TRUE(Logged(R"("method": "POST", "target": "/cgi-bin/qtxp/stPtSel", "body": "key=815&db=arch")"))
        << Requests();

    r = Probe({"search", "2", "0=123"});
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_NE(r.output.find(R"("StudyUID": "1.2.3", "Date": "20050501", "Desc": "Rest", "Images": "2")"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(Logged(R"("target": "/cgi-bin/qtxp/stStdy", "body": "key=815&db=arch&PID=123")")) << Requests();

    TempFolder out("xfer_out");
    r = Probe({"transfer", "0", "--level", "2", "--to", out.path().string(), "0=123"});
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_TRUE(Logged(R"("body": "key=815&db=arch&comp=jpeg& compf=5& zipf=9&PID=123&StudyUID=1.2.3")"))
        << Requests();
    // Names keep only their last part: "../../x" lands as "x" inside the folder.
    EXPECT_EQ(FilesBelow(out.path()), (std::vector<std::string>{"xfer_0/b.dcm", "xfer_0/x"}));
    EXPECT_TRUE(ReadText(out.file("xfer_0/x")) == AllBytes(40000));
    EXPECT_EQ(ReadText(out.file("xfer_0/b.dcm")), "DICM and more");
}

TEST_F(XferService, CompressionSettingsMakeTheTransferBody)
{
    struct Case {
        const char *compression, *quality, *lossless, *body;
    };
    const Case cases[] = {
        {"unknown", "High Qual", "None-Fast", "key=815&db=arch&comp=none& zipf=0&PID=123"},
        {"Wavelet", "Med-High Qual", "Normal", "key=815&db=arch&comp=wvlt& compf=10& zipf=1&PID=123"},
        {"Original", "Low Qual", "Max-Slow", "key=815&db=arch&comp=orig& compf=50& zipf=9&PID=123"},
    };
    for (const Case &c : cases) {
        LocationValues v;
        v.compression = c.compression;
        v.quality = c.quality;
        v.lossless = c.lossless;
        TempFolder out("xfer_packing");
        XferProbeResult r = Probe({"transfer", "0", "--level", "2", "--to", out.path().string(), "0=123"}, v);
        EXPECT_EQ(r.exit, 0) << r.output;
        EXPECT_TRUE(Logged(std::string("\"body\": \"") + c.body + "&StudyUID=1.2.3\"")) << c.body << "\n" << Requests();
    }
}

TEST_F(XferService, KeyValueWithFormCharactersReachesTheFormParserIntact)
{
    XferProbeResult r = Probe({"search", "2", "0=a&b=c d"});
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_TRUE(Logged(R"("body": "key=815&db=arch&PID=a%26b%3Dc d")")) << Requests();
    EXPECT_TRUE(Logged(R"("form": {"key": ["815"], "db": ["arch"], "PID": ["a&b=c d"]})")) << Requests();
}

TEST_F(XferService, UnsafeFileNamesFailAndWriteNothing)
{
    for (const char *name : {"", ".", "..", "a/..", "dir\\..", "bad\x01name"}) {
        Archive({{name, "hello"}});
        TempFolder out("xfer_names");
        XferProbeResult r = Probe({"transfer", "0", "--level", "2", "--to", out.path().string(), "0=123"});
        EXPECT_EQ(r.exit, 1) << "[" << name << "] " << r.output;
        EXPECT_TRUE(FilesBelow(out.path()).empty()) << name;
    }
}

TEST_F(XferService, BrokenTransfersFailAndLeaveNoFile)
{
    struct Case {
        const char *fault, *text;
    };
    const Case cases[] = {
        {"short", "The server's reply ended inside a file"},
        {"checksum", "The received file failed its check"},
        {"noeod", "The received file failed its check"},
        {"empty", "Server returned null response."},
        {"senderror", "Remote server returned error"},
    };
    for (const Case &c : cases) {
        Archive({{"one.bin", AllBytes(30000)}}, std::string(", \"fault\": \"") + c.fault + "\"");
        TempFolder out("xfer_broken");
        XferProbeResult r = Probe({"transfer", "0", "--level", "2", "--to", out.path().string(), "0=123"});
        EXPECT_EQ(r.exit, 1) << c.fault << ": " << r.output;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << c.fault << ": " << r.output;
        EXPECT_TRUE(FilesBelow(out.path()).empty()) << c.fault;
    }
    // The server's own error line travels with the exception.
    Archive({{"one.bin", "x"}}, ", \"fault\": \"senderror\"");
    TempFolder out("xfer_error");
    XferProbeResult r = Probe({"transfer", "0", "--level", "2", "--to", out.path().string(), "0=123"});
    EXPECT_NE(r.output.find("No such study"), std::string::npos) << r.output;
}

// A part is written under a work name and takes its own name only when the
// whole study has arrived and checked: a broken part or a stopped transfer
// leaves the file of that name as it was (an earlier study's file), and no
// work file stays behind.  A name taken by the same bytes (the study fetched
// again) keeps that file; by other bytes the fetch fails and neither file
// is lost.
TEST_F(XferService, APartThatFailsOrClashesLeavesTheFileOfItsNameAsItWas)
{
    ::setenv("QTX_SETTINGS_DIR", m_settings.path().c_str(), 1);
    const std::string fresh = AllBytes(30000);
    struct Case {
        const char *fault;
        bool stop;
        std::string there;    // one.bin before the fetch
        const char *failure;  // the fetch's message, or "no failure"
    } cases[] = {{"checksum", false, "earlier", "The received file failed its check"},
                 {"short", false, "earlier", "The server's reply ended inside a file"},
                 {"noeod", false, "earlier", "The received file failed its check"},
                 {"", true, "earlier", "no failure"},
                 {"", false, "earlier", "A different file already has the name "},
                 {"", false, fresh, "no failure"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fault) + (c.stop ? " stopped" : "") + (c.there == fresh ? " same bytes" : ""));
        Archive({{"one.bin", fresh}, {"two.bin", "second"}}, std::string(", \"fault\": \"") + c.fault + "\"");
        CTransferStatus status;
        CBrondiDir_BrondiXfer kind(PeerLocation(), &status, false);
        std::vector<CMatch> rows{StudyRow(kind)};
        TempFolder out("xfer_keep");
        WriteText(out.file("one.bin"), c.there);
        if (c.stop)
            status.RequestStop();
        const std::string failure = Failure([&] { kind.Transfer(rows, out.path().c_str()); });
        EXPECT_EQ(failure.substr(0, std::strlen(c.failure)), c.failure);
        const bool whole = failure == "no failure" && !c.stop;
        const std::vector<std::string> left = whole ? std::vector<std::string>{"one.bin", "two.bin"}
                                                    : std::vector<std::string>{"one.bin"};
        EXPECT_EQ(FilesBelow(out.path()), left);
        EXPECT_TRUE(ReadText(out.file("one.bin")) == c.there);
    }
    ::unsetenv("QTX_SETTINGS_DIR");
}

// Each study of a transfer takes its names once it is whole: a later study
// that cannot be kept (a part's name holds other bytes) fails the transfer
// and leaves nothing of itself, while the studies before it stay; a study
// whose same-named parts hold the same bytes is kept beside them.
TEST_F(XferService, EachStudyIsNamedWhenWholeAndOneThatClashesLeavesNothing)
{
    ::setenv("QTX_SETTINGS_DIR", m_settings.path().c_str(), 1);
    auto study = [](const std::string &uid, const std::vector<std::pair<std::string, std::string>> &files) {
        std::string list;
        for (const auto &[name, bytes] : files)
            list += std::string(list.empty() ? "" : ", ") + "{\"name\": " + Json(name) + ", \"hex\": " + Json(Hex(bytes)) + "}";
        return "{\"PID\": \"123\", \"StudyUID\": \"" + uid + "\", \"files\": [" + list + "]}";
    };
    const std::string a = AllBytes(20000), b = "second part", c = "third", d = "other bytes of one.bin";
    WriteText(s_root->file("peer.json"), "{\"studies\": [" + study("1.2.3", {{"one.bin", a}, {"two.bin", b}}) + ", "
                                             + study("1.2.4", {{"three.bin", c}, {"one.bin", d}}) + ", "
                                             + study("1.2.5", {{"four.bin", c}, {"one.bin", a}}) + "]}");
    CTransferStatus status;
    CBrondiDir_BrondiXfer kind(PeerLocation(), &status, false);
    TempFolder out("xfer_studies");

    std::vector<CMatch> rows{StudyRow(kind, "1.2.3"), StudyRow(kind, "1.2.4")};
    const std::string failure = Failure([&] { kind.Transfer(rows, out.path().c_str()); });
    EXPECT_EQ(failure, "A different file already has the name " + out.file("one.bin"));
    EXPECT_EQ(FilesBelow(out.path()), (std::vector<std::string>{"one.bin", "two.bin"}));
    EXPECT_TRUE(ReadText(out.file("one.bin")) == a);

    // The first study again and one sharing its part: each part once.
    rows = {StudyRow(kind, "1.2.3"), StudyRow(kind, "1.2.5")};
    EXPECT_EQ(Failure([&] { kind.Transfer(rows, out.path().c_str()); }), "no failure");
    EXPECT_EQ(FilesBelow(out.path()), (std::vector<std::string>{"four.bin", "one.bin", "two.bin"}));
    EXPECT_TRUE(ReadText(out.file("one.bin")) == a);
    EXPECT_EQ(ReadText(out.file("four.bin")), c);
    ::unsetenv("QTX_SETTINGS_DIR");
}

TEST_F(XferService, SearchFailuresAreReported)
{
    struct Case {
        const char *extra, *text;
    };
    const Case cases[] = {
        {", \"rows\": \"2000000000\"", "more rows announced than sent"},
        {", \"rows\": \"99999999999999999999\"", "row count out of range"},
        {", \"fault\": \"error\"", "The archive is closed"},
        {", \"fault\": \"status\"", "The server answered with status 500"},
        {", \"capabilities\": \"soc\\n6\\ny\\n1\\n\"", "Parse Error #:4 getting directory capability "},
        {", \"capabilities\": \"soc\\n1\\ny\\n1\\n1 y\\nPID\\n12 y y\\nstring\\n1 21\\nLevel\\ny\\nN\\n1 y\\neoc\\n\"",
         "Parse Error #:10 getting directory capability "},
        {", \"capabilities\": \"soc\\n1\\ny\\n300\\n\"", "Parse Error #:6 getting directory capability "},
        {", \"capabilities\": \"\"", "Parse Error #:1 getting directory capability "},
    };
    for (const Case &c : cases) {
        Archive({{"one.bin", "x"}}, c.extra);
        XferProbeResult r = Probe({"search", "1"});
        EXPECT_EQ(r.exit, 1) << c.extra << ": " << r.output;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << c.extra << ": " << r.output;
    }
}

TEST_F(XferService, LocationTestReportsEachStep)
{
    XferProbeResult r = Probe({"test"});
    EXPECT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(r.output.find("Location Check:  OK\r\n    Hostname looks valid: 127.0.0.1.\r\n    IP address is: "
                            "127.0.0.1\r\n    Necessary user name found.\r\n\r\nTCP/IP Ping:  "),
              0u)
        << r.output;
    EXPECT_NE(r.output.find("\r\nTesting Brondi Server:   Created.\r\n   Login:Passed.\r\n   GetCapabilties:Passed.\r\n"
                            "Test PASSED.\n"),
              std::string::npos)
        << r.output;

    LocationValues wrong;
    wrong.password = "not it";
    r = Probe({"test"}, wrong);
    EXPECT_EQ(r.exit, 1) << r.output;
    EXPECT_NE(r.output.find("   Login: failed at remote\n\r"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - 13), "Test failed.\n");

    LocationValues dead;
    dead.port = FtpServerProcess::FreePort();
    r = Probe({"test"}, dead);
    EXPECT_EQ(r.exit, 1) << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - 13), "Test failed.\n");
}

TEST(XferKind, PathsPortAndTextRoutines)
{
    CLocation location;
    location.m_ConnectionType.m_value = CONTYPE_BRONDI_SERVER;
    location.m_strPath = "/x";
    CTransferStatus status;
    CBrondiDir_BrondiXfer kind(location, &status, true);
    EXPECT_EQ(kind.GetPort(), 80);
    EXPECT_EQ(kind.GetLogonPath(), "/x/login");
    EXPECT_EQ(kind.GetTransferPath(), "/x/stSend");
    EXPECT_EQ(kind.GetCapabilityPath(), "/x/stGetCap");
    EXPECT_EQ(kind.MakeCommonQuery(), "key=0");

    location.m_strPath.clear();
    location.m_nPort = 8080;
    CBrondiDir_BrondiXfer plain(location, &status, true);
    EXPECT_EQ(plain.GetPort(), 8080);
    EXPECT_EQ(plain.GetBasePath(), "/cgi-bin/qtxp/");
    EXPECT_EQ(plain.GetStudySearchPath(), "/cgi-bin/qtxp/stStdy");
    EXPECT_EQ(plain.GetPatientSearchPath(), "/cgi-bin/qtxp/stPtSel");

    location.m_ConnectionType.m_value = CONTYPE_FTP_SERVER;
    EXPECT_EQ(Failure([&] { CBrondiDir_BrondiXfer(location, &status, true); }), "Location is not Xfer server type");

    const unsigned char part[] = {0x41, 0xFF};
    EXPECT_EQ(CBrondiDir_BrondiXfer::AddToChecksum(0, part, 2), 64);
    const unsigned char low[] = {0x80};
    EXPECT_EQ(CBrondiDir_BrondiXfer::AddToChecksum(0, low, 1), 0x3FFFFFF - 127);

    EXPECT_EQ(CBrondiDir_BrondiXfer::FormEscape("a&b=c d+e#f%g\n"), "a%26b%3Dc d%2Be%23f%25g%0A");
    EXPECT_EQ(CBrondiDir_BrondiXfer::FormEscape("1.2.840/x y"), "1.2.840/x y");
    EXPECT_EQ(CBrondiDir_BrondiXfer::LogOnText("J\xE9r\xF4me x\t\x7F"), "J%E9r%F4me%20x%09%7F");
    EXPECT_EQ(CBrondiDir_BrondiXfer::LogOnText("a%26&=+#b"), "a%26&=+#b");

    EXPECT_EQ(CBrondiDir_BrondiXfer::SafeFileName("../../x"), "x");
    EXPECT_EQ(CBrondiDir_BrondiXfer::SafeFileName("a\\b\\c.dcm"), "c.dcm");
    for (const char *bad : {"", ".", "..", "x/", "x/..", "a\tb"})
        EXPECT_EQ(Failure([&] { CBrondiDir_BrondiXfer::SafeFileName(bad); }),
                  "The server named a file that cannot be stored")
            << bad;
}

// The checksum summed many bytes at a time equals the byte-by-byte sum of
// signed chars masked at each step, at every length around the 16-byte
// steps, from any earlier sum, and however the bytes are split; long runs of
// the lowest and highest bytes wrap it many times.
TEST(XferKind, ChecksumInBlocksEqualsTheByteByByteSum)
{
    const auto byByte = [](std::int32_t sum, const std::string &bytes) {
        for (char c : bytes)
            sum = (sum + static_cast<std::int32_t>(static_cast<signed char>(c))) & 0x3FFFFFF;
        return sum;
    };
    const auto summed = [](std::int32_t sum, const std::string &bytes) {
        return CBrondiDir_BrondiXfer::AddToChecksum(sum, reinterpret_cast<const unsigned char *>(bytes.data()),
                                                    bytes.size());
    };
    const std::string mixed = AllBytes(4099);
    for (size_t n = 0; n <= 70; ++n)
        for (std::int32_t start : {0, 1, 0x3FFFFFF})
            EXPECT_EQ(summed(start, mixed.substr(0, n)), byByte(start, mixed.substr(0, n))) << n << " " << start;
    for (size_t cut : {size_t(1), size_t(15), size_t(16), size_t(17), size_t(4000)})
        EXPECT_EQ(summed(summed(0, mixed.substr(0, cut)), mixed.substr(cut)), byByte(0, mixed)) << cut;
    for (char fill : {'\x80', '\x7F', '\xFF'}) {
        const std::string run(3 << 20, fill);
        EXPECT_EQ(summed(12345, run), byByte(12345, run)) << static_cast<int>(fill);
    }
}

// The kind itself, logged on by its constructor: a transfer counts its bytes
// and ends "Transfer successful"; a stop request cancels with nothing written.
TEST_F(XferService, TransferCountsBytesAndStopsWhenAsked)
{
    ::setenv("QTX_SETTINGS_DIR", m_settings.path().c_str(), 1);
    CTransferStatus status;
    CBrondiDir_BrondiXfer kind(PeerLocation(), &status, false);
    EXPECT_EQ(kind.GetLogonKey(), 815);
    std::vector<CMatch> rows{StudyRow(kind)};

    TempFolder out("xfer_direct");
    kind.Transfer(rows, out.path().c_str());
    EXPECT_EQ(FilesBelow(out.path()), (std::vector<std::string>{"b.dcm", "x"}));
    EXPECT_EQ(status.GetBytesDone(), 40000u + 13u);
    EXPECT_EQ(std::string(status.GetStatusText().GetString()), "Transfer successful");

    // The same row fetched directly: a stop cancels it.
    TempFolder stopped("xfer_stopped");
    status.RequestStop();
    EXPECT_EQ(kind.TransferOne(rows[0], stopped.path().c_str()), 1);
    EXPECT_EQ(std::string(status.GetStatusText().GetString()), "Canceled");
    EXPECT_TRUE(FilesBelow(stopped.path()).empty());

    // A second log-on on the same object is refused.
    EXPECT_EQ(Failure([&] { kind.Login(); }), "Multiple login attempts");
    ::unsetenv("QTX_SETTINGS_DIR");
}

// In a host that takes signals all the time (an interval timer every
// millisecond, with and without SA_RESTART; the whole exchange is shorter
// than a slower timer's interval) the kind's log-on, search and transfer
// still end well, byte for byte.
TEST_F(XferService, LogOnSearchAndTransferWhateverSignalsTheHostTakes)
{
    ::setenv("QTX_SETTINGS_DIR", m_settings.path().c_str(), 1);
    const struct {
        int intervalMs;
        bool restart;
    } storms[] = {{1, true}, {1, false}};
    for (const auto &storm : storms) {
        SCOPED_TRACE(std::to_string(storm.intervalMs) + " ms" + (storm.restart ? " SA_RESTART" : ""));
        TempFolder out("xfer_signals");
        std::string failure;
        std::vector<CMatch> found;
        {
            SignalStorm signalling(std::chrono::milliseconds(storm.intervalMs), storm.restart);
            failure = Failure([&] {
                CTransferStatus status;
                CBrondiDir_BrondiXfer kind(PeerLocation(), &status, false);
                std::vector<CMatch> keys{StudyRow(kind)};
                kind.Search(2, keys, found);
                std::vector<CMatch> rows{StudyRow(kind)};
                kind.Transfer(rows, out.path().c_str());
            });
            EXPECT_GT(signalling.count(), 0u);
        }
        EXPECT_EQ(failure, "no failure");
        EXPECT_EQ(found.size(), 1u);
        EXPECT_EQ(FilesBelow(out.path()), (std::vector<std::string>{"b.dcm", "x"}));
        EXPECT_TRUE(ReadText(out.file("x")) == AllBytes(40000));
    }
    ::unsetenv("QTX_SETTINGS_DIR");
}

// A server that reads its query raw must see the log-on's user and password
// byte for byte: "%", "&", "=", "+" and "#" are not encoded, only the blank.
TEST(XferKind, LogOnTargetCarriesUserAndPasswordRaw)
{
    net::CStreamSocket listener(10000);
    listener.Listen("127.0.0.1", 0, 5);
    std::string requestLine;
    std::thread peer([&] {
        try {
            std::unique_ptr<net::CStreamSocket> c = listener.Accept();
            net::CLineReader reader(*c);
            reader.ReadLine(requestLine);
            for (std::string header; reader.ReadLine(header) && !header.empty();)
                ;
            const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n0\n";
            c->SendAll(reply.data(), reply.size());
        } catch (const std::exception &) {
        }
    });
    CLocation location;
    location.m_ConnectionType.m_value = CONTYPE_BRONDI_SERVER;
    location.m_strHostName = "127.0.0.1";
    location.m_nPort = listener.LocalAddress().port;
    location.m_strUser = "u&v=w+1";
    location.m_strPassword = "p&q=r+s%41t x";
    CTransferStatus status;
    // The peer refuses the log-on (key 0): only the request line matters here.
    EXPECT_NE(Failure([&] { CBrondiDir_BrondiXfer kind(location, &status, false); }), "");
    peer.join();
    EXPECT_EQ(requestLine, "GET /cgi-bin/qtxp/login?u&v=w+1#p&q=r+s%41t%20x# HTTP/1.1");
}

// A server that takes the connection and never answers the log-on: the
// user's stop ends it within about a second, not at the 30 s time-out.
TEST(XferKind, AStopEndsTheLogOnOfASilentServer)
{
    SilentPeer peer;
    CTransferStatus status;
    CBrondiDir_BrondiXfer kind(LoopbackLocation(CONTYPE_BRONDI_SERVER, peer.port(), "carol", "pw"), &status, true);
    StopWhenWaiting user(peer, [&status] { status.RequestStop(); });
    const std::string failure = Failure([&] { kind.Login(); });
    const auto ended = std::chrono::steady_clock::now();
    user.Join();
    EXPECT_TRUE(user.Taken());
    EXPECT_EQ(failure, "Stopped by the user.");
    EXPECT_LT(user.SecondsTo(ended), 5.0);
}
