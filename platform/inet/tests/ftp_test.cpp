// The FTP side of the internet layer against pyftpdlib on loopback: log-on
// when a connection opens, files read and written in chunks in both modes,
// remove, make and remove folder, the finder over real listings, and the failures.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <utime.h>

#include "FakeFtpServer.h"
#include "InetTestText.h"
#include "FtpConnection.h"
#include "FtpFileFind.h"
#include "FtpServer.h"
#include "InternetSession.h"
#include "Registry.h"
#include "StreamSocket.h"

namespace fs = std::filesystem;

namespace {

const char kPassword[] = "Pass word#1";

std::string RandomBytes(size_t n, unsigned seed = 1)
{
    std::mt19937 gen(seed + static_cast<unsigned>(n));
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(gen());
    return s;
}

std::string ReadDisk(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a whole remote file in blocks of `block` bytes.
std::string ReadAll(CFtpConnection &c, const std::string &name, UINT block)
{
    std::unique_ptr<CInternetFile> f(c.OpenFile(name.c_str()));
    std::string out;
    std::string buf(block, '\0');
    for (UINT n; (n = f->Read(buf.data(), block)) > 0;)
        out.append(buf.data(), n);
    f->Close();
    return out;
}

class InetFtp : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_root = std::make_unique<fs::path>(fs::temp_directory_path()
                                            / ("corvane_inet_ftp_" + std::to_string(::getpid())));
        fs::remove_all(*s_root);
        fs::create_directories(*s_root / "sub" / "x");
        for (size_t n : {size_t(0), size_t(1), size_t(1) << 20})
            std::ofstream(*s_root / ("f" + std::to_string(n) + ".bin"), std::ios::binary) << RandomBytes(n);
        std::ofstream(*s_root / "sub" / "a.dcm", std::ios::binary) << "ab";
        std::ofstream(*s_root / "sub" / "ab.txt", std::ios::binary) << "abc";
        std::ofstream(*s_root / "sub" / "my file#1.bin", std::ios::binary) << "spaces";
        std::ofstream(*s_root / "sub" / "locked.txt", std::ios::binary) << "r";
        fs::permissions(*s_root / "sub" / "locked.txt", fs::perms(0444));
        // A sparse file beyond 32 bits.
        std::ofstream(*s_root / "sub" / "big.bin");
        fs::resize_file(*s_root / "sub" / "big.bin", 5368709120ull);
        // The scripted peer rather than pyftpdlib's own command line: stock
        // pyftpdlib, after an active-mode transfer, may leave the next session
        // deaf when it sees that session's connection before the last one's
        // goodbye, as a busy machine lets it (see the script).
        s_server = std::make_unique<FtpServerProcess>(s_root->string(), "bob", kPassword, FTPD_PEER_SCRIPT);
    }
    static void TearDownTestSuite()
    {
        s_server.reset();
        fs::remove_all(*s_root);
    }

    std::unique_ptr<CFtpConnection> Connect(bool passive)
    {
        m_session.SetTimeouts(10000, 10000);
        return std::unique_ptr<CFtpConnection>(
            m_session.GetFtpConnection("127.0.0.1", "bob", kPassword, s_server->port(), passive));
    }

    CInternetSession m_session{"inet_test"};
    static std::unique_ptr<fs::path> s_root;
    static std::unique_ptr<FtpServerProcess> s_server;
};

std::unique_ptr<fs::path> InetFtp::s_root;
std::unique_ptr<FtpServerProcess> InetFtp::s_server;

}  // namespace

TEST_F(InetFtp, FilesReadInChunksByteForByteInBothModes)
{
    for (bool passive : {false, true}) {
        auto c = Connect(passive);
        for (size_t n : {size_t(0), size_t(1), size_t(1) << 20})
            for (UINT block : {1u, 4096u, 16384u})
                if (n < 100000 || block > 1) {  // a 1 MiB file byte by byte takes too long
                    EXPECT_EQ(ReadAll(*c, "f" + std::to_string(n) + ".bin", block), RandomBytes(n))
                        << n << " in blocks of " << block << (passive ? " passive" : " active");
                }
        // Names with blanks and '#', and a path from the server's root.
        EXPECT_EQ(ReadAll(*c, "sub/my file#1.bin", 100), "spaces");
        EXPECT_EQ(ReadAll(*c, "/sub/a.dcm", 100), "ab");
    }
}

