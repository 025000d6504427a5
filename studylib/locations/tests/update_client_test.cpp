// The update check against the Python test peer over https on loopback,
// with a self-signed certificate made by openssl for the test, and the
// version records.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FtpServer.h"
#include "LibraryApp.h"
#include "UpdateClient.h"
#include "VersionRecord.h"
#include "process.h"
#include "support/TempFolder.h"
#include "support/TextFiles.h"

namespace {

// Quotes a text as a JSON string for peer.json. Only CR, LF, the double quote and the backslash
// are escaped, so a body with another control character would give invalid JSON.
std::string Json(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out + "\"";
}

// One certificate and one peer process serve the whole suite, while each test gets its own
// settings folder. A test steers the peer by rewriting peer.json and reads back what was asked
// from requests.log, both in the shared folder s_root.
class UpdateCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_root = new TempFolder("update_root");
        proc::Options options;
        options.timeout_ms = 60000;
        const proc::Result made = proc::run(
            "/usr/bin/openssl",
            {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", s_root->file("key.pem"), "-out",
             s_root->file("cert.pem"), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
            options);
        // The certificate must exist before the peer starts, which gets its path. A failed
        // assertion leaves only this function, with s_server still null, and SetUp then stops the
        // test.
        ASSERT_EQ(made.exit_code, 0);
        s_server = new FtpServerProcess(s_root->path().string(), "", "", XFER_PEER_SCRIPT,
                                        {"--tls", s_root->file("cert.pem"), s_root->file("key.pem")});
    }
    static void TearDownTestSuite()
    {
        // The peer goes before the folder it works in. Deleting the null s_server left by a failed
        // setup does nothing.
        delete s_server;
        delete s_root;
        s_server = nullptr;
        s_root = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(s_server, nullptr);
        ::setenv("QTX_SETTINGS_DIR", m_settings.path().c_str(), 1);
        // The host list holds two names parted by a space, and the peer is the second. The
        // self-signed certificate is its own authority, so it serves as the CA file too.
        Settings("https://127.0.0.1:" + std::to_string(s_server->port()) + "/", "update.example 127.0.0.1",
                 s_root->file("cert.pem"));
        // The log outlives a test, so requests of an earlier one would spoil the check for an
        // empty log. A log not there yet is no error.
        std::error_code ec;
        std::filesystem::remove(s_root->file("requests.log"), ec);
    }
    void TearDown() override { ::unsetenv("QTX_SETTINGS_DIR"); }

    static void Settings(const std::string &address, const std::string &hosts, const std::string &caFile)
    {
        ASSERT_TRUE(LibraryApp().WriteProfileString("Network", "Update Address", address.c_str()));
        ASSERT_TRUE(LibraryApp().WriteProfileString("Network", "Update Hosts", hosts.c_str()));
        ASSERT_TRUE(LibraryApp().WriteProfileString("Network", "Update CA File", caFile.c_str()));
        ASSERT_TRUE(LibraryApp().WriteProfileInt("Network", "Network Timeout", 5));
    }
    // Sets what the peer answers from now on: Answer("OK&") writes {"update_body": "OK&",
    // "update_status": 200}.
    static void Answer(const std::string &body, int status = 200)
    {
        WriteText(s_root->file("peer.json"),
                  "{\"update_body\": " + Json(body) + ", \"update_status\": " + std::to_string(status) + "}");
    }
    // Empty as long as the peer has logged no request since SetUp.
    static std::string Requests()
    {
        std::error_code ec;
        return std::filesystem::exists(s_root->file("requests.log"), ec) ? ReadText(s_root->file("requests.log"))
                                                                          : std::string();
    }

    TempFolder m_settings{"update_settings"};
    static TempFolder *s_root;
    static FtpServerProcess *s_server;
};

TempFolder *UpdateCheck::s_root = nullptr;
FtpServerProcess *UpdateCheck::s_server = nullptr;

}  // namespace

