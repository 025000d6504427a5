// Which control connections the FTP side opens and how it ends them, against
// scripted peers: commands (MKD, DELE, RMD) run on the logged-on connection
// from the log-on folder, or on a connection of their own that ends with
// them; and hanging up waits only briefly for a server's goodbye.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "FakeFtpServer.h"
#include "InetTestText.h"
#include "FtpConnection.h"
#include "InternetSession.h"
#include "StreamSocket.h"

namespace {

std::string Argument(const std::string &line)
{
    const size_t blank = line.find(' ');
    return blank == std::string::npos ? std::string() : line.substr(blank + 1);
}

// Answers one control connection's commands until QUIT (answered unless
// quitReply is empty) or, when given, until the verb `until` was answered.
// Downloads send "abc" over passive data connections of dataListener.
void Serve(FakeFtpServer &f, const std::string &pwdReply, const std::string &quitReply,
           net::CStreamSocket *dataListener = nullptr, const std::string &until = std::string())
{
    for (;;) {
        const std::string line = f.Read();
        const std::string verb = Verb(line), argument = Argument(line);
        if (verb == "QUIT") {
            if (!quitReply.empty())
                f.Send(quitReply);
            return;
        }
        if (verb == "PASV" && dataListener) {
            const int port = dataListener->LocalAddress().port;
            f.Send("227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256)
                   + ")");
        } else if (verb == "RETR" && dataListener) {
            auto data = dataListener->Accept();
            f.Send("150 here it comes");
            data->SendAll("abc", 3);
            data.reset();
            f.Send("226 done");
        } else {
            f.Send(verb == "USER"                                     ? "331 password please"
                   : verb == "PASS"                                   ? "230 in"
                   : verb == "PWD"                                    ? pwdReply
                   : verb == "EPSV"                                   ? "500 not understood"
                   : verb == "TYPE"                                   ? "200 type set"
                   : verb == "SIZE"                                   ? "213 3"
                   : verb == "MKD" && argument == "store/taken.claim" ? "550 File exists."
                   : verb == "MKD"                                    ? "257 \"" + argument + "\" created"
                                                                      : "250 ok");
        }
        if (verb == until)
            return;
    }
}

const char kHomeReply[] = "257 \"/home/bob\" is the current directory";

}  // namespace

// After a download has left the connection in a folder of its own, the
// commands go back to the log-on folder and run there: one log-on serves
// the download and every command, a refused one included.
TEST(InetFtpCommands, RunOnTheLoggedOnConnectionFromTheLogOnFolder)
{
    auto dataListener = std::make_shared<net::CStreamSocket>(5000);
    dataListener->Listen("127.0.0.1", 0, 5);
    FakeFtpServer fake;
    fake.Run({[dataListener](FakeFtpServer &f) { Serve(f, kHomeReply, "221 bye", dataListener.get()); }});
    std::string got, refusal;
    bool made = false, removed = false, unmade = false, madeTwice = true;
    {
        CInternetSession session("inet_test");
        session.SetTimeouts(5000, 5000);
        try {
            std::unique_ptr<CFtpConnection> c(session.GetFtpConnection("127.0.0.1", "bob", "pw", fake.port(), TRUE));
            std::unique_ptr<CInternetFile> file(c->OpenFile("sub/deeper/f.bin"));
            char buffer[16];
            for (UINT n; (n = file->Read(buffer, sizeof buffer)) > 0;)
                got.append(buffer, n);
            file->Close();
            file.reset();
            made = c->CreateDirectory("store/b.claim");
            madeTwice = c->CreateDirectory("store/taken.claim");
            refusal = c->GetLastFailure();
            removed = c->Remove("store/old.qvx");
            unmade = c->RemoveDirectory("store/b.claim");
        } catch (CInternetException *e) {
            ADD_FAILURE() << Message(e);
        }
    }
    fake.Join();
    EXPECT_EQ(fake.error(), "");
    EXPECT_EQ(got, "abc");
    EXPECT_TRUE(made && removed && unmade);
    EXPECT_FALSE(madeTwice);
    EXPECT_NE(refusal.find("550 File exists."), std::string::npos) << refusal;

    // The refused MKD cost nothing either: the same connection went on.
    const std::vector<std::string> &lines = fake.lines();
    int logOns = 0, commands = 0;
    std::string lastCwd;
    for (const std::string &line : lines) {
        const std::string verb = Verb(line);
        logOns += verb == "USER";
        if (verb == "CWD")
            lastCwd = line;
        if (verb == "MKD" || verb == "DELE" || verb == "RMD") {
            ++commands;
            EXPECT_EQ(lastCwd, "CWD /home/bob") << line;
        }
    }
    EXPECT_EQ(logOns, 1);
    EXPECT_EQ(commands, 4);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "CWD deeper"), lines.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "MKD store/b.claim"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "RMD store/b.claim"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DELE store/old.qvx"), 1);
}

// A server that does not name its log-on folder: a command cannot go back
// there on a used connection, so it logs on anew, and that connection says
// goodbye as soon as the command is done, not when the connection object ends.
TEST(InetFtpCommands, OnAConnectionOfTheirOwnEndItWhenDone)
{
    FakeFtpServer fake;
    fake.Run({[](FakeFtpServer &f) { Serve(f, "550 no path here", "221 bye", nullptr, "PWD"); },
              [](FakeFtpServer &f) { f.AcceptNext(); },
              [](FakeFtpServer &f) { Serve(f, "550 no path here", "221 bye"); }});
    CInternetSession session("inet_test");
    session.SetTimeouts(5000, 5000);
    try {
        std::unique_ptr<CFtpConnection> c(session.GetFtpConnection("127.0.0.1", "bob", "pw", fake.port(), TRUE));
        EXPECT_TRUE(c->CreateDirectory("store/c.claim"));
        // The script ends with the command connection's QUIT: it came while
        // the connection object still lives.
        fake.Join();
    } catch (CInternetException *e) {
        ADD_FAILURE() << Message(e);
    }
    fake.Join();
    EXPECT_EQ(fake.error(), "");
    const std::vector<std::string> &lines = fake.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "MKD store/c.claim");
    EXPECT_EQ(lines.back(), "QUIT");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string &l) { return Verb(l) == "USER"; }), 2);
}

// The server takes QUIT and never answers it, keeping the connection open:
// hanging up still ends within a few seconds although the idle time-out is
// a minute, and the server sees the connection close.
TEST(InetFtpHangUp, AServerThatNeverSaysGoodbyeHoldsItBriefly)
{
    FakeFtpServer fake("220 fake ready", 30000);
    bool closed = false;
    fake.Run({[&closed](FakeFtpServer &f) {
        Serve(f, kHomeReply, "");
        try {
            f.Read();
        } catch (const std::exception &) {
            closed = true;  // the client closed (or, failing the test, the wait ran out)
        }
    }});
    double took = 0;
    {
        CInternetSession session("inet_test");
        session.SetTimeouts(60000, 60000);
        try {
            std::unique_ptr<CFtpConnection> c(session.GetFtpConnection("127.0.0.1", "bob", "pw", fake.port(), TRUE));
            EXPECT_TRUE(c->CreateDirectory("store/d.claim"));
            const auto start = std::chrono::steady_clock::now();
            c.reset();
            took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } catch (CInternetException *e) {
            ADD_FAILURE() << Message(e);
        }
    }
    fake.Join();
    EXPECT_LT(took, 15.0);  // two seconds, with what a busy machine adds
    EXPECT_TRUE(closed);
    EXPECT_EQ(fake.lines().back(), "QUIT");
}