TEST_F(InetFtp, FilesWrittenInChunksRemovedAndFoldersMade)
{
    auto c = Connect(true);
    std::string data = RandomBytes(300001, 9);
    std::unique_ptr<CInternetFile> f(c->OpenFile("up.bin", GENERIC_WRITE));
    for (size_t at = 0; at < data.size(); at += 7000)
        f->Write(data.data() + at, static_cast<UINT>(std::min<size_t>(7000, data.size() - at)));
    f->Close();
    EXPECT_EQ(ReadDisk(*s_root / "up.bin"), data);

    EXPECT_TRUE(c->CreateDirectory("made"));
    EXPECT_TRUE(fs::is_directory(*s_root / "made"));
    EXPECT_FALSE(c->CreateDirectory("made"));
    EXPECT_NE(c->GetLastFailure(), "");
    EXPECT_TRUE(c->Remove("up.bin"));
    EXPECT_FALSE(fs::exists(*s_root / "up.bin"));
    EXPECT_FALSE(c->Remove("up.bin"));

    // A folder that holds something stays; an empty one goes, once.
    std::ofstream(*s_root / "made" / "inside.txt") << "x";
    EXPECT_FALSE(c->RemoveDirectory("made"));
    EXPECT_NE(c->GetLastFailure(), "");
    EXPECT_TRUE(fs::exists(*s_root / "made" / "inside.txt"));
    fs::remove(*s_root / "made" / "inside.txt");
    EXPECT_TRUE(c->RemoveDirectory("made"));
    EXPECT_FALSE(fs::exists(*s_root / "made"));
    EXPECT_FALSE(c->RemoveDirectory("made"));
    EXPECT_NE(c->GetLastFailure(), "");
    fs::remove(*s_root / "made");
}

