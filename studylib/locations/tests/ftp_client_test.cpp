// The plain FTP folder location: its rows, transfers and failures through
// locprobe against pyftpdlib on loopback (also peers that break off or lack
// SIZE, and a tree with symbolic links), and the kind's own routines directly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <random>
#include <sys/stat.h>
#include <utime.h>

#include "BrondiDir_FTPClient.h"
#include "FtpFileFind.h"
#include "FtpServer.h"
#include "LibraryApp.h"
#include "Registry.h"
#include "StagedFiles.h"
#include "LocprobeRun.h"
#include "process.h"
#include "support/BrondiFailure.h"
#include "SignalStorm.h"
#include "SilentPeer.h"
#include "support/TempFolder.h"
#include "support/TextFiles.h"

namespace fs = std::filesystem;

namespace {

const char kPassword[] = "Sesame 0pen";

// The seed comes from the length, so the length alone identifies the contents. Tests call
// RandomBytes(1 << 20) again to get the expected bytes instead of keeping a copy.
std::string RandomBytes(size_t n)
{
    std::mt19937 gen(static_cast<unsigned>(n) + 3);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(gen());
    return s;
}

std::string LocationText(int port, const std::string &path, const std::string &password, int type = 2)
{
    // Keys are right-aligned to 32 columns: "port number" has 11 characters and gets 21 blanks
    // before it. A key longer than 32 would wrap the unsigned subtraction, so keys have to stay
    // within that width.
    auto line = [](const std::string &key, const std::string &value) {
        std::string k = key;
        return std::string(32 - k.size(), ' ') + k + " := " + value + "\r\n";
    };
    // The type number is the index here. Just 2 and 5 have a text, and a number above 5 would read
    // past the array.
    const char *types[] = {"", "", "FTP Server", "", "", "Disk Directory"};
    return line("location saver", "") + line("location name", "ftp folder") + line("connection type", types[type])
           + line("host name", "127.0.0.1") + line("port number", std::to_string(port)) + line("user", "carol")
           + line("password", password) + line("path", path) + line("end of location saver", "");
}

struct ProbeResult {
    int exit = -1;
    std::string output;  // standard output and error
};

ProbeResult Locprobe(const std::string &locationFile, const std::vector<std::string> &args,
                     const std::string &settings)
{
    // The first entry is the program's own name, as argv[0]; the location file and the command's
    // words follow it.
    std::vector<std::string> argv = {"locprobe", locationFile};
    argv.insert(argv.end(), args.begin(), args.end());
    ::setenv("QTX_SETTINGS_DIR", settings.c_str(), 1);
    ProbeResult r;
    const proc_testing::RanApart ran =
        proc_testing::RunApart(LOCPROBE_PATH, argv, 60000, proc_testing::ErrorsTo::Output);
    r.output = ran.output;
    r.exit = ran.exit_code;
    return r;
}

// A line counts once its newline is there: "a\nb" gives just "a". A carriage return before the
// newline stays in the line.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Every file in a folder tree, relative names.
std::vector<std::string> TreeFilesIn(const fs::path &folder)
{
    std::vector<std::string> names;
    // The iterator also yields folders, so a comparison with an empty list rules out a left-over
    // subfolder as well as a left-over file.
    for (const auto &e : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Listings that show the year leave out the time of day, which is why the expected rows below read
// "20200102 - 00:00" and not 03:04.
void SetTimes(const fs::path &p)
{
    // 2 January 2020 03:04 UTC: older than half a year, so listings show the year.
    utimbuf t{1577934240, 1577934240};
    ::utime(p.c_str(), &t);
}

// One folder tree and one server serve the whole suite, so tests have to leave both as they found
// them. Settings and work folders are members and therefore new for each test.
class FtpFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_root = new TempFolder("ftp_folder_root");
        const fs::path r = s_root->path();
        fs::create_directories(r / "sub" / "x");
        WriteText((r / "sub" / "a.dcm").string(), "hello");
        WriteText((r / "sub" / "x" / "b.bin").string(), RandomBytes(1 << 20));
        WriteText((r / "sub" / "x" / "empty.bin").string(), "");
        WriteText((r / "sub" / "x" / "one.bin").string(), "1");
        WriteText((r / "top file.txt").string(), RandomBytes(1234567));
        WriteText((r / "locked.txt").string(), "r");
        // Without write permission this file gives the row with "R" among its attributes, next to
        // the ordinary "N" of the other file.
        fs::permissions(r / "locked.txt", fs::perms(0444));
        // The times are set last, since creating an entry renews its folder's modification time.
        // The iterator does not visit the top folder itself, so that one is set separately.
        for (const auto &e : fs::recursive_directory_iterator(r))
            SetTimes(e.path());
        SetTimes(r);
        s_server = new FtpServerProcess(r.string(), "carol", kPassword);
    }
    static void TearDownTestSuite()
    {
        // The server goes first because it is still serving the folder that is removed next.
        delete s_server;
        delete s_root;
    }
    void SetUp() override
    {
        // The same server is reached by two locations: one starts at its top folder, the other at
        // "sub/".
        WriteText(m_work.file("root.loc"), LocationText(s_server->port(), "", kPassword));
        WriteText(m_work.file("sub.loc"), LocationText(s_server->port(), "sub/", kPassword));
    }
    ProbeResult Probe(const std::string &loc, const std::vector<std::string> &args)
    {
        return Locprobe(m_work.file(loc), args, m_settings.path().string());
    }

    TempFolder m_settings{"ftp_folder_settings"};
    TempFolder m_work{"ftp_folder_work"};
    static TempFolder *s_root;
    static FtpServerProcess *s_server;
};

// FtpFolderKind inherits the suite set-up, so it builds a tree and a server of its own in these
// same pointers. That works because googletest finishes one suite and tears it down before it
// starts the next.
TempFolder *FtpFolder::s_root = nullptr;
FtpServerProcess *FtpFolder::s_server = nullptr;

}  // namespace

