// The FTP control client against pyftpdlib on loopback: files of 0, 1 and
// 1 MiB bytes come back byte for byte over passive and active data
// connections; a wrong password and a missing file fail with the server's line.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "FtpControlClient.h"
#include "FtpServer.h"
#include "support/TempFolder.h"

namespace {

// Seeds the generator with the length itself, so the same n gives the same bytes on every call.
// The fixture writes the files with it and the test works out the expected content again instead
// of keeping it. A length of 0 gives an empty string.
std::string RandomBytes(size_t n)
{
    std::mt19937 gen(static_cast<unsigned>(n));
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(gen());
    return s;
}

// One server process and one folder serve the whole suite, because both are static and made in
// SetUpTestSuite. The tests only read from them, so their order does not matter.
class PyFtpd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_root = new TempFolder("ftpd_root");
        // These sizes make the names f0.bin, f1.bin and f1048576.bin. The retrieval test builds
        // the same names from its own list, so the two lists must change together.
        for (size_t n : {size_t(0), size_t(1), size_t(1) << 20}) {
            std::string name = "f" + std::to_string(n) + ".bin";
            // The stream is a temporary, closed at the end of this statement, so each file is
            // complete on disk before the server starts.
            std::ofstream(s_root->file(name), std::ios::binary) << RandomBytes(n);
        }
        s_server = new FtpServerProcess(s_root->path().string(), "alice", "Wonder land");
    }
    static void TearDownTestSuite()
    {
        // The server goes first, since it serves the folder that is deleted next.
        delete s_server;
        delete s_root;
    }

    FtpLogOnParams Params(const std::string &password) const
    {
        FtpLogOnParams p;
        p.host = "127.0.0.1";
        p.port = s_server->port();
        p.user = "alice";
        p.password = password;
        return p;
    }

    static TempFolder *s_root;
    static FtpServerProcess *s_server;
};

TempFolder *PyFtpd::s_root = nullptr;
FtpServerProcess *PyFtpd::s_server = nullptr;

}  // namespace

TEST_F(PyFtpd, FilesComeBackByteForByteInBothModes)
{
    CFtpControlClient client;
    client.SetTimeoutMs(10000);
    ASSERT_TRUE(client.LogOn(Params("Wonder land"))) << client.GetReplyText();
    for (bool passive : {true, false})
        for (size_t n : {size_t(0), size_t(1), size_t(1) << 20}) {
            // A new buffer for each file, because a retrieval appends to what the buffer holds.
            CBuffer buffer;
            std::string name = "f" + std::to_string(n) + ".bin";
            ASSERT_TRUE(client.RetrieveFile(name, passive, buffer)) << name << ": " << client.GetReplyText();
            EXPECT_EQ(buffer.Data(), RandomBytes(n)) << name << (passive ? " passive" : " active");
            EXPECT_EQ(client.GetReplyClass(), 2);
        }
}

TEST_F(PyFtpd, WrongPasswordAndMissingFileFailWithTheServersLine)
{
    CFtpControlClient wrong;
    wrong.SetTimeoutMs(10000);
    EXPECT_FALSE(wrong.LogOn(Params("guessed")));
    EXPECT_EQ(wrong.GetReplyText().substr(0, 4), "530 ") << wrong.GetReplyText();
    // The reply text may be shown to a user, so it must not carry the password that was tried.
    EXPECT_EQ(wrong.GetReplyText().find("guessed"), std::string::npos);

    CFtpControlClient client;
    client.SetTimeoutMs(10000);
    ASSERT_TRUE(client.LogOn(Params("Wonder land")));
    CBuffer buffer;
    EXPECT_FALSE(client.RetrieveFile("absent.bin", true, buffer));
    EXPECT_EQ(client.GetReplyText().substr(0, 4), "550 ") << client.GetReplyText();
    EXPECT_EQ(buffer.Length(), 0);
}