TEST_F(InetFtp, FinderListsMatchesWithTheirDetails)
{
    // A recent time shows with its minutes in the listing.
    std::time_t recent = std::time(nullptr) / 60 * 60 - 3600;
    utimbuf times{recent, recent};
    ::utime((*s_root / "sub" / "a.dcm").c_str(), &times);

    auto c = Connect(false);
    CFtpFileFind finder(c.get());
    ASSERT_TRUE(finder.FindFile("sub/a*"));
    std::vector<std::string> names;
    for (BOOL more = TRUE; more;) {
        more = finder.FindNextFile();
        names.push_back(finder.GetFileName().GetString());
        if (names.back() == "a.dcm") {
            EXPECT_EQ(finder.GetLength(), 2u);
            EXPECT_FALSE(finder.IsDirectory());
            EXPECT_FALSE(finder.IsReadOnly());
            EXPECT_EQ(std::string(finder.GetFilePath().GetString()), "sub/a.dcm");
            EXPECT_EQ(std::string(finder.GetFileURL().GetString()),
                      "ftp://127.0.0.1:" + std::to_string(s_server->port()) + "/sub/a.dcm");
            CTime t;
            ASSERT_TRUE(finder.GetLastWriteTime(t));
            EXPECT_EQ(t.GetTime(), recent);
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.dcm", "ab.txt"}));

    ASSERT_TRUE(finder.FindFile("sub/"));
    std::map<std::string, std::pair<bool, bool>> seen;  // directory, read-only
    std::uint64_t bigSize = 0;
    for (BOOL more = TRUE; more;) {
        more = finder.FindNextFile();
        seen[finder.GetFileName().GetString()] = {finder.IsDirectory() != 0, finder.IsReadOnly() != 0};
        if (finder.GetFileName() == "big.bin")
            bigSize = finder.GetLength();
        if (finder.GetFileName() == "my file#1.bin") {
            EXPECT_EQ(std::string(finder.GetFileURL().GetString()),
                      "ftp://127.0.0.1:" + std::to_string(s_server->port()) + "/sub/my%20file%231.bin");
        }
    }
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen["x"], std::make_pair(true, false));
    EXPECT_EQ(seen["locked.txt"], std::make_pair(false, true));
    EXPECT_EQ(finder.GetAttributes(), finder.IsDirectory() ? FILE_ATTRIBUTE_DIRECTORY
                                      : finder.IsReadOnly() ? FILE_ATTRIBUTE_READONLY
                                                            : FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(bigSize, 5368709120ull);

    EXPECT_FALSE(finder.FindFile("sub/zz*"));
    EXPECT_FALSE(finder.FindFile("nothere/"));
    EXPECT_NE(finder.GetLastFailure(), "");
}

TEST_F(InetFtp, WrongPasswordAndMissingFileThrowWithoutThePassword)
{
    m_session.SetTimeouts(10000, 10000);
    try {
        delete m_session.GetFtpConnection("127.0.0.1", "bob", "not it at all", s_server->port());
        FAIL() << "logged on with a wrong password";
    } catch (CInternetException *e) {
        EXPECT_EQ(e->m_dwError, 530u);
        std::string text = Message(e);
        EXPECT_EQ(text.find("not it at all"), std::string::npos) << text;
    }
    auto c = Connect(true);
    try {
        delete c->OpenFile("absent.bin");
        FAIL() << "opened a missing file";
    } catch (CInternetException *e) {
        EXPECT_EQ(e->m_dwError, 550u);
        std::string text = Message(e);
        EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    }
}

TEST(InetFtpPeer, SilentServerFailsWithinTheTimeOut)
{
    net::CStreamSocket silent;
    silent.Listen("127.0.0.1", 0, 5);  // connections complete, nobody speaks
    CInternetSession session("inet_test");
    session.SetTimeouts(1000, 1000);
    auto start = std::chrono::steady_clock::now();
    std::uint32_t failure = 0;  // none
    try {
        delete session.GetFtpConnection("127.0.0.1", "bob", "pw", silent.LocalAddress().port);
    } catch (CInternetException *e) {
        failure = e->m_dwError;
        e->Delete();
    }
    EXPECT_EQ(failure, 28u) << "not a time-out (CURLE_OPERATION_TIMEDOUT)";
    // The reason tells it was a time-out; the bound only tells it was ours,
    // not the 30 s default, whatever a busy machine adds to the 1 s.
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 25.0);
}

TEST(InetFtpPeer, TransferThatBreaksOffThrows)
{
    fs::path root = fs::temp_directory_path() / ("corvane_inet_drop_" + std::to_string(::getpid()));
    fs::create_directories(root);
    std::ofstream(root / "f.bin", std::ios::binary) << RandomBytes(200000);
    {
        FtpServerProcess server(root.string(), "bob", "pw", FTPD_PEER_SCRIPT, {"--drop-after", "50000"});
        CInternetSession session("inet_test");
        session.SetTimeouts(5000, 5000);
        std::unique_ptr<CFtpConnection> c(session.GetFtpConnection("127.0.0.1", "bob", "pw", server.port(), TRUE));
        char buf[16384];
        size_t total = 0;
        bool threw = false;
        try {
            // On a busy machine the break may already be seen while opening.
            std::unique_ptr<CInternetFile> f(c->OpenFile("f.bin"));
            for (UINT n; (n = f->Read(buf, sizeof buf)) > 0;)
                total += n;
        } catch (CInternetException *e) {
            threw = true;
            e->Delete();
        }
        EXPECT_TRUE(threw) << total << " bytes passed as the whole file";
        EXPECT_LE(total, 50000u);
    }
    fs::remove_all(root);
}

TEST(InetConnectedState, OfflineOnlyWhenTheSettingSaysSo)
{
    fs::path root = fs::temp_directory_path() / ("corvane_inet_state_" + std::to_string(::getpid()));
    ::setenv("QTX_SETTINGS_DIR", root.c_str(), 1);
    std::uint32_t state = 0;
    EXPECT_TRUE(InternetQueryConnectedState(&state));
    EXPECT_EQ(state & INTERNET_STATE_DISCONNECTED_BY_USER, 0u);
    EXPECT_TRUE(InternetGoOnline("ftp://127.0.0.1"));
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_CURRENT_USER,
                                  "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", win::KEY_WRITE,
                                  &key),
              win::ERROR_SUCCESS);
    win::DWORD one = 1;
    win::RegSetValueEx(key, "GlobalUserOffline", win::REG_DWORD, reinterpret_cast<const win::BYTE *>(&one), 4);
    win::RegCloseKey(key);
    EXPECT_TRUE(InternetQueryConnectedState(&state));
    EXPECT_NE(state & INTERNET_STATE_DISCONNECTED_BY_USER, 0u);
    EXPECT_FALSE(InternetGoOnline("ftp://127.0.0.1"));
    ::unsetenv("QTX_SETTINGS_DIR");
    fs::remove_all(root);
}