TEST_F(FtpFolder, LevelOneRowsOfTheFolder)
{
    ProbeResult r = Probe("root.loc", {"search", "1"});
    ASSERT_EQ(r.exit, 0) << r.output;
    std::vector<std::string> lines = Lines(r.output);
    // Sorting makes the comparison independent of the order of printing; each row keeps its own
    // number in "row". The folder's row sorts last because a quote comes before a slash, although
    // its number is 1.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"Directory": "", "File Name": "locked.txt", "Type": "FILE", "Size": "1", "Modified": "20200102 - 00:00", "ATTRIB": "R      ", "#0": "", "#1": "locked.txt", "#2": "FILE", "#3": "1", "#4": "20200102 - 00:00", "#5": "R      ", "row": 0, "term": 20})",
                         R"({"Directory": "", "File Name": "top file.txt", "Type": "FILE", "Size": "1,234,567", "Modified": "20200102 - 00:00", "ATTRIB": "     N ", "#0": "", "#1": "top file.txt", "#2": "FILE", "#3": "1,234,567", "#4": "20200102 - 00:00", "#5": "     N ", "row": 2, "term": 20})",
                         R"({"Directory": "/sub/", "File Name": "", "Type": "DIR", "Size": "", "Modified": "20200102 - 00:00", "ATTRIB": "", "#0": "/sub/", "#1": "", "#2": "DIR", "#3": "", "#4": "20200102 - 00:00", "#5": "", "row": 1, "term": 0})",
                     }))
        << r.output;

    // A pattern lists path/pattern*; one ending in "/" lists that folder.
    r = Probe("root.loc", {"search", "1", "6=to"});
    ASSERT_EQ(r.exit, 0) << r.output;
    // Of the names in the top folder just "top file.txt" begins with "to". The pattern itself
    // comes back in the row as "#6".
    ASSERT_EQ(Lines(r.output).size(), 1u) << r.output;
    EXPECT_NE(r.output.find(R"("File Name": "top file.txt")"), std::string::npos);
    EXPECT_NE(r.output.find(R"("#6": "to")"), std::string::npos);
    r = Probe("root.loc", {"search", "1", "6=sub/x/"});
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(Lines(r.output).size(), 3u) << r.output;
    // Under a folder pattern the directory column holds "sub/x/" as it was typed, without the
    // leading slash that a listed folder such as "/sub/" has.
    EXPECT_NE(r.output.find(R"({"Directory": "sub/x/", "File Name": "b.bin", "Type": "FILE", "Size": "1,048,576")"),
              std::string::npos)
        << r.output;
}

TEST_F(FtpFolder, DeeperLevelsFollowTheDirectoryRows)
{
    ProbeResult r = Probe("sub.loc", {"search", "2"});
    ASSERT_EQ(r.exit, 0) << r.output;
    // Level 1 of "sub/": a.dcm and the folder x/; level 2 keeps a.dcm and lists x/.
    std::vector<std::string> names;
    for (const std::string &line : Lines(r.output)) {
        // Both labels, with their quotes, colon and blank, are 14 characters long, so the value
        // starts 14 after the match and ends at the next quote. A row for b.bin in x/ becomes
        // "x/|b.bin".
        size_t at = line.find("\"File Name\": \"");
        size_t dir = line.find("\"Directory\": \"");
        names.push_back(line.substr(dir + 14, line.find('"', dir + 14) - dir - 14) + "|"
                        + line.substr(at + 14, line.find('"', at + 14) - at - 14));
    }
    std::sort(names.begin(), names.end());
    // The bar sorts after the letter x in ASCII, which puts the row without a directory last.
    EXPECT_EQ(names, (std::vector<std::string>{"x/|b.bin", "x/|empty.bin", "x/|one.bin", "|a.dcm"})) << r.output;
}

TEST_F(FtpFolder, FilesArriveByteForByte)
{
    TempFolder out("ftp_folder_out");
    ProbeResult r = Probe("root.loc", {"search", "1", "6=sub/x/"});
    ASSERT_EQ(r.exit, 0) << r.output;
    // The row numbers count within the result of a search, so the transfer gets the same pattern
    // as the search above. Without it, 0 to 2 would mean the rows of the top folder.
    r = Probe("root.loc", {"transfer", "0", "1", "2", "--to", out.path().string(), "--copy", "6=sub/x/"});
    ASSERT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(TreeFilesIn(out.path()), (std::vector<std::string>{"sub_x_b.bin", "sub_x_empty.bin", "sub_x_one.bin"}));
    // The bytes are compared inside EXPECT_TRUE so that a mismatch does not print a megabyte of
    // binary data.
    EXPECT_TRUE(ReadText(out.file("sub_x_b.bin")) == RandomBytes(1 << 20));
    EXPECT_EQ(ReadText(out.file("sub_x_empty.bin")), "");
    EXPECT_EQ(ReadText(out.file("sub_x_one.bin")), "1");

    // Again: each name holds these bytes already and keeps its file; a name
    // holding other bytes is passed by for a numbered one.
    WriteText(out.file("sub_x_one.bin"), "changed here");
    r = Probe("root.loc", {"transfer", "0", "1", "2", "--to", out.path().string(), "--copy", "6=sub/x/"});
    ASSERT_EQ(r.exit, 0) << r.output;
    // Just one.bin gets a second file, with the number placed before the extension. The two
    // unchanged files are recognised by their contents and not stored again.
    EXPECT_EQ(TreeFilesIn(out.path()), (std::vector<std::string>{"sub_x_b.bin", "sub_x_empty.bin", "sub_x_one.bin",
                                                             "sub_x_one_0000.bin"}));
    EXPECT_TRUE(ReadText(out.file("sub_x_b.bin")) == RandomBytes(1 << 20));
    EXPECT_EQ(ReadText(out.file("sub_x_one.bin")), "changed here");
    EXPECT_EQ(ReadText(out.file("sub_x_one_0000.bin")), "1");
    // And again: the numbered name holds the bytes now.
    r = Probe("root.loc", {"transfer", "2", "--to", out.path().string(), "--copy", "6=sub/x/"});
    ASSERT_EQ(r.exit, 0) << r.output;
    // Still four: the bytes are found under the numbered name, so no further number is used up.
    EXPECT_EQ(TreeFilesIn(out.path()).size(), 4u);

    // Through the transfer folders: the file lands in xfer_0.
    TempFolder temp("ftp_folder_temp");
    r = Probe("root.loc", {"transfer", "0", "--to", temp.path().string(), "6=top"});
    ASSERT_EQ(r.exit, 0) << r.output;
    // Without --copy the file goes into a numbered subfolder. The blank in "top file.txt" is
    // dropped from the local name.
    EXPECT_TRUE(ReadText(temp.file("xfer_0/topfile.txt")) == RandomBytes(1234567));
}

TEST_F(FtpFolder, WrongPasswordFailsWithoutShowingIt)
{
    WriteText(m_work.file("wrong.loc"), LocationText(s_server->port(), "", "Guess W0rd"));
    ProbeResult r = Probe("wrong.loc", {"search", "1"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.output.find("Can't create InternetSession."), std::string::npos) << r.output;
    // The report is searched for the password that was tried and also for the right one; neither
    // may appear.
    EXPECT_EQ(r.output.find("Guess W0rd"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(kPassword), std::string::npos) << r.output;
}

TEST_F(FtpFolder, ServerThatBreaksOffLeavesNothing)
{
    // Either way the transfer ends early in a file of 1,048,576 bytes. Both have to count as a
    // failure, including an end that might otherwise pass for the end of the file.
    for (const char *how : {"--drop-after", "--short-after"}) {
        TempFolder root("ftp_folder_breaking_root");
        WriteText(root.file("big.bin"), RandomBytes(1 << 20));
        FtpServerProcess server(root.path().string(), "carol", kPassword, FTPD_PEER_SCRIPT, {how, "50000"});
        WriteText(m_work.file("breaking.loc"), LocationText(server.port(), "", kPassword));
        TempFolder out("ftp_folder_breaking_out");
        ProbeResult r = Probe("breaking.loc", {"transfer", "0", "--to", out.path().string(), "--copy"});
        EXPECT_EQ(r.exit, 1) << how << ": " << r.output;
        EXPECT_NE(r.output.find("CBrondiDir_FTPClient::Transfer"), std::string::npos) << r.output;
        // The list has to be completely empty: a partial file, under its final name or a temporary
        // one, would show up here.
        EXPECT_EQ(TreeFilesIn(out.path()), std::vector<std::string>()) << how;
    }
}

// A listing that cannot be made fails the search with the server's reply or
// the connection's cause, for the location's folder and for a directory row
// alike; a pattern that matches nothing is still an empty result.
TEST(FtpFolderListing, FailedListingsFailTheSearchAndEmptyMatchesStayEmpty)
{
    TempFolder root("ftp_folder_listing_root");
    fs::create_directories(root.path() / "locked");
    fs::create_directories(root.path() / "open");
    WriteText(root.file("locked/a.dcm"), "a");
    WriteText(root.file("open/b.dcm"), "b");
    WriteText(root.file("top.bin"), "t");
    TempFolder settings("ftp_folder_listing_settings");
    TempFolder work("ftp_folder_listing_work");
    // A server that never answers is given up after the network time-out.
    ::setenv("QTX_SETTINGS_DIR", settings.path().c_str(), 1);
    // The short time-out is written to the same settings folder that Locprobe later hands to the
    // probe. With the usual time-out the unanswered case would take far longer.
    ASSERT_TRUE(LibraryApp().WriteProfileInt("Network", "Network Timeout", 3));
    ::unsetenv("QTX_SETTINGS_DIR");

    // The meaning of shown depends on exit: for 0 it is the exact list of file names, where an
    // empty list means no rows, and otherwise it holds pieces that the error message must contain.
    struct Case {
        const char *name;
        std::vector<std::string> peer;
        const char *path;
        std::vector<std::string> search;
        int exit;
        std::vector<std::string> shown;  // texts of the message, or the names of the rows
    };
    // Refusals are tried at the location's own folder, at a directory row and under a pattern,
    // since each takes a different way to the listing. The last three keep the refusing server but
    // ask for something it does answer, so a failure there would mean that the search is too
    // strict.
    const std::vector<Case> cases = {
        {"refused listing of the location's folder", {"--refuse-list", "locked"}, "locked/", {"1"}, 1,
         {"CBrondiDir_FTPClient::Search", "Can't list locked/: ", "550 Listing refused."}},
        {"refused listing of a directory row", {"--refuse-list", "locked"}, "", {"2"}, 1,
         {"CBrondiDir_FTPClient::Search", "locked/: ", "550 Listing refused."}},
        {"refused listing under a pattern", {"--refuse-list", "locked"}, "", {"1", "6=locked/"}, 1,
         {"locked/: ", "550 Listing refused."}},
        {"dropped control connection", {"--drop-on-list", "locked"}, "locked/", {"1"}, 1,
         {"CBrondiDir_FTPClient::Search", "Can't list locked/: "}},
        {"listing never answered", {"--mute-list", "locked"}, "locked/", {"1"}, 1,
         {"CBrondiDir_FTPClient::Search", "Can't list locked/: ", "Timeout"}},
        {"pattern matching nothing", {"--refuse-list", "locked"}, "", {"1", "6=zz"}, 0, {}},
        {"pattern matching nothing in a folder", {"--refuse-list", "locked"}, "", {"1", "6=open/zz"}, 0, {}},
        {"the other folders still list", {"--refuse-list", "locked"}, "open/", {"2"}, 0, {"b.dcm"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The peer's behaviour is fixed when it starts, so each case has its own server and writes
        // the location again with that server's port.
        FtpServerProcess server(root.path().string(), "carol", kPassword, FTPD_PEER_SCRIPT, c.peer);
        const std::string loc = work.file("listing.loc");
        WriteText(loc, LocationText(server.port(), c.path, kPassword));
        std::vector<std::string> args = {"search"};
        args.insert(args.end(), c.search.begin(), c.search.end());
        const auto start = std::chrono::steady_clock::now();
        ProbeResult r = Locprobe(loc, args, settings.path().string());
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.exit, c.exit) << r.output;
        EXPECT_LT(took, 45.0);  // the time-out is 3 s; a busy machine stays far below this bound
        // A search that succeeds is judged by its rows alone; the checks for messages after this
        // block do not apply to it.
        if (c.exit == 0) {
            std::vector<std::string> names;
            for (const std::string &line : Lines(r.output))
                names.push_back(JsonField(line, "File Name"));
            EXPECT_EQ(names, c.shown) << r.output;
            continue;
        }
        for (const std::string &text : c.shown)
            EXPECT_NE(r.output.find(text), std::string::npos) << text << " in " << r.output;
        // This matters most at level 2, where the first level listed well before the directory row
        // was refused: its rows must not be shown as if they were the complete result.
        EXPECT_EQ(r.output.find("\"File Name\""), std::string::npos) << "no rows: " << r.output;
        EXPECT_EQ(r.output.find(kPassword), std::string::npos) << r.output;
    }
}

namespace {

// These tests call the location's class in the test process instead of running locprobe, so they
// can build rows by hand and raise the stop flag while a call is under way.
class FtpFolderKind : public FtpFolder {
protected:
    CLocation Location(const std::string &path, int port) const
    {
        CLocation l;
        l.m_ConnectionType.m_value = CONTYPE_FTP_SERVER;
        l.m_strHostName = "127.0.0.1";
        l.m_nPort = port;
        l.m_strUser = "carol";
        l.m_strPassword = kPassword;
        l.m_strPath = path;
        return l;
    }
    void SetUp() override
    {
        // The base set-up comes first, as it writes the location files. The settings variable has
        // to be set in this process too, because the class reads its settings here.
        FtpFolder::SetUp();
        ::setenv("QTX_SETTINGS_DIR", m_settings.path().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("QTX_SETTINGS_DIR"); }

    // A null text leaves the field unset, which is different from an empty one: a row without
    // "Size" has no length to check against. Term code 20 is the code that file rows carry in the
    // printed listings.
    CMatch Row(CBrondiDir_FTPClient &dir, const char *directory, const char *name, const char *size)
    {
        CMatch row = dir.CreateMatch();
        auto set = [&](int n, const char *text) {
            if (!text)
                return;
            // The value is a copy, so the changed text reaches the row only through SetField.
            CMatchValue v = row.GetField(n);
            v.SetFromText(text);
            row.SetField(n, v);
        };
        set(CBrondiDir_FTPClient::kDirectory, directory);
        set(CBrondiDir_FTPClient::kFileName, name);
        set(CBrondiDir_FTPClient::kSize, size);
        row.SetTermCode(20);
        return row;
    }
    // The rows fetched by one transfer call, as the transfer dialog makes it.
    void Fetch(CBrondiDir_FTPClient &dir, std::vector<CMatch> rows, const fs::path &to)
    {
        // Taking the rows by value lets a test pass a list in braces and still gives Transfer a
        // named vector to work on.
        dir.Transfer(rows, to.c_str());
    }
    // The location keeps working with this object through a pointer, so it has to outlive the
    // location. As a fixture member it does, because the locations are locals of the test bodies.
    CTransferStatus m_status;
};

}  // namespace

TEST_F(FtpFolderKind, ConstructionChecksAndPorts)
{
    CLocation disk = Location("", s_server->port());
    disk.m_ConnectionType.m_value = CONTYPE_DISK_DIRECTORY;
    EXPECT_EQ(Failure([&] { CBrondiDir_FTPClient d(disk, &m_status, true); }), "Location is not FTP server type");
    EXPECT_EQ(Failure([&] { CBrondiDir_FTPClient d(Location("", 21), nullptr, true); }), "NULL status object passed");
    // Ports outside 1 to 65535 fall back to FTP's standard port 21, while 65000 is within the
    // range and kept.
    for (int port : {0, 70000, -5})
        EXPECT_EQ(CBrondiDir_FTPClient(Location("", port), &m_status, true).GetPort(), 21) << port;
    EXPECT_EQ(CBrondiDir_FTPClient(Location("", 65000), &m_status, true).GetPort(), 65000);

    CBrondiDir_FTPClient dir(Location("data/", s_server->port()), &m_status, true);
    // The first title belongs to a search level and the second to level 0, the page before the
    // search; both end with the location's path.
    EXPECT_EQ(dir.GetWindowTitle(1), "Remote FTP Server -- 127.0.0.1 -- data/");
    EXPECT_EQ(dir.GetWindowTitle(0), "Pre-search FTP site -- 127.0.0.1 -- data/");
    EXPECT_EQ(std::string(m_status.GetStatusText().GetString()), "IDLE");

    // Working offline: no connection is made.
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_CURRENT_USER, kInternetSettingsKey, win::KEY_WRITE, &key),
              win::ERROR_SUCCESS);
    win::DWORD one = 1;
    win::RegSetValueEx(key, kGlobalUserOffline, win::REG_DWORD, reinterpret_cast<const win::BYTE *>(&one), 4);
    win::RegCloseKey(key);
    // The server is running and the location is valid, so the flag written above is the one thing
    // that can make this fail.
    EXPECT_EQ(Failure([&] { CBrondiDir_FTPClient d(Location("", s_server->port()), &m_status, false); }),
              "Internet is offline");
}

// The server goes away after the location was opened: every later search
// fails naming the cause instead of showing an empty folder.
TEST_F(FtpFolderKind, ServerStoppedAfterOpeningFailsEverySearch)
{
    // This test stops its server, so it starts one of its own over the same folder and leaves the
    // shared one running.
    FtpServerProcess server(s_root->path().string(), "carol", kPassword);
    CBrondiDir_FTPClient dir(Location("sub/", server.port()), &m_status, false);
    std::vector<CMatch> keys, rows;
    dir.Search(1, keys, rows);
    EXPECT_EQ(rows.size(), 2u);  // a.dcm and x/
    server.Stop();
    // Repeating the search shows that the failure does not wear off: a later pass must not take a
    // broken connection for an empty folder.
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        std::vector<CMatch> after;
        const std::string failure = Failure([&] { dir.Search(1, keys, after); });
        // Searching backwards from position 0 can match just at the start, so a result of 0 means
        // that the message begins with this text.
        EXPECT_EQ(failure.rfind("Can't list sub/: ", 0), 0u) << failure;
        EXPECT_NE(failure.find("connect"), std::string::npos) << failure;
        EXPECT_TRUE(after.empty());
    }
    // The directory row of the first search fails the same way at level 2.
    std::vector<CMatch> deeper;
    // The rows of the first search are now the keys. The one for x/ is listed below the location's
    // path, which gives "sub/x/" in the message.
    const std::string failure = Failure([&] { dir.Search(2, rows, deeper); });
    EXPECT_EQ(failure.rfind("Can't list sub/x/: ", 0), 0u) << failure;
    EXPECT_TRUE(deeper.empty());
}

TEST_F(FtpFolderKind, TransferRowsByHand)
{
    TempFolder out("ftp_folder_kind_out");
    // The location starts at "sub/", so a row for "x/" and "b.bin" is fetched from sub/x/b.bin and
    // stored as x_b.bin, without the location's own part of the path.
    CBrondiDir_FTPClient dir(Location("sub/", s_server->port()), &m_status, true);
    // No "Size": the file is fetched whole.
    EXPECT_EQ(Failure([&] { Fetch(dir, {Row(dir, "x/", "b.bin", nullptr)}, out.path()); }), "no failure");
    EXPECT_TRUE(ReadText(out.file("x_b.bin")) == RandomBytes(1 << 20));
    // A size that differs from what arrives fails and leaves nothing.
    EXPECT_NE(Failure([&] { Fetch(dir, {Row(dir, "x/", "one.bin", "2")}, out.path()); })
                  .find("gave 1 bytes; the listing gave 2"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(out.file("x_one.bin")));
    // No name at all.
    EXPECT_EQ(Failure([&] { Fetch(dir, {Row(dir, "x/", nullptr, "1")}, out.path()); }),
              "Invalid file for transfer (path but no name)");
    // A missing file names the path and the server's answer.
    std::string missing = Failure([&] { Fetch(dir, {Row(dir, "x/", "gone.bin", "1")}, out.path()); });
    EXPECT_EQ(missing.rfind("CInternetException on OpenFile: sub/x/gone.bin - ", 0), 0u) << missing;
    // A row that fails after others arrived takes them with it: the fetch
    // leaves nothing or everything.
    EXPECT_NE(Failure([&] {
                  // The first two rows are good and the third names no file. Had each file been
                  // put in place as it arrived, x_one.bin and a.dcm would remain after the
                  // failure.
                  Fetch(dir, {Row(dir, "x/", "one.bin", "1"), Row(dir, "", "a.dcm", "5"), Row(dir, "x/", "gone.bin", "1")},
                        out.path());
              }),
              "no failure");
    EXPECT_EQ(TreeFilesIn(out.path()), std::vector<std::string>{"x_b.bin"});
    // One file named twice in a fetch arrives once, also while it is not in
    // place yet; where its name holds other bytes it takes the first free
    // numbered name, once.
    const auto fetchOneTwice = [&] {
        // The call runs twice below: first while the name is free, then after the file under it
        // has been given other contents.
        Fetch(dir, {Row(dir, "x/", "one.bin", "1"), Row(dir, "x/", "one.bin", "1")}, out.path());
    };
    EXPECT_EQ(Failure(fetchOneTwice), "no failure");
    EXPECT_EQ(TreeFilesIn(out.path()), (std::vector<std::string>{"x_b.bin", "x_one.bin"}));
    EXPECT_EQ(ReadText(out.file("x_one.bin")), "1");
    WriteText(out.file("x_one.bin"), "other bytes");
    EXPECT_EQ(Failure(fetchOneTwice), "no failure");
    // A single numbered name is expected. If the second row did not recognise the file that the
    // first is about to store, a second numbered file would appear.
    EXPECT_EQ(TreeFilesIn(out.path()), (std::vector<std::string>{"x_b.bin", "x_one.bin", "x_one_0000.bin"}));
    EXPECT_EQ(ReadText(out.file("x_one.bin")), "other bytes");
    EXPECT_EQ(ReadText(out.file("x_one_0000.bin")), "1");
    // A set stop flag: nothing is fetched.
    m_status.RequestStop();
    // A stop is not an error: Transfer returns normally, and the missing file is the sign that it
    // was obeyed.
    EXPECT_EQ(Failure([&] { Fetch(dir, {Row(dir, "", "a.dcm", "5")}, out.path()); }), "no failure");
    EXPECT_FALSE(fs::exists(out.file("a.dcm")));
}

// In a host that takes signals every millisecond, with and without
// SA_RESTART, the plain FTP folder's log-on, listing and a 1 MB fetch still
// end well, byte for byte.
TEST_F(FtpFolderKind, SearchAndTransferWhateverSignalsTheHostTakes)
{
    // With SA_RESTART the system resumes many interrupted calls by itself; without it they return
    // EINTR and the code has to repeat them. Both have to give the same result.
    for (const bool restart : {true, false}) {
        SCOPED_TRACE(restart ? "SA_RESTART" : "no SA_RESTART");
        TempFolder out("ftp_folder_signals");
        std::vector<CMatch> keys, rows;
        std::string failure;
        {
            // The inner block ends the signals before the results are checked. The location is
            // constructed inside it, so the log-on is exposed to them as well as the listing and
            // the fetch.
            SignalStorm signalling(std::chrono::milliseconds(1), restart);
            failure = Failure([&] {
                CBrondiDir_FTPClient dir(Location("sub/", s_server->port()), &m_status, true);
                dir.Search(1, keys, rows);
                Fetch(dir, {Row(dir, "x/", "b.bin", nullptr)}, out.path());
            });
            // Without this check the test could pass although no signal had ever arrived.
            EXPECT_GT(signalling.count(), 0u);
        }
        EXPECT_EQ(failure, "no failure");
        EXPECT_FALSE(rows.empty());
        EXPECT_TRUE(ReadText(out.file("x_b.bin")) == RandomBytes(1 << 20));
    }
}

TEST_F(FtpFolderKind, LocalNamesAndAttributes)
{
    TempFolder out("ftp_folder_names");
    CBrondiDir_FTPClient dir(Location("dicom/", 21), &m_status, true);
    const std::string folder = out.path().string();
    // The location's path is taken off the front and the remaining slashes become underscores, so
    // files from different folders do not collide in the one local folder.
    EXPECT_EQ(dir.MakeLocalName("dicom/sub/x/a.dcm", folder), folder + "/sub_x_a.dcm");
    // Backslashes, blanks and the plus sign are dropped from the name, so "sub\b c+d.dcm" becomes
    // "subbcd.dcm". The backslash at the end of the folder counts as its separator.
    EXPECT_EQ(dir.MakeLocalName("dicom\\sub\\b c+d.dcm", folder + "\\"), folder + "/subbcd.dcm");
    // A bare ".." would name the parent of the local folder; the underscore in front makes it an
    // ordinary file name.
    EXPECT_EQ(dir.MakeLocalName("dicom/..", folder), folder + "/_..");
    WriteText(folder + "/sub_x_a.dcm", "");
    EXPECT_EQ(dir.MakeLocalName("dicom/sub/x/a.dcm", folder), folder + "/sub_x_a_0000.dcm");
    WriteText(folder + "/sub_x_a_0000.dcm", "");
    // The next number is added to the name tried before and does not replace its number, hence
    // _0000_0001 and not _0001.
    EXPECT_EQ(dir.MakeLocalName("dicom/sub/x/a.dcm", folder), folder + "/sub_x_a_0000_0001.dcm");
    // A name a staged set will give is taken too, before its file is there.
    fileio::StagedFiles set;
    ASSERT_EQ(set.StageText("b", folder + "/sub_b.dcm"), 0);
    // Without the set the name still looks free, as nothing is on disk yet. Passing the set is
    // what keeps two files of one fetch from getting the same name.
    EXPECT_EQ(dir.MakeLocalName("dicom/sub/b.dcm", folder), folder + "/sub_b.dcm");
    EXPECT_EQ(dir.MakeLocalName("dicom/sub/b.dcm", folder, &set), folder + "/sub_b_0000.dcm");
    set.Abandon();
    // A path that does not begin with the location's own folder is refused, since there is no part
    // to take off.
    EXPECT_EQ(Failure([&] { dir.MakeLocalName("other/a.dcm", folder); }), "Bad path returned.");

    // Each attribute has a fixed column in the seven-character text: R is the first, N the sixth
    // and A the last, with blanks for those not set. All bits together show the full row of
    // letters.
    EXPECT_EQ(CBrondiDir_FTPClient::AttribText(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE), "R     A");
    EXPECT_EQ(CBrondiDir_FTPClient::AttribText(FILE_ATTRIBUTE_NORMAL), "     N ");
    EXPECT_EQ(CBrondiDir_FTPClient::AttribText(0xFFFFFFFF), "RCSHTNA");

    CDirCapability caps;
    dir.GetCapabilities(caps);
    // Eleven levels are numbered 0 to 10, so level 10 is the deepest that can be asked for. Level
    // 0 has no rows and therefore no display fields.
    EXPECT_EQ(caps.GetNumLevels(), 11);
    EXPECT_TRUE(caps.GetLocationFlag());
    EXPECT_EQ(caps.GetField(5).GetName(), "ATTRIB");
    EXPECT_EQ(caps.GetLevelCap(10).GetName(), "Remote FTP Server");
    EXPECT_EQ(caps.GetLevelCap(1).GetNumSentFields(), 2);
    EXPECT_EQ(caps.GetLevelCap(0).GetNumDisplayFields(), 0);
}

TEST_F(FtpFolderKind, StopDuringAFileLeavesNothing)
{
    // A slow server: the stop arrives while the file is on its way.
    FtpServerProcess slow(s_root->path().string(), "carol", kPassword, FTPD_PEER_SCRIPT, {"--rate", "50000"});
    TempFolder out("ftp_folder_stop_out");
    CBrondiDir_FTPClient dir(Location("sub/", slow.port()), &m_status, true);
    // The thread waits until the first bytes are counted, so the stop falls in the middle of the
    // file. After 1000 waits of 5 ms, about 5 seconds, it asks for the stop anyway, and the join
    // below cannot hang.
    std::thread stopper([this] {
        for (int i = 0; i < 1000 && m_status.GetBytesDone() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m_status.RequestStop();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Failure([&] { Fetch(dir, {Row(dir, "x/", "b.bin", "1,048,576")}, out.path()); }), "no failure");
    stopper.join();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // At 50,000 bytes a second, 1,048,576 bytes need about 21 seconds, so ending below 12 shows
    // that the transfer was cut short.
    EXPECT_LT(took, 12.0);  // the whole file would take over 20 s; a busy machine keeps far below
    // Some bytes had arrived, so the empty folder checked next is the result of clearing up and
    // not of a stop before the start.
    EXPECT_GT(m_status.GetBytesDone(), 0u);
    EXPECT_EQ(TreeFilesIn(out.path()), std::vector<std::string>());
}

// The location test logs on, reads the capabilities and closes; a refused
// log-on fails it, and no report shows the password.
TEST_F(FtpFolder, LocationTestPassesAndARefusedLogOnFailsIt)
{
    ProbeResult r = Probe("sub.loc", {"test"});
    EXPECT_EQ(r.exit, 0) << r.output;
    // The steps are checked as one text, which fixes their order too. Lines within the report end
    // in a carriage return and newline, the final verdict in a newline alone.
    EXPECT_NE(r.output.find("Testing FTP Client:    Created.\r\n    Login, set directory:      Passed.\r\n"
                            "    GetCapabilities:     Passed.\r\n    Close Connection:     Passed.\r\nTest PASSED.\n"),
              std::string::npos)
        << r.output;

    WriteText(m_work.file("wrong.loc"), LocationText(s_server->port(), "sub/", "not the password"));
    r = Probe("wrong.loc", {"test"});
    EXPECT_EQ(r.exit, 1) << r.output;
    EXPECT_NE(r.output.find("Login, set directory:  "), std::string::npos) << r.output;
    // "Test failed." with its newline is 13 characters, so this compares the very end of the
    // output.
    EXPECT_EQ(r.output.substr(r.output.size() - 13), "Test failed.\n");
    EXPECT_EQ(r.output.find("not the password"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(kPassword), std::string::npos);
}

namespace {

// "Directory|File Name|Type|Size" of each printed row, by file name or folder.
std::map<std::string, std::string> RowsByName(const std::string &output, std::map<std::string, int> *rowOf = nullptr)
{
    std::map<std::string, std::string> rows;
    for (const std::string &line : Lines(output)) {
        const std::string directory = JsonField(line, "Directory"), name = JsonField(line, "File Name");
        // A folder's row has no file name and is keyed by its directory, such as "/study/"; a
        // file's key joins both parts, as in "study/a.dcm".
        const std::string key = name.empty() ? directory : directory + name;
        rows[key] = directory + "|" + name + "|" + JsonField(line, "Type") + "|" + JsonField(line, "Size");
        // The label is 7 characters long, and atoi stops at the comma after the number. The
        // numbers are collected for callers that go on to transfer rows by name.
        const size_t at = line.find("\"row\": ");
        if (rowOf && at != std::string::npos)
            (*rowOf)[key] = std::atoi(line.c_str() + at + 7);
    }
    return rows;
}

}  // namespace

// A server that lists symbolic links as most Unix servers do ("lrwxrwxrwx
// ... link.bin -> big.bin", the link text's length as the size): a link to a
// file lists with its target's size (none when the server lacks SIZE) and
// arrives byte for byte; a link to a folder browses and transfers as a folder.
TEST(FtpFolderLinks, LinkedFilesAndFoldersBrowseAndArriveAsTheirTargets)
{
    TempFolder root("ftp_folder_links_root");
    const fs::path pub = root.path() / "pub";
    fs::create_directories(pub / "series");
    const std::string big = RandomBytes(3000000), second = RandomBytes(100000);
    WriteText((pub / "big.bin").string(), big);
    WriteText((pub / "series" / "a.dcm").string(), "hello");
    WriteText((pub / "series" / "b.bin").string(), second);
    // The targets are relative, so they resolve within pub itself. "gone.bin" is not created,
    // which makes the third link lead nowhere.
    fs::create_symlink("big.bin", pub / "link.bin");
    fs::create_symlink("series", pub / "study");
    fs::create_symlink("gone.bin", pub / "dangling.bin");
    TempFolder settings("ftp_folder_links_settings");
    TempFolder work("ftp_folder_links_work");

    for (bool withSize : {true, false}) {
        SCOPED_TRACE(withSize ? "server with SIZE" : "server without SIZE");
        std::vector<std::string> extra;
        if (!withSize)
            extra.push_back("--no-size");
        // The server is started anew in each pass because the support for SIZE is fixed by its
        // start options.
        FtpServerProcess server(root.path().string(), "carol", kPassword, FTPD_PEER_SCRIPT, extra);
        const std::string loc = work.file("links.loc");
        WriteText(loc, LocationText(server.port(), "pub/", kPassword));

        // Level 1: the folder's own rows, links under their own names.
        const std::string linkedSize = withSize ? "3,000,000" : "";
        ProbeResult r = Locprobe(loc, {"search", "1"}, settings.path().string());
        ASSERT_EQ(r.exit, 0) << r.output;
        // In the listing the link's size is the length of its text, 7 for "big.bin". That number
        // must not appear: the row shows the target's 3,000,000, or nothing where the server
        // cannot tell.
        EXPECT_EQ(RowsByName(r.output), (std::map<std::string, std::string>{
                                            {"big.bin", "|big.bin|FILE|3,000,000"},
                                            {"link.bin", "|link.bin|FILE|" + linkedSize},
                                            {"dangling.bin", "|dangling.bin|FILE|"},
                                            {"/series/", "/series/||DIR|"},
                                            {"/study/", "/study/||DIR|"},
                                        }))
            << r.output;

        // Level 2: the linked folder lists its target's files under its own name.
        std::map<std::string, int> rowOf;
        r = Locprobe(loc, {"search", "2"}, settings.path().string());
        ASSERT_EQ(r.exit, 0) << r.output;
        // At level 2 the two folder rows give way to the files inside them, while files of the
        // first level stay. The linked folder repeats the files of series under "study/".
        EXPECT_EQ(RowsByName(r.output, &rowOf), (std::map<std::string, std::string>{
                                                     {"big.bin", "|big.bin|FILE|3,000,000"},
                                                     {"link.bin", "|link.bin|FILE|" + linkedSize},
                                                     {"dangling.bin", "|dangling.bin|FILE|"},
                                                     {"series/a.dcm", "series/|a.dcm|FILE|5"},
                                                     {"series/b.bin", "series/|b.bin|FILE|100,000"},
                                                     {"study/a.dcm", "study/|a.dcm|FILE|5"},
                                                     {"study/b.bin", "study/|b.bin|FILE|100,000"},
                                                 }))
            << r.output;

        // Every row that lists arrives whole, the links as their targets.
        TempFolder out("ftp_folder_links_out");
        std::vector<std::string> args = {"transfer"};
        // The row numbers come from the level 2 search, so the transfer is given the same level;
        // at level 1 these numbers would mean other rows.
        for (const char *name : {"link.bin", "big.bin", "study/a.dcm", "study/b.bin", "series/b.bin"})
            args.push_back(std::to_string(rowOf[name]));
        for (const char *more : {"--level", "2", "--to", out.path().c_str(), "--copy"})
            args.push_back(more);
        r = Locprobe(loc, args, settings.path().string());
        ASSERT_EQ(r.exit, 0) << r.output;
        // Row series/a.dcm was not asked for and is missing here, while the same file arrives
        // through the link as study_a.dcm. The local names follow the links and not their targets.
        EXPECT_EQ(TreeFilesIn(out.path()),
                  (std::vector<std::string>{"big.bin", "link.bin", "series_b.bin", "study_a.dcm", "study_b.bin"}));
        EXPECT_TRUE(ReadText(out.file("link.bin")) == big);
        EXPECT_TRUE(ReadText(out.file("big.bin")) == big);
        EXPECT_EQ(ReadText(out.file("study_a.dcm")), "hello");
        EXPECT_TRUE(ReadText(out.file("study_b.bin")) == second);

        // A link that leads nowhere fails with the server's answer and leaves nothing.
        TempFolder none("ftp_folder_links_none");
        r = Locprobe(loc, {"transfer", std::to_string(rowOf["dangling.bin"]), "--level", "2", "--to",
                           none.path().string(), "--copy"},
                     settings.path().string());
        EXPECT_EQ(r.exit, 1) << r.output;
        // The message names the path that was asked for, with the location's "pub/" in front; the
        // server's own 550 reply is looked for separately.
        EXPECT_NE(r.output.find("CInternetException on OpenFile: pub/dangling.bin - "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("550"), std::string::npos) << r.output;
        EXPECT_EQ(TreeFilesIn(none.path()), std::vector<std::string>());
    }
}

// A server that takes the connection and never greets: the user's stop ends
// the log-on within about a second, not at the 30 s network time-out.
TEST_F(FtpFolderKind, AStopEndsTheLogOnOfASilentServer)
{
    SilentPeer peer;
    // Constructing the location succeeds although the peer never greets, so the wait begins in
    // GetConnection and that is the call to be stopped.
    CBrondiDir_FTPClient dir(Location("", peer.port()), &m_status, true);
    StopWhenWaiting user(peer, [this] { m_status.RequestStop(); });
    const std::string failure = Failure([&] { dir.GetConnection(); });
    // The time is taken before the join, so waiting for the helper does not count towards the
    // measured delay.
    const auto ended = std::chrono::steady_clock::now();
    user.Join();
    EXPECT_TRUE(user.Taken());
    // The message opens like that of a refused log-on but gives the stop as its reason, so the
    // user's own action is not reported as a fault of the server.
    EXPECT_EQ(failure, "Can't create InternetSession.  Stopped by the user.");
    // Five seconds leave room for a busy machine and are still far below the time-out, which could
    // not have ended the wait this early.
    EXPECT_LT(user.SecondsTo(ended), 5.0);
}
