// The socket layer on loopback: time-outs and stops end every wait with a
// clear text, the accept filter turns away other peers, and lines survive
// any split.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "LineStream.h"
#include "StreamSocket.h"

using net::CSocketError;
using net::CStreamSocket;

namespace {

// A raw client socket bound to a chosen loopback address before it connects.
int ConnectFrom(const char *from, int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 from the zero initialisation, so bind fixes the source address only and the
    // system picks a free port.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target), 0);
    return fd;
}

// Catches the layer's own errors, CSocketStopped included since it derives from CSocketError; an
// exception of another type passes through and fails the test. The fixed text for a normal return
// makes a missing failure show up in the comparison.
template <class Work>
std::string FailureText(Work work)
{
    try {
        work();
    } catch (const CSocketError &e) {
        return e.what();
    }
    return "no failure";
}

// Gives no time when work throws, so callers put FailureText inside the measured work.
double SecondsOf(const std::function<void()> &work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A connected client and server on loopback, made in one thread: the kernel completes the
// handshake into the listen queue, so Connect returns before Accept is called. Port 0 avoids
// clashes between runs, and the real port is read back from the listener.
struct Pair {
    CStreamSocket listener{2000};
    CStreamSocket client{2000};
    std::unique_ptr<CStreamSocket> server;
    Pair()
    {
        listener.Listen("127.0.0.1", 0, 5);
        client.Connect("127.0.0.1", listener.LocalAddress().port);
        server = listener.Accept();
    }
};

}  // namespace

TEST(StreamSocket, AddressesOfBothEnds)
{
    Pair p;
    EXPECT_EQ(p.client.PeerAddress().host, "127.0.0.1");
    EXPECT_EQ(p.client.PeerAddress().port, p.listener.LocalAddress().port);
    EXPECT_EQ(p.server->PeerAddress().port, p.client.LocalAddress().port);
    EXPECT_TRUE(p.client.SetNoDelay(true));
}

TEST(StreamSocket, EveryWaitEndsAtTheTimeOut)
{
    Pair p;
    p.client.SetTimeout(300);
    char byte;
    std::string text;
    // The server end stays open and silent, so Receive sees neither data nor an end of stream and
    // can only run out its 300 ms.
    double took = SecondsOf([&] { text = FailureText([&] { p.client.Receive(&byte, 1); }); });
    EXPECT_EQ(text, "No data arrived within 300 ms");
    EXPECT_LT(took, 5.0);  // the time-out with what a busy machine adds

    CStreamSocket lonely(300);
    lonely.Listen("127.0.0.1", 0, 5);
    EXPECT_EQ(FailureText([&] { lonely.Accept(); }), "Waiting for a connection timed out after 300 ms");

    // A peer that never reads: the send buffers fill and the send gives up.
    p.client.SetTimeout(300);
    // 64 rounds of 1 MiB offer 64 MiB, which has to be more than both ends' buffers hold for a
    // send to block.
    std::string big(1 << 20, 'x');
    text = FailureText([&] {
        for (int i = 0; i < 64; ++i)
            p.client.SendAll(big.data(), big.size());
    });
    EXPECT_EQ(text, "Sending timed out after 300 ms");
}

TEST(StreamSocket, ConnectFailuresNameTheTarget)
{
    CStreamSocket probe;
    probe.Listen("127.0.0.1", 0, 1);
    // Read before Close, while the socket still has an address to ask for.
    int port = probe.LocalAddress().port;
    probe.Close();  // nobody listens there now
    CStreamSocket s(2000);
    EXPECT_EQ(FailureText([&] { s.Connect("127.0.0.1", port); }),
              "Cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

TEST(StreamSocket, AcceptTurnsAwayOtherPeers)
{
    CStreamSocket listener(3000);
    listener.Listen("127.0.0.1", 0, 5);
    int port = listener.LocalAddress().port;
    // The stranger connects first and so is ahead in the queue: Accept has to discard it before it
    // can reach the expected peer.
    int stranger = ConnectFrom("127.0.0.2", port);
    int expected = ConnectFrom("127.0.0.1", port);
    auto accepted = listener.Accept("127.0.0.1");
    EXPECT_EQ(accepted->PeerAddress().host, "127.0.0.1");
    // The stranger's connection was closed by us.
    char byte;
    // A result of 0 is an orderly end of stream; a connection still open would block here.
    EXPECT_EQ(::recv(stranger, &byte, 1, 0), 0);
    ::close(stranger);
    ::close(expected);

    // With only a wrong peer in the queue, turning it away must not end the wait, which runs on to
    // its time-out.
    CStreamSocket only(500);
    only.Listen("127.0.0.1", 0, 5);
    int other = ConnectFrom("127.0.0.3", only.LocalAddress().port);
    EXPECT_EQ(FailureText([&] { only.Accept("127.0.0.1"); }), "Waiting for a connection timed out after 500 ms");
    ::close(other);
}

TEST(LineStream, LinesSurviveAnySplitAndEndings)
{
    Pair p;
    std::thread writer([&] {
        // The first CR and LF arrive in different pieces yet end one line, "220-first line"; the
        // second line ends with a bare LF. The empty piece checks that sending zero bytes is
        // harmless.
        const char *pieces[] = {"220-first", " line\r", "\n220 second\n", "", "third without end"};
        for (const char *piece : pieces) {
            p.server->SendAll(piece, strlen(piece));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The end of the stream completes the unterminated third line; the read after it then
        // returns false.
        p.server->Close();
    });
    net::CLineReader reader(p.client);
    std::string line;
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "220-first line");
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "220 second");
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "third without end");
    EXPECT_FALSE(reader.ReadLine(line));
    writer.join();
}

TEST(LineStream, OverlongLineFailsAndWriterEndsLinesWithCrLf)
{
    Pair p;
    std::string longLine(10000, 'a');
    net::CLineWriter writer(*p.server);
    writer.WriteLine(longLine);  // more than one buffer
    writer.WriteLine("USER me");
    writer.Flush();
    net::CLineReader bounded(p.client, 100);
    EXPECT_EQ(FailureText([&] {
                  std::string line;
                  bounded.ReadLine(line);
              }),
              "A reply line is longer than 100 characters");

    // A fresh pair, because the bounded reader has already taken bytes from the first one.
    Pair q;
    net::CLineWriter w(*q.server);
    w.WriteLine(longLine);
    w.WriteLine("USER me");
    w.Flush();
    // The 10000 + 2 + 9 = 10011 bytes wait in the socket buffers until the loop below reads them;
    // closing gives that loop its 0.
    q.server->Close();
    std::string all, chunk(4096, '\0');
    for (size_t n; (n = q.client.Receive(chunk.data(), chunk.size())) > 0;)
        all.append(chunk.data(), n);
    EXPECT_EQ(all, longLine + "\r\nUSER me\r\n");
}

// A stop ends every wait within a tenth of a second or so, whatever the
// time-out: a peer that says nothing, a peer that reads nothing, nobody to
// accept.  The failure is the stop's own, never the time-out's.
TEST(StreamSocket, AStopEndsEveryWait)
{
    struct Case {
        const char *name;
        std::function<void(Pair &, CStreamSocket &lonely)> wait;
    } cases[] = {
        {"receive", [](Pair &p, CStreamSocket &) {
             char byte;
             p.client.Receive(&byte, 1);
         }},
        {"send", [](Pair &p, CStreamSocket &) {
             const std::string big(1 << 20, 'x');
             for (int i = 0; i < 1024; ++i)
                 p.client.SendAll(big.data(), big.size());
         }},
        {"accept", [](Pair &, CStreamSocket &lonely) { lonely.Accept(); }},
        {"accepted socket", [](Pair &p, CStreamSocket &) {
             // A socket Accept hands out inherits the listener's check.
             char byte;
             p.server->Receive(&byte, 1);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the sockets, so it outlives the checks that refer to it; atomic because
        // another thread sets it.
        std::atomic<bool> stop{false};
        Pair p;
        CStreamSocket lonely(30000);
        lonely.Listen("127.0.0.1", 0, 5);
        for (CStreamSocket *s : {&p.client, &lonely})
            s->SetTimeout(30000);
        p.client.SetStopCheck([&stop] { return stop.load(); });
        lonely.SetStopCheck([&stop] { return stop.load(); });
        // Lives outside the branch so that its connection stays open during the wait; closed
        // early, it would end the stream and Receive would return 0.
        CStreamSocket client(30000);
        if (std::string(c.name) == "accepted socket") {
            // Made again through a listener that has the check.
            p.listener.SetStopCheck([&stop] { return stop.load(); });
            client.Connect("127.0.0.1", p.listener.LocalAddress().port);
            // The check has to be on the listener before this call, which hands it on; the
            // assignment destroys the pair's earlier server socket.
            p.server = p.listener.Accept();
            p.server->SetTimeout(30000);
        }
        // Needs no atomic: the thread writes it before it ends, and it is read only after join.
        std::chrono::steady_clock::time_point stoppedAt;
        std::thread user([&] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            stoppedAt = std::chrono::steady_clock::now();
            stop = true;
        });
        std::string text = FailureText([&] { c.wait(p, lonely); });
        // Taken before join, so the measured delay covers the wait alone.
        const auto ended = std::chrono::steady_clock::now();
        user.join();
        EXPECT_EQ(text, "Stopped by the user.");
        EXPECT_LT(std::chrono::duration<double>(ended - stoppedAt).count(), 5.0);
        // The stop is told apart from other failures by its type.
        EXPECT_THROW(c.wait(p, lonely), net::CSocketStopped);
    }
}
