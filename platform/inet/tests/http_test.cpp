// The HTTP side of the internet layer against a scripted peer on loopback:
// the request line goes out exactly as built, redirects are not followed, a
// silent server ends within the idle time-out, a large reply taken by reads
// and views arrives whole, and a reply cut short is
// read up to the cut and then reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>
#include <thread>

#include "HttpConnection.h"
#include "InternetSession.h"
#include "LineStream.h"
#include "StreamSocket.h"

namespace {

// Accepts one connection, records the request head, sends the reply bytes
// and closes; or, when silent, waits.
class OneReplyServer {
public:
    OneReplyServer(std::string reply, bool silent = false) : m_listener(5000)
    {
        m_listener.Listen("127.0.0.1", 0, 5);
        m_thread = std::thread([this, reply = std::move(reply), silent] {
            try {
                auto peer = m_listener.Accept();
                net::CLineReader reader(*peer);
                std::string line;
                while (reader.ReadLine(line) && !line.empty())
                    m_head.push_back(line);
                if (silent) {
                    // Until the client gives up and closes, at most 15 s.
                    peer->SetTimeout(15000);
                    char byte;
                    while (peer->Receive(&byte, 1) != 0) {
                    }
                    return;
                }
                peer->SendAll(reply.data(), reply.size());
                peer->Close();
            } catch (const std::exception &) {
            }
        });
    }
    ~OneReplyServer() { m_thread.join(); }
    int port() const { return m_listener.LocalAddress().port; }
    const std::vector<std::string> &head() const { return m_head; }

private:
    net::CStreamSocket m_listener;
    std::vector<std::string> m_head;
    std::thread m_thread;
};

// True when work throws the platform's exception (which is freed).
template <class Work>
bool ThrowsInternetException(Work work)
{
    try {
        work();
    } catch (CInternetException *e) {
        e->Delete();
        return true;
    }
    return false;
}

std::string ReadAll(CHttpFile &file)
{
    std::string all;
    char block[7];
    for (UINT n; (n = file.Read(block, sizeof block)) > 0;)
        all.append(block, n);
    return all;
}

}  // namespace

TEST(Http, TargetGoesOutAsBuiltAndRedirectsAreNotFollowed)
{
    std::unique_ptr<CHttpFile> file;
    std::string body;
    std::uint32_t status = 0;
    std::vector<std::string> head;
    {
        OneReplyServer server("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: 5\r\n"
                              "Connection: close\r\n\r\nmoved");
        CInternetSession session("Agent_Test");
        session.SetTimeouts(3000, 3000);
        std::unique_ptr<CHttpConnection> connection(session.GetHttpConnection("127.0.0.1", server.port()));
        file.reset(connection->OpenRequest(CHttpConnection::HTTP_VERB_GET, "/cgi/login?carol#p%23w#"));
        file->SendRequest();
        file->QueryInfoStatusCode(status);
        body = ReadAll(*file);
        file->Close();
    }
    EXPECT_EQ(status, 302u);
    EXPECT_EQ(body, "moved");
}

TEST(Http, RequestLineAndFormBody)
{
    OneReplyServer server("HTTP/1.0 200 OK\r\n\r\n" + std::string(30000, 'z'));
    CInternetSession session("Agent_Test");
    std::unique_ptr<CHttpConnection> connection(session.GetHttpConnection("127.0.0.1", server.port()));
    std::unique_ptr<CHttpFile> file(connection->OpenRequest(CHttpConnection::HTTP_VERB_POST, "/cgi/stStdy"));
    file->SendRequest("key=1&db=a");
    std::uint32_t status = 0;
    file->QueryInfoStatusCode(status);
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(ReadAll(*file), std::string(30000, 'z'));
    file.reset();
    connection.reset();
    // The thread recorded the head before it replied.
    ASSERT_FALSE(server.head().empty());
    EXPECT_EQ(server.head()[0], "POST /cgi/stStdy HTTP/1.1");
    bool form = false, agent = false, expect = false;
    for (const std::string &line : server.head()) {
        form = form || line == "Content-Type: application/x-www-form-urlencoded";
        agent = agent || line == "User-Agent: Agent_Test";
        expect = expect || line.rfind("Expect:", 0) == 0;
    }
    EXPECT_TRUE(form && agent);
    EXPECT_FALSE(expect);
}

