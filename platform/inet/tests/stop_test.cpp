// The session's stop check against loopback servers that take a connection
// and then say nothing: every wait (log-on, HTTP request, download, listing,
// command, hang-up) ends within about a second of the stop, with the stop's
// own exception rather than a time-out (the idle time-out is 30 s).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "FakeFtpServer.h"
#include "InetTestText.h"
#include "FtpConnection.h"
#include "FtpFileFind.h"
#include "HttpConnection.h"
#include "InternetSession.h"
#include "SilentPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
    bool thrown = false;
    bool isStop = false;
    std::uint32_t code = 0;
    std::string text;
};

Outcome Caught(const std::function<void()> &work)
{
    Outcome o;
    try {
        work();
    } catch (CInternetException *e) {
        o.thrown = true;
        o.isStop = e->IsStop();
        o.code = e->m_dwError;
        o.text = e->GetText();
        e->Delete();
    }
    return o;
}

void ExpectStopped(const Outcome &o)
{
    EXPECT_TRUE(o.thrown);
    EXPECT_TRUE(o.isStop) << o.text;
    EXPECT_EQ(o.code, ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_EQ(o.text, kInternetStoppedText);
}

// Logs the client on and answers its commands until one of the verbs in
// `silentOn` comes: from there on it says nothing until the client closes.
// `waiting` turns true then.
FakeFtpServer::Step LogOnThenSilentOn(std::vector<std::string> silentOn, std::atomic<bool> &waiting)
{
    return [silentOn, &waiting](FakeFtpServer &f) {
        try {
            for (;;) {
                const std::string verb = Verb(f.Read());
                if (std::find(silentOn.begin(), silentOn.end(), verb) != silentOn.end()) {
                    waiting = true;
                    for (;;)
                        f.Read();
                }
                f.Send(verb == "USER"   ? "331 password please"
                       : verb == "PASS" ? "230 in"
                       : verb == "PWD"  ? "257 \"/\" is the current directory"
                       : verb == "QUIT" ? "221 bye"
                       : verb == "SIZE" ? "213 3"
                                        : "200 ok");
            }
        } catch (const std::exception &) {
            // The client closed.
        }
    };
}

}  // namespace

// The session waits 30 s on its own (a time-out cannot pass for a stop) and
// looks at stop; the connection logged on through it, or null.
std::unique_ptr<CFtpConnection> LogOnWithStop(CInternetSession &session, StopFlag &stop, int port)
{
    session.SetTimeouts(30000, 30000);
    session.SetStopCheck(stop.Check());
    std::unique_ptr<CFtpConnection> connection;
    const Outcome logOn = Caught(
        [&] { connection.reset(session.GetFtpConnection("127.0.0.1", "bob", "pw", port, TRUE)); });
    EXPECT_FALSE(logOn.thrown) << logOn.text;
    return connection;
}

TEST(InetStop, EndsTheLogOnAndTheRequestOfASilentServer)
{
    struct Case {
        const char *name;
        std::function<void(CInternetSession &, int port)> work;
    } cases[] = {
        {"FTP log-on",
         [](CInternetSession &s, int port) {
             std::unique_ptr<CFtpConnection> c(s.GetFtpConnection("127.0.0.1", "bob", "pw", port, TRUE));
         }},
        {"HTTP request",
         [](CInternetSession &s, int port) {
             std::unique_ptr<CHttpConnection> c(s.GetHttpConnection("127.0.0.1", port));
             std::unique_ptr<CHttpFile> f(c->OpenRequest(CHttpConnection::HTTP_VERB_GET, "/login?x"));
             f->SendRequest();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SilentPeer peer;
        StopFlag stop;
        CInternetSession session("inet_test");
        session.SetTimeouts(30000, 30000);
        session.SetStopCheck(stop.Check());
        StopWhenWaiting user(peer, [&stop] { stop.Set(); });
        const Outcome o = Caught([&] { c.work(session, peer.port()); });
        const auto ended = Clock::now();
        user.Join();
        EXPECT_TRUE(user.Taken());
        ExpectStopped(o);
        EXPECT_LT(user.SecondsTo(ended), 5.0);
    }
}

// Logged on, the server goes silent in the middle of a download, a listing
// or a command; the stopped connection then ends without a goodbye.
TEST(InetStop, EndsEveryRequestOfALoggedOnConnection)
{
    struct Case {
        const char *name;
        std::vector<std::string> silentOn;
        std::function<void(CFtpConnection &)> work;
    } cases[] = {
        {"download", {"EPSV", "PASV", "RETR"},
         [](CFtpConnection &c) {
             std::unique_ptr<CInternetFile> f(c.OpenFile("f.bin"));
             char buffer[16];
             while (f->Read(buffer, sizeof buffer) > 0) {
             }
         }},
        {"listing", {"EPSV", "PASV", "LIST"},
         [](CFtpConnection &c) {
             CFtpFileFind finder(&c);
             if (!finder.FindFile("dir/"))
                 throw new CInternetException(finder.GetLastFailure() == kInternetStoppedText
                                                  ? ERROR_INTERNET_OPERATION_CANCELLED
                                                  : 0,
                                              finder.GetLastFailure());
         }},
        {"command", {"MKD"},
         [](CFtpConnection &c) {
             if (!c.CreateDirectory("d"))
                 throw new CInternetException(c.GetLastFailure() == kInternetStoppedText
                                                  ? ERROR_INTERNET_OPERATION_CANCELLED
                                                  : 0,
                                              c.GetLastFailure());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> waiting{false};
        FakeFtpServer fake("220 fake ready", 30000);
        fake.Run({LogOnThenSilentOn(c.silentOn, waiting)});
        StopFlag stop;
        CInternetSession session("inet_test");
        std::unique_ptr<CFtpConnection> connection = LogOnWithStop(session, stop, fake.port());
        ASSERT_TRUE(connection);
        Clock::time_point stoppedAt;
        std::thread user([&] {
            for (int i = 0; i < 2000 && !waiting; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::seconds(1));
            stoppedAt = Clock::now();
            stop.Set();
        });
        const Outcome o = Caught([&] { c.work(*connection); });
        connection.reset();
        const auto ended = Clock::now();
        user.join();
        fake.Join();
        EXPECT_TRUE(waiting.load());
        ExpectStopped(o);
        // The stopped connection was cut, not closed with a QUIT and a wait.
        EXPECT_LT(std::chrono::duration<double>(ended - stoppedAt).count(), 5.0);
        ASSERT_FALSE(fake.lines().empty());
        EXPECT_NE(fake.lines().back(), "QUIT");
    }
}

// The stop comes while the connection is idle: its end sends no goodbye and
// waits for none, where without a stop it says QUIT (and waits up to 2 s for
// a server that never answers it).
TEST(InetStop, AStoppedConnectionHangsUpAtOnce)
{
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "not stopped");
        std::atomic<bool> waiting{false};
        FakeFtpServer fake("220 fake ready", 30000);
        fake.Run({LogOnThenSilentOn({"QUIT"}, waiting)});
        StopFlag stop;
        CInternetSession session("inet_test");
        std::unique_ptr<CFtpConnection> connection = LogOnWithStop(session, stop, fake.port());
        ASSERT_TRUE(connection);
        if (stopped)
            stop.Set();
        const auto start = Clock::now();
        connection.reset();
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        fake.Join();
        EXPECT_LT(took, 5.0);
        ASSERT_FALSE(fake.lines().empty());
        EXPECT_EQ(fake.lines().back() == "QUIT", !stopped);
    }
}