TEST(InetFtpPeer, PassiveReplyNamingAnotherAddressStillReachesTheServer)
{
    // The server refuses EPSV, so the client must use PASV, whose reply
    // names an address that is not the server's.
    auto dataListener = std::make_shared<net::CStreamSocket>(5000);
    dataListener->Listen("127.0.0.1", 0, 5);
    const std::string data = RandomBytes(70000, 4);
    FakeFtpServer fake;
    // Answers plainly until the line that starts with `until` (returned), or QUIT.
    auto plain = [](FakeFtpServer &f, const std::string &until) {
        for (;;) {
            std::string line = f.Read();
            if (!until.empty() && line.rfind(until, 0) == 0)
                return line;
            if (line == "QUIT") {
                f.Send("221 bye");
                return line;
            }
            const char *answer = line.rfind("USER", 0) == 0   ? "331 password please"
                                 : line.rfind("PASS", 0) == 0 ? "230 in"
                                 : line.rfind("PWD", 0) == 0  ? "257 \"/\" is the current directory"
                                 : line.rfind("EPSV", 0) == 0 ? "500 not understood"
                                 : line.rfind("TYPE", 0) == 0 ? "200 binary"
                                 : line.rfind("SIZE", 0) == 0 ? "502 not implemented"
                                                              : "250 ok";
            f.Send(answer);
        }
    };
    // The log-on when the connection opens, then the retrieval on the same
    // control connection; a client that connects anew is served as well.
    fake.Run({[plain, dataListener, data](FakeFtpServer &f) {
        for (;;) {
            std::string line = plain(f, "PASV");
            if (line == "QUIT") {
                f.AcceptNext();
                continue;
            }
            int port = dataListener->LocalAddress().port;
            f.Send("227 Entering Passive Mode (10,0,0,5," + std::to_string(port / 256) + ","
                   + std::to_string(port % 256) + ")");
            break;
        }
        plain(f, "RETR");
        auto conn = dataListener->Accept();
        f.Send("150 here it comes");
        conn->SendAll(data.data(), data.size());
        conn.reset();
        f.Send("226 done");
        plain(f, "");
    }});
    CInternetSession session("inet_test");
    session.SetTimeouts(5000, 5000);
    try {
        std::unique_ptr<CFtpConnection> c(session.GetFtpConnection("127.0.0.1", "bob", "pw", fake.port(), TRUE));
        EXPECT_TRUE(ReadAll(*c, "f.bin", 4096) == data);
    } catch (CInternetException *e) {
        ADD_FAILURE() << Message(e);
    }
    fake.Join();
    bool sawPasv = false;
    int logOns = 0;
    for (const std::string &line : fake.lines()) {
        sawPasv = sawPasv || line == "PASV";
        logOns += line.rfind("USER ", 0) == 0;
    }
    EXPECT_TRUE(sawPasv);
    // The control connection logged on when the connection opened served the retrieval.
    EXPECT_EQ(logOns, 1);
    EXPECT_EQ(fake.error(), "");
}