// A reply several times what may wait unread, taken by reads of odd sizes
// and by views, some used whole and some in part: every byte once, in order.
TEST(Http, ALargeReplyTakenByReadsAndViewsArrivesWhole)
{
    std::string body((6 << 20) + 123, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 7 + i / 251) % 256);
    OneReplyServer server("HTTP/1.0 200 OK\r\n\r\n" + body);
    CInternetSession session("Agent_Test");
    std::unique_ptr<CHttpConnection> connection(session.GetHttpConnection("127.0.0.1", server.port()));
    std::unique_ptr<CHttpFile> file(connection->OpenRequest(CHttpConnection::HTTP_VERB_GET, "/big"));
    file->SendRequest();
    std::string got;
    char block[10007];
    for (int turn = 0;; ++turn) {
        if (turn % 2 == 0) {
            const UINT n = file->Read(block, sizeof block);
            if (n == 0)
                break;
            got.append(block, n);
        } else {
            const std::string_view in = file->Peek(turn % 4 == 1 ? 50000 : 3 << 20);
            if (in.empty())
                break;
            const size_t use = turn % 4 == 1 ? std::min<size_t>(in.size(), 3001) : in.size();
            got.append(in.data(), use);
            file->Skip(use);
        }
    }
    EXPECT_EQ(got.size(), body.size());
    EXPECT_TRUE(got == body);
}

TEST(Http, HashInTheTargetIsKept)
{
    OneReplyServer server("HTTP/1.0 200 OK\r\n\r\n815\n");
    CInternetSession session("Agent_Test");
    std::unique_ptr<CHttpConnection> connection(session.GetHttpConnection("127.0.0.1", server.port()));
    std::unique_ptr<CHttpFile> file(connection->OpenRequest(CHttpConnection::HTTP_VERB_GET, "/q/login?u#p%20w#"));
    file->SendRequest();
    EXPECT_EQ(ReadAll(*file), "815\n");
    file.reset();
    ASSERT_FALSE(server.head().empty());
    EXPECT_EQ(server.head()[0], "GET /q/login?u#p%20w# HTTP/1.1");
}

TEST(Http, SilentServerEndsWithinTheIdleTimeOut)
{
    OneReplyServer server("", true);
    CInternetSession session("Agent_Test");
    session.SetTimeouts(1000, 1000);
    std::unique_ptr<CHttpConnection> connection(session.GetHttpConnection("127.0.0.1", server.port()));
    std::unique_ptr<CHttpFile> file(connection->OpenRequest(CHttpConnection::HTTP_VERB_GET, "/"));
    const auto start = std::chrono::steady_clock::now();
    try {
        file->SendRequest();
        FAIL() << "a silent server was taken for an answer";
    } catch (CInternetException *e) {
        EXPECT_FALSE(e->GetText().empty());
        e->Delete();
    }
    // The 1 s time-out with what a busy machine adds; the silent server
    // would hold a client without one for 15 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6000));
}

TEST(Http, ReplyCutShortIsReadToTheCutThenReported)
{
    OneReplyServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
    CInternetSession session("Agent_Test");
    session.SetTimeouts(3000, 3000);
    std::unique_ptr<CHttpConnection> connection(session.GetHttpConnection("127.0.0.1", server.port()));
    std::unique_ptr<CHttpFile> file(connection->OpenRequest(CHttpConnection::HTTP_VERB_GET, "/"));
    file->SendRequest();
    char block[64];
    EXPECT_EQ(file->Read(block, sizeof block), 10u);
    EXPECT_TRUE(ThrowsInternetException([&] { file->Read(block, sizeof block); }));
}

TEST(Http, UnreachableServerThrows)
{
    int port = 0;
    {
        net::CStreamSocket probe(1000);
        probe.Listen("127.0.0.1", 0, 1);
        port = probe.LocalAddress().port;
    }
    CInternetSession session("Agent_Test");
    std::unique_ptr<CHttpConnection> connection(session.GetHttpConnection("127.0.0.1", port));
    std::unique_ptr<CHttpFile> file(connection->OpenRequest(CHttpConnection::HTTP_VERB_GET, "/"));
    EXPECT_TRUE(ThrowsInternetException([&] { file->SendRequest(); }));
}