TEST_F(UpdateCheck, AnswersOfTheServer)
{
    struct Case {
        std::string body;
        int status;
        int answer;
        std::string message;
    };
    // The word before the first & decides the answer in either letter case, and the text up to the
    // next & is the message, without its line end. An unknown word gives 1 but keeps its text, and
    // status 500 turns OK& into 1. In the last row 1019 of the 3000 x's remain, which with the
    // four characters of NEW& makes 1023.
    const Case cases[] = {
        {"OK&", 200, 2, ""},
        {"new&Version 6.1 is out\r\n", 200, 3, "Version 6.1 is out"},
        {"MSG", 200, 4, ""},
        {"Msg&see the news&more", 200, 4, "see the news"},
        {"\nOK&", 200, 1, ""},
        {"maybe&later", 200, 1, "later"},
        {"", 200, 1, ""},
        {"OK&", 500, 1, ""},
        {"NEW&" + std::string(3000, 'x'), 200, 3, std::string(1019, 'x')},
    };
    for (const Case &c : cases) {
        Answer(c.body, c.status);
        CUpdateClient client;
        // Filled beforehand, so that the rows expecting an empty message prove that the call
        // clears it.
        CString message = "stale";
        EXPECT_EQ(client.CheckVersion(message, CString(), CString("606")), c.answer) << c.body;
        EXPECT_EQ(std::string(message.GetString()), c.message) << c.body;
    }
    // An empty first name is sent as "any", and the address ending in a bare slash gets the
    // default program path.
    EXPECT_NE(Requests().find(R"("target": "/cgi-bin/update6?any&606")"), std::string::npos) << Requests();

    // The About dialog's form: the server's text is the address to open.
    Answer("NEW&example.invalid/download\r\n");
    CUpdateClient client;
    std::string address, message;
    EXPECT_EQ(client.CheckVersion(address, message, CurrentBuildText()), 3);
    EXPECT_EQ(address, "example.invalid/download");
    EXPECT_NE(Requests().find(R"("target": "/cgi-bin/update6?any&606")"), std::string::npos);
}

TEST_F(UpdateCheck, NoCheckWithoutATrustedListedHttpsServer)
{
    // The peer would answer with 2, so a 1 below shows that the check itself refused.
    Answer("OK&");
    const std::string port = std::to_string(s_server->port());
    struct Case {
        std::string address, hosts, caFile;
    };
    // Each row spoils one thing and keeps the rest right; the last one puts a user name into the
    // address.
    const Case cases[] = {
        {"", "127.0.0.1", s_root->file("cert.pem")},                                   // no address: no check
        {"https://127.0.0.1:" + port + "/", "update.example", s_root->file("cert.pem")},  // host not listed
        {"http://127.0.0.1:" + port + "/", "127.0.0.1", s_root->file("cert.pem")},        // not https
        {"ftp://127.0.0.1:" + port + "/", "127.0.0.1", s_root->file("cert.pem")},
        {"https://user@127.0.0.1:" + port + "/", "127.0.0.1", s_root->file("cert.pem")},
    };
    for (const Case &c : cases) {
        Settings(c.address, c.hosts, c.caFile);
        CUpdateClient client;
        CString message;
        EXPECT_EQ(client.CheckVersion(message, CString("Brondi"), CString("606")), 1) << c.address;
    }
    // Must stay ahead of the final check, whose request is accepted and logged.
    EXPECT_EQ(Requests(), "") << "a request went out";

    // A certificate nobody vouches for, and a port where nobody listens.
    Settings("https://127.0.0.1:" + port + "/", "127.0.0.1", "");
    CUpdateClient client;
    CString message;
    EXPECT_EQ(client.CheckVersion(message, CString(), CString("606")), 1);
    Settings("https://127.0.0.1:" + std::to_string(FtpServerProcess::FreePort()) + "/", "127.0.0.1",
             s_root->file("cert.pem"));
    EXPECT_EQ(client.CheckVersion(message, CString(), CString("606")), 1);

    // A path of its own replaces the default program.
    Settings("https://127.0.0.1:" + port + "/cgi-bin/update6", "127.0.0.1", s_root->file("cert.pem"));
    // The answer set at the top now comes through as 2, and the given name takes the place of
    // "any" in the query.
    EXPECT_EQ(client.CheckVersion(message, CString("Brondi"), CString("606")), 2);
    EXPECT_NE(Requests().find(R"("target": "/cgi-bin/update6?Brondi&606")"), std::string::npos) << Requests();
}

TEST(VersionRecords, TheEightRecords)
{
    EXPECT_EQ(GetVersionRecord(1).m_nBuild, 606);
    EXPECT_EQ(std::string(GetVersionRecord(1).m_strVersion.GetString()), "606");
    EXPECT_EQ(std::string(GetVersionRecord(2).m_strDate.GetString()), "May 2005");
    // Here the text is not the number printed, as it is in record 1: build 60100 goes with "6.01".
    for (int n = 3; n <= 8; ++n) {
        EXPECT_EQ(GetVersionRecord(n).m_nBuild, 60100);
        EXPECT_EQ(std::string(GetVersionRecord(n).m_strVersion.GetString()), "6.01");
    }
    // The current build is that of record 1, not 60100; the request expected in AnswersOfTheServer
    // ends in this text.
    EXPECT_EQ(CurrentBuildText(), "606");
    EXPECT_STREQ(RUNTIME_CLASS(CUpdateClient)->m_lpszClassName, "CUpdateClient");
}