namespace {

// The active-mode data port a PORT or EPRT line offers.
int OfferedPort(const std::string &line)
{
    int n[6] = {};
    if (std::sscanf(line.c_str(), "PORT %d,%d,%d,%d,%d,%d", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) == 6)
        return n[4] * 256 + n[5];
    const size_t end = line.rfind('|');
    const size_t start = end == std::string::npos ? end : line.rfind('|', end - 1);
    return start == std::string::npos ? 0 : std::atoi(line.substr(start + 1, end - start - 1).c_str());
}

// A connection to the client's data port from the given loopback address.
int ConnectFrom(const char *from, int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in source{}, target{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0
        || ::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the client sent on fd until it hung up (at most 30 s, far beyond
// any time-out of the test's client).
std::string UntilHungUp(int fd)
{
    timeval wait{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string got;
    char buffer[64];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        got.append(buffer, static_cast<size_t>(n));
    return got;
}

}  // namespace

// A stranger on another loopback address reaches the client's active data
// port before the server does: listing, download and upload turn it away
// unread and unfed, and fail naming it.
TEST(InetFtpPeer, ActiveDataConnectionsComeOnlyFromTheServer)
{
    enum class Op { Download, Listing, Upload };
    for (Op op : {Op::Download, Op::Listing, Op::Upload}) {
        const char *name = op == Op::Download ? "download" : op == Op::Listing ? "listing" : "upload";
        SCOPED_TRACE(name);
        std::string offered;
        std::string strangerGot = "(not reached)";
        FakeFtpServer fake;
        fake.Run({[&](FakeFtpServer &f) {
            for (;;) {
                std::string line = f.Read();
                const std::string verb = line.substr(0, line.find(' '));
                if (verb == "PORT" || verb == "EPRT") {
                    offered = line;
                    f.Send("200 ok");
                } else if (verb == "RETR" || verb == "LIST" || verb == "NLST" || verb == "STOR") {
                    // The stranger connects first and offers its own bytes,
                    // or waits for the client's.  The refusal follows only
                    // once the client has hung up on the stranger: read
                    // together with the 150 (as a busy machine may deliver
                    // them), it would end the transfer before the client
                    // looked at its data port.
                    int stranger = ConnectFrom("127.0.0.2", OfferedPort(offered));
                    if (stranger >= 0 && verb != "STOR")
                        ::send(stranger, "-rw-r--r-- 1 u g 6 Jan 1 2020 forged\r\nforged", 45, MSG_NOSIGNAL);
                    f.Send("150 here it comes");
                    if (stranger >= 0) {
                        strangerGot = UntilHungUp(stranger);
                        ::close(stranger);
                    }
                    f.Send("426 no data connection");
                } else if (verb == "QUIT") {
                    f.Send("221 bye");
                    return;
                } else {
                    f.Send(verb == "USER"   ? "331 password please"
                           : verb == "PASS" ? "230 in"
                           : verb == "PWD"  ? "257 \"/\" is the current directory"
                           : verb == "TYPE" ? "200 binary"
                           : verb == "SIZE" ? "213 6"
                                            : "250 ok");
                }
            }
        }});
        CInternetSession session("inet_test");
        session.SetTimeouts(5000, 5000);
        std::string failure, got;
        try {
            std::unique_ptr<CFtpConnection> c(session.GetFtpConnection("127.0.0.1", "bob", "pw", fake.port(), FALSE));
            if (op == Op::Download) {
                got = ReadAll(*c, "f.bin", 4096);
            } else if (op == Op::Listing) {
                CFtpFileFind finder(c.get());
                BOOL more = finder.FindFile("sub/");
                while (more) {
                    more = finder.FindNextFile();
                    got += finder.GetFileName().GetString();
                }
                failure = finder.GetLastFailure();
            } else {
                std::unique_ptr<CInternetFile> f(c->OpenFile("up.bin", GENERIC_WRITE));
                f->Write("secret", 6);
                f->Close();
            }
        } catch (CInternetException *e) {
            failure = Message(e);
        }
        fake.Join();
        EXPECT_EQ(got.find("forged"), std::string::npos) << got;
        EXPECT_NE(failure.find("127.0.0.2"), std::string::npos) << failure;
        EXPECT_EQ(strangerGot, "");
    }
}

// Symbolic links list with the length of their own text ("link.bin ->
// big.bin", 7 bytes): the finder shows each as what it leads to, a folder or
// a file of the target's size (unknown from a server without SIZE), under
// the link's own name, and the file reads as its target.
TEST(InetFtpPeer, LinksListAsTheirTargetsAndReadAsThem)
{
    const fs::path root = fs::temp_directory_path() / ("corvane_inet_links_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "pub" / "series");
    const std::string big = RandomBytes(3000000, 5);
    std::ofstream(root / "pub" / "big.bin", std::ios::binary) << big;
    std::ofstream(root / "pub" / "series" / "a.dcm", std::ios::binary) << "abc";
    fs::create_symlink("big.bin", root / "pub" / "link.bin");
    fs::create_symlink("big.bin", root / "pub" / "my link.bin");
    fs::create_symlink("series", root / "pub" / "study");
    fs::create_symlink("../pub/series/", root / "pub" / "study 2");
    fs::create_symlink("gone.bin", root / "pub" / "dangling.bin");

    // What the finder shows of the current entry: "DIR", "FILE size" or "FILE ?".
    auto shown = [](const CFtpFileFind &f) {
        if (f.IsDirectory())
            return std::string((f.GetAttributes() & FILE_ATTRIBUTE_DIRECTORY) ? "DIR" : "DIR without its attribute");
        return "FILE " + (f.IsLengthKnown() ? std::to_string(f.GetLength()) : std::string("?"));
    };
    for (bool withSize : {true, false}) {
        SCOPED_TRACE(withSize ? "server with SIZE" : "server without SIZE");
        std::vector<std::string> extra;
        if (!withSize)
            extra.push_back("--no-size");
        FtpServerProcess server(root.string(), "bob", "pw", FTPD_PEER_SCRIPT, extra);
        CInternetSession session("inet_test");
        session.SetTimeouts(10000, 10000);
        std::unique_ptr<CFtpConnection> c(session.GetFtpConnection("127.0.0.1", "bob", "pw", server.port(), FALSE));

        const std::string linked = withSize ? "FILE 3000000" : "FILE ?";
        const std::map<std::string, std::string> expected = {
            {"big.bin", "FILE 3000000"}, {"link.bin", linked}, {"my link.bin", linked}, {"series", "DIR"},
            {"study", "DIR"},            {"study 2", "DIR"},
            // Not there: a file of unknown size, whose transfer fails.
            {"dangling.bin", "FILE ?"},
        };
        CFtpFileFind finder(c.get());
        // From the log-on folder and from the server's root.
        for (const char *folder : {"pub/", "/pub/"}) {
            std::map<std::string, std::string> seen;
            ASSERT_TRUE(finder.FindFile(folder)) << folder;
            for (BOOL more = TRUE; more;) {
                more = finder.FindNextFile();
                seen[finder.GetFileName().GetString()] = shown(finder);
            }
            EXPECT_EQ(seen, expected) << folder;
        }
        ASSERT_TRUE(finder.FindFile("pub/l*"));
        EXPECT_FALSE(finder.FindNextFile());
        EXPECT_EQ(std::string(finder.GetFileName().GetString()), "link.bin");
        EXPECT_EQ(shown(finder), linked);

        // A linked folder lists its target's files; a linked file reads as its target.
        ASSERT_TRUE(finder.FindFile("pub/study/"));
        EXPECT_FALSE(finder.FindNextFile());
        EXPECT_EQ(std::string(finder.GetFileName().GetString()), "a.dcm");
        EXPECT_EQ(finder.GetLength(), 3u);
        EXPECT_TRUE(ReadAll(*c, "pub/link.bin", 16384) == big);
        EXPECT_TRUE(ReadAll(*c, "pub/my link.bin", 16384) == big);
        EXPECT_EQ(ReadAll(*c, "pub/study 2/a.dcm", 100), "abc");
        try {
            delete c->OpenFile("pub/dangling.bin");
            ADD_FAILURE() << "opened a link that leads nowhere";
        } catch (CInternetException *e) {
            EXPECT_EQ(e->m_dwError, 550u);
            e->Delete();
        }
    }
    fs::remove_all(root);
}

namespace {

// A passive-mode peer whose every LIST sends `listing`.  `answer` (verb,
// argument) gives the reply to other commands, empty for the usual one; the
// line `dropAt` makes it close the control connection without a word.
FakeFtpServer::Step ListingPeer(const std::string &listing,
                                std::function<std::string(const std::string &, const std::string &)> answer,
                                const std::string &dropAt = std::string())
{
    auto data = std::make_shared<net::CStreamSocket>(5000);
    data->Listen("127.0.0.1", 0, 5);
    return [data, listing, answer, dropAt](FakeFtpServer &f) {
        for (;;) {
            const std::string line = f.Read();
            const std::string verb = line.substr(0, line.find(' '));
            const std::string argument = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
            if (line == dropAt) {
                f.control().Close();
                return;
            }
            if (verb == "QUIT") {
                f.Send("221 bye");
                return;
            }
            if (verb == "PASV") {
                const int port = data->LocalAddress().port;
                f.Send("227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + ","
                       + std::to_string(port % 256) + ")");
            } else if (verb == "LIST") {
                auto conn = data->Accept();
                f.Send("150 here it comes");
                conn->SendAll(listing.data(), listing.size());
                conn.reset();
                f.Send("226 done");
            } else {
                const std::string own = answer(verb, argument);
                f.Send(!own.empty()      ? own
                       : verb == "USER" ? "331 password please"
                       : verb == "PASS" ? "230 in"
                       : verb == "PWD"  ? "257 \"/\" is the current directory"
                       : verb == "EPSV" ? "500 not understood"
                       : verb == "TYPE" ? "200 type set"
                                        : "250 ok");
            }
        }
    };
}

}  // namespace

// What goes to the server: plain entries cost nothing beyond the listing;
// each link costs a CWD into it and, when that is refused, TYPE I and SIZE
// on the same control connection, with no data connection of its own.
TEST(InetFtpPeer, LinksAreAskedAboutWithoutDataConnections)
{
    const std::string listing = "-rw-r--r--    1 1000     1000      3000000 Mar 10  2021 big.bin\r\n"
                                "drwxr-xr-x    2 1000     1000         4096 Mar 10  2021 series\r\n"
                                "lrwxrwxrwx    1 1000     1000            7 Mar 10  2021 link.bin -> big.bin\r\n"
                                "lrwxrwxrwx    1 1000     1000            6 Mar 10  2021 study -> series\r\n";
    FakeFtpServer fake;
    fake.Run({ListingPeer(listing, [](const std::string &verb, const std::string &argument) -> std::string {
        return verb == "CWD" && argument == "link.bin"    ? "550 Failed to change directory."
               : verb == "SIZE" && argument == "link.bin" ? "213 3000000"
               : verb == "SIZE"                           ? "550 Could not get file size."
               : verb == "REST"                           ? "350 Restart position accepted (0)."
                                                          : "";
    })});
    std::map<std::string, std::string> seen;
    {
        CInternetSession session("inet_test");
        session.SetTimeouts(5000, 5000);
        try {
            std::unique_ptr<CFtpConnection> c(session.GetFtpConnection("127.0.0.1", "bob", "pw", fake.port(), TRUE));
            CFtpFileFind finder(c.get());
            for (BOOL more = finder.FindFile("pub/"); more;) {
                more = finder.FindNextFile();
                seen[finder.GetFileName().GetString()] =
                    finder.IsDirectory() ? "DIR" : "FILE " + std::to_string(finder.GetLength());
            }
            EXPECT_EQ(finder.GetLastFailure(), "");
        } catch (CInternetException *e) {
            ADD_FAILURE() << Message(e);
        }
    }
    fake.Join();
    EXPECT_EQ(fake.error(), "");
    EXPECT_EQ(seen, (std::map<std::string, std::string>{
                        {"big.bin", "FILE 3000000"}, {"series", "DIR"}, {"link.bin", "FILE 3000000"}, {"study", "DIR"}}));
    std::map<std::string, int> count;
    for (const std::string &line : fake.lines())
        ++count[line.rfind("CWD ", 0) == 0 || line.rfind("SIZE ", 0) == 0 ? line : line.substr(0, line.find(' '))];
    EXPECT_EQ(count["USER"], 1);  // one control connection served everything
    EXPECT_EQ(count["PASV"], 1);  // only the listing opened a data connection
    EXPECT_EQ(count["LIST"], 1);
    EXPECT_EQ(count["RETR"], 0);
    EXPECT_EQ(count["CWD link.bin"], 1);
    EXPECT_EQ(count["SIZE link.bin"], 1);
    EXPECT_EQ(count["CWD study"], 1);
    EXPECT_EQ(count["SIZE study"], 0);
    EXPECT_EQ(count["CWD big.bin"] + count["SIZE big.bin"] + count["CWD series"] + count["SIZE series"], 0);
}

// The control connection drops while a link is asked about: the finder
// cannot tell what the link is, so the listing fails with the cause instead
// of showing what it had so far.
TEST(InetFtpPeer, ControlConnectionDroppedWhileAskingAboutALinkFailsTheListing)
{
    const std::string listing = "-rw-r--r--    1 1000     1000      3000000 Mar 10  2021 big.bin\r\n"
                                "lrwxrwxrwx    1 1000     1000            6 Mar 10  2021 study -> series\r\n";
    FakeFtpServer fake;  // gone without a word when asked about the link
    const auto usual = [](const std::string &, const std::string &) { return std::string(); };
    fake.Run({ListingPeer(listing, usual, "CWD study")});
    {
        CInternetSession session("inet_test");
        session.SetTimeouts(5000, 5000);
        try {
            std::unique_ptr<CFtpConnection> c(session.GetFtpConnection("127.0.0.1", "bob", "pw", fake.port(), TRUE));
            CFtpFileFind finder(c.get());
            EXPECT_FALSE(finder.FindFile("pub/"));
            EXPECT_NE(finder.GetLastFailure(), "");
            EXPECT_EQ(finder.GetFileName(), CString());  // nothing of the listing is left
        } catch (CInternetException *e) {
            ADD_FAILURE() << Message(e);
        }
    }
    fake.Join();
    EXPECT_EQ(fake.error(), "");
}
