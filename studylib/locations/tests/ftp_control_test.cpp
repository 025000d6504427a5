// The FTP control client against a scripted peer: the exact command lines of
// every log-on type, reply framing and its bounds, time-outs, and both data
// connection modes with the address checks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "FakeFtpServer.h"
#include "FtpControlClient.h"
#include "LibraryApp.h"
#include "support/TempFolder.h"

namespace {

using Step = FakeFtpServer::Step;

// Gives each field a value of its own, so that a user, password or host put in the wrong place
// shows up in the recorded lines. The client connects to the firewall address; "srv" and 2121 are
// just text inside the commands, such as "SITE srv:2121".
FtpLogOnParams FirewallParams(int type, int firewallPort)
{
    FtpLogOnParams p;
    p.host = "srv";
    p.port = 2121;
    p.user = "user";
    p.password = "pass";
    p.account = "acct";
    p.firewallHost = "127.0.0.1";
    p.firewallUser = "fwuser";
    p.firewallPassword = "fwpass";
    p.firewallPort = firewallPort;
    p.logOnType = type;
    return p;
}

// The log-on type stays at its default unless a test sets it. The password is a string that no
// scripted reply contains by chance, which the test of the hidden password relies on.
FtpLogOnParams DirectParams(int port)
{
    FtpLogOnParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.user = "user";
    p.password = "s3cret-pw";
    p.account = "acct";
    return p;
}

// One command and its answer: the line the client is expected to send, and what the fake sends
// back for it.
struct Exchange {
    const char *line;
    const char *reply;
};

// Takes just the reply half of each exchange. The fake therefore answers a wrong command like a
// right one, and the mistake comes out later, when the test compares fake.lines() with LinesOf for
// the same exchanges.
std::vector<Step> Answers(const std::vector<Exchange> &exchanges)
{
    std::vector<Step> steps;
    for (const Exchange &e : exchanges)
        steps.push_back(FakeFtpServer::Answer(e.reply));
    return steps;
}

// The other half of the exchanges, in script order, for comparison with what the fake recorded.
std::vector<std::string> LinesOf(const std::vector<Exchange> &exchanges)
{
    std::vector<std::string> lines;
    for (const Exchange &e : exchanges)
        lines.push_back(e.line);
    return lines;
}

// Runs a log-on against the fake with the given script; the fake is joined.
bool LogOnAgainst(FakeFtpServer &fake, const std::vector<Step> &script, FtpLogOnParams params,
                  CFtpControlClient &client, bool direct)
{
    fake.Run(script);
    // The fake stands in for whichever host the client connects to first. With a firewall,
    // params.port keeps its 2121, since that number has to appear in the commands; a direct log-on
    // needs the fake's real port there. Whatever port the caller passed for the fake is
    // overwritten.
    if (direct)
        params.port = fake.port();
    else
        params.firewallPort = fake.port();
    bool ok = client.LogOn(params);
    // Closing comes before Join so that a step still waiting for a line sees the connection end.
    // Otherwise a log-on that stopped early would leave Join waiting for that step.
    client.CloseControlConnection();
    fake.Join();
    return ok;
}

}  // namespace

TEST(FtpControlClient, FirewallTypesSendTheirExactLines)
{
    // The log-on type is the index, so the rows must stay in order; row 0 is an empty filler
    // because type 0 uses no firewall. Type 3 also covers the account step, where 332 to PASS
    // leads to ACCT. Type 8 packs both log-ons into two lines: "USER user@fwuser@srv:2121" and
    // "PASS pass@fwpass".
    const std::vector<std::vector<Exchange>> table = {
        {},
        {{"USER fwuser", "331 fw password"}, {"PASS fwpass", "230 fw ok"}, {"SITE srv:2121", "331 connected"},
         {"USER user", "331 password"}, {"PASS pass", "230 in"}},
        {{"USER fwuser", "331 fw password"}, {"PASS fwpass", "230 fw ok"}, {"USER user@srv:2121", "331 password"},
         {"PASS pass", "230 in"}},
        {{"OPEN srv:2121", "220 opened"}, {"USER user", "331 password"}, {"PASS pass", "332 account"},
         {"ACCT acct", "230 in"}},
        {{"USER fwuser", "331 fw password"}, {"PASS fwpass", "230 fw ok"}, {"USER user", "331 password"},
         {"PASS pass", "230 in"}},
        {{"USER user@srv:2121", "331 password"}, {"PASS pass", "230 in"}},
        {{"USER fwuser@srv:2121", "331 fw password"}, {"PASS fwpass", "230 fw ok"}, {"USER user", "331 password"},
         {"PASS pass", "230 in"}},
        {{"USER user@srv:2121 fwuser", "331 password"}, {"PASS pass", "230 in"}},
        {{"USER user@fwuser@srv:2121", "331 password"}, {"PASS pass@fwpass", "230 in"}},
    };
    for (int type = 1; type <= 8; ++type) {
        FakeFtpServer fake;
        CFtpControlClient client;
        client.SetTimeoutMs(3000);
        EXPECT_TRUE(LogOnAgainst(fake, Answers(table[static_cast<size_t>(type)]), FirewallParams(type, 0), client,
                                 false))
            << "type " << type << ": " << client.GetReplyText();
        // Compares the full list, so a missing, extra or reordered command fails even when the
        // log-on itself succeeded.
        EXPECT_EQ(fake.lines(), LinesOf(table[static_cast<size_t>(type)])) << "type " << type;
    }
}

TEST(FtpControlClient, LogOnOutcomes)
{
    // The script gives both the replies and the lines expected for them; ok and reply are the
    // outcome of LogOn and the text left afterwards.
    struct Case {
        const char *name;
        int type;
        std::vector<Exchange> script;
        bool ok;
        const char *reply;
    } cases[] = {
        {"230 to USER needs no PASS", 0, {{"USER user", "230 welcome"}}, true, "230 welcome"},
        {"530 to PASS keeps the server's line", 0,
         {{"USER user", "331 password please"}, {"PASS s3cret-pw", "530 Login incorrect."}}, false,
         "530 Login incorrect."},
        {"3xx to ACCT fails the log-on", 0,
         {{"USER user", "331 password"}, {"PASS s3cret-pw", "332 account"}, {"ACCT acct", "331 more"}}, false,
         "Logon failed"},
        {"an echoed password is hidden", 0,
         {{"USER user", "331 password"}, {"PASS s3cret-pw", "530 bad password s3cret-pw"}}, false,
         "530 bad password ****"},
        {"4xx is neither 2 nor 3", 0, {{"USER user", "421 busy"}}, false, "421 busy"},
    };
    for (const Case &c : cases) {
        FakeFtpServer fake;
        CFtpControlClient client;
        client.SetTimeoutMs(3000);
        // The 0 is a filler: LogOnAgainst puts in the fake's port.
        FtpLogOnParams p = DirectParams(0);
        p.logOnType = c.type;
        EXPECT_EQ(LogOnAgainst(fake, Answers(c.script), p, client, true), c.ok) << c.name;
        // The connection is closed by now, so this also checks that closing leaves the last reply
        // text in place for the caller.
        EXPECT_EQ(client.GetReplyText(), c.reply) << c.name;
        // Shows where the client stopped as well: no PASS after "230 welcome", no ACCT after the
        // 530.
        EXPECT_EQ(fake.lines(), LinesOf(c.script)) << c.name;
    }

    // A 2xx reply to SITE (type 1) or to the first line of type 7 fails.
    struct FirewallCase {
        int type;
        std::vector<Exchange> script;
    } firewallCases[] = {
        {1, {{"USER fwuser", "230 fw ok"}, {"SITE srv:2121", "200 done"}}},
        {7, {{"USER user@srv:2121 fwuser", "230 in"}}},
    };
    // In the type 1 script the 230 to USER makes PASS unnecessary, so SITE follows at once. SITE
    // has to be answered with a 3xx, as the user's own log-on is still to come; a 200 ends the
    // attempt there. Type 7 fails on its 230 for the same reason, although a direct log-on takes
    // 230 to USER as success.
    for (const FirewallCase &c : firewallCases) {
        FakeFtpServer fake;
        CFtpControlClient client;
        client.SetTimeoutMs(3000);
        EXPECT_FALSE(LogOnAgainst(fake, Answers(c.script), FirewallParams(c.type, 0), client, false));
        // The server's line reports a success here, so the client puts its own text in place of
        // it.
        EXPECT_EQ(client.GetReplyText(), "Logon failed");
        EXPECT_EQ(fake.lines(), LinesOf(c.script));
    }
}

TEST(FtpControlClient, TypesOutsideTheTableConnectNowhere)
{
    // The 300 ms bound the wait in Accept below, which is expected to run out once for each type.
    net::CStreamSocket listener(300);
    listener.Listen("127.0.0.1", 0, 5);
    // The types run from 0 to 8, so these are the nearest values on either side.
    for (int type : {9, -1}) {
        CFtpControlClient client;
        FtpLogOnParams p = DirectParams(listener.LocalAddress().port);
        p.logOnType = type;
        EXPECT_FALSE(client.LogOn(p));
        // A connection made by LogOn would already be queued on the listener and Accept would
        // return it. The exception is therefore the proof that the client refused the type before
        // it connected.
        EXPECT_THROW(listener.Accept(), net::CSocketError) << type;
    }
}

TEST(FtpControlClient, MultiLineRepliesEndAtTheirOwnCode)
{
    FakeFtpServer fake("220-Welcome\r\n220-to the fake\r\n220 ready");
    fake.Run({[](FakeFtpServer &f) {
                  f.Read();
                  // A reply opened by "230-" ends at a line that starts with "230 ". The 221 line
                  // has a space after its code but the wrong code, and the indented line has the
                  // right code but not at its start. Stopping at either would leave the rest to be
                  // read as the answer to the next command.
                  f.Send("230-first\r\n221 not the end\r\n 230 indented is not the end either\r\n230 done");
              },
              FakeFtpServer::Answer("22")});
    CFtpControlClient client;
    client.SetTimeoutMs(3000);
    ASSERT_TRUE(client.OpenControlConnection("127.0.0.1", fake.port()));
    // An empty command is used to take in the greeting. Of its three lines the reply text keeps
    // the last.
    EXPECT_TRUE(client.SendCommand(""));
    EXPECT_EQ(client.GetReplyText(), "220 ready");
    EXPECT_TRUE(client.SendCommand("USER x"));
    EXPECT_EQ(client.GetReplyText(), "230 done");
    // A line shorter than four characters is a whole reply.
    EXPECT_TRUE(client.SendCommand("NOOP"));
    EXPECT_EQ(client.GetReplyText(), "22");
    // No close is needed before this Join, since both scripted steps have had their command by
    // now.
    fake.Join();
}

TEST(FtpControlClient, RepliesAreBounded)
{
    // The reply is well formed and does end, but too late. With the bound of 1000 named in the
    // expected message it has 1 + 1005 + 1 = 1007 lines, so the client has to give up before it
    // reaches "220 end".
    std::string many = "220-start";
    for (int i = 0; i < CFtpControlClient::kMaxReplyLines + 5; ++i)
        many += "\r\n220-more";
    many += "\r\n220 end";
    {
        FakeFtpServer fake(many);
        fake.Run({});
        CFtpControlClient client;
        client.SetTimeoutMs(3000);
        ASSERT_TRUE(client.OpenControlConnection("127.0.0.1", fake.port()));
        EXPECT_FALSE(client.SendCommand(""));
        EXPECT_EQ(client.GetReplyText(), "A reply has more than 1000 lines");
        client.CloseControlConnection();
        fake.Join();
    }
    {
        // 4 + 20000 characters make a line of 20004, well over the bound of 8192. The limit on
        // lines cannot catch this one, as the reply is a single line.
        FakeFtpServer fake("220 " + std::string(20000, 'x'));
        fake.Run({});
        CFtpControlClient client;
        client.SetTimeoutMs(3000);
        ASSERT_TRUE(client.OpenControlConnection("127.0.0.1", fake.port()));
        EXPECT_FALSE(client.SendCommand(""));
        EXPECT_EQ(client.GetReplyText(), "A reply line is longer than 8192 characters");
        client.CloseControlConnection();
        fake.Join();
    }
}

TEST(FtpControlClient, SilentServerFailsWithinTheTimeOut)
{
    FakeFtpServer fake("");
    fake.Run({[](FakeFtpServer &f) {
        // Says nothing until the client gives up.
        std::string line;
        // The client gives up before it sends a command, so this read ends when the connection
        // does. The exception that brings is the expected end of the step and must not leave it.
        try {
            f.Read();
        } catch (...) {
        }
    }});
    CFtpControlClient client;
    client.SetTimeoutMs(500);
    auto start = std::chrono::steady_clock::now();
    // The connection itself succeeds; it is the wait for the greeting that runs out.
    EXPECT_FALSE(client.LogOn(DirectParams(fake.port())));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(client.GetReplyText(), "No data arrived within 500 ms");
    EXPECT_LT(took, 5.5);  // the time-out with what a busy machine adds
    // Ends the fake's pending read, without which Join would have to wait for it.
    client.CloseControlConnection();
    fake.Join();

    CFtpControlClient refused;
    refused.SetTimeoutMs(500);
    net::CStreamSocket probe;
    // Port 0 lets the system pick a free port. Once the probe is closed nobody listens there, so a
    // connection to it is refused at once. The number has to be read before Close, while the
    // socket still has its address.
    probe.Listen("127.0.0.1", 0, 1);
    int port = probe.LocalAddress().port;
    probe.Close();
    EXPECT_FALSE(refused.LogOn(DirectParams(port)));
    // Checks just the start of the text, because what follows it depends on the system's error.
    EXPECT_EQ(refused.GetReplyText().rfind("Unable to connect to server", 0), 0u) << refused.GetReplyText();
}

namespace {

// Steps of a retrieval up to the data: TYPE I, then the mode's command.
Step PassiveReplyNaming(const std::string &address, std::shared_ptr<net::CStreamSocket> dataListener)
{
    // The step holds its own share of the listener, so the socket lives as long as the script
    // needs it, whatever the test's locals do.
    return [address, dataListener](FakeFtpServer &f) {
        f.Read();
        int port = dataListener->LocalAddress().port;
        // The address comes with commas, and the port follows as its high and low byte: 50000 is
        // sent as 195,80, since 195 * 256 + 80 = 50000.
        f.Send("227 Entering Passive Mode (" + address + "," + std::to_string(port / 256) + ","
               + std::to_string(port % 256) + ")");
    };
}

// RETR: accept the data connection, "150", the data, then the completion reply.
Step SendOverPassive(std::shared_ptr<net::CStreamSocket> dataListener, std::string data)
{
    return [dataListener, data](FakeFtpServer &f) {
        f.Read();
        // Accepting before the 150 is sent relies on the client connecting without waiting for
        // that reply. If it did wait, both sides would stand still until a time-out.
        auto conn = dataListener->Accept();
        f.Send("150 Opening BINARY mode data connection");
        conn->SendAll(data.data(), data.size());
        // The end of the data connection is what marks the end of the file, so it has to close
        // before the step is done.
        conn.reset();
        f.Send("226 Transfer complete");
    };
}

// The term i * 7 alone would repeat every 256 bytes; i / 251 shifts it by one every 251 bytes.
// Byte 0 is 0 and byte 256 is (1792 + 1) & 0xFF = 1, so a block that is lost, doubled or out of
// place changes the comparison.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

}  // namespace

TEST(FtpControlClient, PassiveDataGoesToTheControlPeerWhateverTheReplyNames)
{
    auto dataListener = std::make_shared<net::CStreamSocket>(5000);
    dataListener->Listen("127.0.0.1", 0, 5);
    std::string data = Pattern(100000);
    FakeFtpServer fake;
    fake.Run({FakeFtpServer::Answer("230 in"), FakeFtpServer::Answer("200 Type set to I"),
              PassiveReplyNaming("10,0,0,5", dataListener), SendOverPassive(dataListener, data)});
    CFtpControlClient client;
    client.SetTimeoutMs(3000);
    FtpLogOnParams p = DirectParams(fake.port());
    ASSERT_TRUE(client.LogOn(p));
    CBuffer buffer;
    // Content from before the call has to survive: a retrieval appends and does not replace.
    buffer.Append("head", 4);
    ASSERT_TRUE(client.RetrieveFile("dir/file.bin", true, buffer)) << client.GetReplyText();
    EXPECT_EQ(buffer.Data(), "head" + data);
    EXPECT_EQ(client.GetReplyText(), "226 Transfer complete");
    client.CloseControlConnection();
    fake.Join();
    // The 230 to USER ended the log-on, so PASS and ACCT are absent. The inner parentheses keep
    // the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(fake.lines(), (std::vector<std::string>{"USER user", "TYPE I", "PASV", "RETR dir/file.bin"}));
}

TEST(FtpControlClient, ActiveModeOffersTheControlAddressAndTurnsAwayStrangers)
{
    std::string data = Pattern(70000);
    // Filled by one step of the script, used by the next, and read by the test after Join, when
    // the fake no longer touches it. It and data are captured by reference, so they have to
    // outlive the script.
    std::string portLine;
    FakeFtpServer fake;
    fake.Run({FakeFtpServer::Answer("230 in"), FakeFtpServer::Answer("200 Type set to I"),
              [&](FakeFtpServer &f) {
                  portLine = f.Read();
                  f.Send("200 PORT ok");
              },
              [&](FakeFtpServer &f) {
                  f.Read();
                  int n[6] = {};
                  // The last two numbers are the port's high and low byte, so "PORT
                  // 127,0,0,1,195,80" leads to port 50000. The first four are checked at the end
                  // of the test and not used for connecting.
                  std::sscanf(portLine.c_str(), "PORT %d,%d,%d,%d,%d,%d", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
                  sockaddr_in target{};
                  target.sin_family = AF_INET;
                  target.sin_port = htons(static_cast<uint16_t>(n[4] * 256 + n[5]));
                  ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
                  // A stranger from another address comes first and is turned away.
                  int stranger = ::socket(AF_INET, SOCK_STREAM, 0);
                  sockaddr_in from{};
                  from.sin_family = AF_INET;
                  ::inet_pton(AF_INET, "127.0.0.9", &from.sin_addr);
                  ::bind(stranger, reinterpret_cast<sockaddr *>(&from), sizeof from);
                  ::connect(stranger, reinterpret_cast<sockaddr *>(&target), sizeof target);
                  ::send(stranger, "forged", 6, MSG_NOSIGNAL);
                  // Sent after the stranger has connected and written, so that the client's first
                  // accepted connection is the wrong one.
                  f.Send("150 Opening data connection");
                  // Gives the client time to meet the stranger alone. It has to go on listening
                  // after the refusal, or the real connection below finds nobody.
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
                  net::CStreamSocket real(3000);
                  real.Connect("127.0.0.1", n[4] * 256 + n[5]);
                  real.SendAll(data.data(), data.size());
                  real.Close();
                  ::close(stranger);
                  f.Send("226 Transfer complete");
              }});
    CFtpControlClient client;
    client.SetTimeoutMs(3000);
    ASSERT_TRUE(client.LogOn(DirectParams(fake.port())));
    CBuffer buffer;
    ASSERT_TRUE(client.RetrieveFile("a.bin", false, buffer)) << client.GetReplyText();
    // An exact match: the stranger's "forged" must neither replace the data nor stand in front of
    // it.
    EXPECT_EQ(buffer.Data(), data);
    client.CloseControlConnection();
    fake.Join();
    // The port varies from run to run, so the check stops after the address.
    EXPECT_EQ(portLine.rfind("PORT 127,0,0,1,", 0), 0u) << portLine;
}

TEST(FtpControlClient, FailedRetrievalsAppendNothing)
{
    // Either retrReply is set and answers RETR with no data connection served, or it is null and
    // data and reset say how the transfer goes. The last field is the text expected from the
    // client.
    struct Case {
        const char *name;
        std::string data;
        bool reset;          // the data connection breaks off
        const char *retrReply;  // instead of a transfer
        // The value 4096 also marks the case that is expected to report a file that is too large.
        int cap;
        const char *reply;
    } cases[] = {
        {"550 keeps the server's line", "", false, "550 No such file", CFtpControlClient::kDefaultRetrieveCap,
         "550 No such file"},
        {"a reset fails despite the 226", Pattern(300000), true, nullptr, CFtpControlClient::kDefaultRetrieveCap,
         "File error"},
        {"more than the cap", Pattern(5000), false, nullptr, 4096, "The file is larger than 4096 bytes"},
    };
    for (const Case &c : cases) {
        auto dataListener = std::make_shared<net::CStreamSocket>(5000);
        dataListener->Listen("127.0.0.1", 0, 5);
        std::vector<Step> script = {FakeFtpServer::Answer("230 in"), FakeFtpServer::Answer("200 Type set to I"),
                                    PassiveReplyNaming("127,0,0,1", dataListener)};
        if (c.retrReply) {
            script.push_back(FakeFtpServer::Answer(c.retrReply));
        } else {
            // Copies for the lambda, which runs while the fake plays the script and so should not
            // depend on the loop's reference.
            std::string data = c.data;
            bool reset = c.reset;
            script.push_back([dataListener, data, reset](FakeFtpServer &f) {
                f.Read();
                auto conn = dataListener->Accept();
                f.Send("150 Opening data connection");
                if (reset) {
                    // Sends 1000 of the 300000 bytes before breaking off, so the client has a
                    // partial file in hand that must not reach the buffer.
                    conn->SendAll(data.data(), 1000);
                    // Lets the client read those bytes first; a reset can discard data that has
                    // not been read yet.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    conn->Abort();
                } else {
                    // 5000 bytes against a cap of 4096: the transfer itself is in order, and the
                    // size alone makes it fail.
                    conn->SendAll(data.data(), data.size());
                    conn->Close();
                }
                // Sent after the reset too. A 226 must not turn a broken data connection into a
                // success, and the client still has to read it so that it does not stay behind for
                // the next command.
                f.Send("226 Transfer complete");
            });
        }
        // The next command meets its own reply: the RETR's was read.
        script.push_back(FakeFtpServer::Answer("200 NOOP ok"));
        FakeFtpServer fake;
        fake.Run(script);
        CFtpControlClient client;
        client.SetTimeoutMs(3000);
        ASSERT_TRUE(client.LogOn(DirectParams(fake.port()))) << c.name;
        CBuffer buffer;
        buffer.Append("keep", 4);
        EXPECT_FALSE(client.RetrieveFile("x", true, buffer, c.cap)) << c.name;
        EXPECT_EQ(client.GetReplyText(), c.reply) << c.name;
        EXPECT_EQ(client.RetrievalTooLarge(), c.cap == 4096) << c.name;
        // The text from before the call is untouched and no part of the failed file follows it.
        EXPECT_EQ(buffer.Data(), "keep") << c.name;
        EXPECT_TRUE(client.IsConnected()) << c.name;
        // If the reply to RETR were still unread, NOOP would receive that one instead of "200 NOOP
        // ok".
        EXPECT_TRUE(client.SendCommand("NOOP")) << c.name << ": " << client.GetReplyText();
        EXPECT_EQ(client.GetReplyText(), "200 NOOP ok") << c.name;
        client.CloseControlConnection();
        fake.Join();
    }
}

// A server that never completes a broken-off retrieval leaves the control
// connection out of step: the client closes it within its time-out rather
// than take a late reply for the next command's.
TEST(FtpControlClient, ARetrievalWithoutItsReplyClosesTheConnection)
{
    auto dataListener = std::make_shared<net::CStreamSocket>(5000);
    dataListener->Listen("127.0.0.1", 0, 5);
    // Far more than the cap of 4096 used below, so the client gives up in the middle of the
    // transfer.
    const std::string data = Pattern(40000);
    FakeFtpServer fake;
    fake.Run({FakeFtpServer::Answer("230 in"), FakeFtpServer::Answer("200 Type set to I"),
              PassiveReplyNaming("127,0,0,1", dataListener),
              [dataListener, data](FakeFtpServer &f) {
                  f.Read();
                  auto conn = dataListener->Accept();
                  f.Send("150 Opening data connection");
                  // The client may close the data connection while this is still sending. That is
                  // expected, and the step has to go on to the wait below, because the missing
                  // completion reply is what the test is about.
                  try {
                      conn->SendAll(data.data(), data.size());
                  } catch (const std::exception &) {
                  }
                  // No completion reply; the client must give up and close.
                  try {
                      // conn is still in scope during this wait, so the server's side of the data
                      // connection stays open until the client has closed the control connection.
                      f.Read();
                  } catch (const std::exception &) {
                  }
              }});
    CFtpControlClient client;
    client.SetTimeoutMs(1000);
    ASSERT_TRUE(client.LogOn(DirectParams(fake.port())));
    CBuffer buffer;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.RetrieveFile("x", true, buffer, 4096));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(client.RetrievalTooLarge());
    // The reason is still the size, not the completion reply that never came. In the test above
    // the same failure leaves the client connected, because there the 226 arrives.
    EXPECT_EQ(client.GetReplyText(), "The file is larger than 4096 bytes");
    EXPECT_FALSE(client.IsConnected());
    // Wide room over the time-out of 1000 ms for a busy machine, yet short enough to catch a
    // client that waits on.
    EXPECT_LT(took, 10.0);
    EXPECT_EQ(buffer.Remaining(), 0);
    fake.Join();
}

// A 421 ends the control connection, whatever command it answers (a
// server's idle time-out answers the next command so): the client closes it
// too and keeps the server's line, so that its owner logs on afresh.  Any
// other refusal leaves the connection as it was.
TEST(FtpControlClient, A421ClosesTheConnectionAndKeepsTheServersLine)
{
    struct Case {
        const char *reply;
        bool connected;
    } cases[] = {{"421 Timeout.", false}, {"450 Busy, try later", true}};
    for (const Case &c : cases) {
        FakeFtpServer fake;
        // The reply under test answers TYPE I, the first command of a retrieval, so the script
        // needs no data connection.
        fake.Run({FakeFtpServer::Answer("230 in"), FakeFtpServer::Answer(c.reply)});
        CFtpControlClient client;
        client.SetTimeoutMs(3000);
        ASSERT_TRUE(client.LogOn(DirectParams(fake.port()))) << c.reply;
        CBuffer buffer;
        EXPECT_FALSE(client.RetrieveFile("x", true, buffer)) << c.reply;
        EXPECT_EQ(client.GetReplyText(), c.reply);
        EXPECT_EQ(client.IsConnected(), c.connected) << c.reply;
        EXPECT_EQ(buffer.Remaining(), 0) << c.reply;
        client.CloseControlConnection();
        fake.Join();
    }
}

TEST(FtpControlClient, TimeOutComesFromTheNetworkSetting)
{
    // The settings go to a folder of the test's own. The variable is removed again at the end, so
    // later tests in the same process do not see the value written here.
    TempFolder settings("ftp_control_settings");
    ::setenv("QTX_SETTINGS_DIR", settings.path().c_str(), 1);
    // The setting counts in seconds, unlike SetTimeoutMs, as the expected message below shows. It
    // is written before the client exists.
    ASSERT_TRUE(LibraryApp().WriteProfileInt("Network", "Network Timeout", 1));
    FakeFtpServer fake("");
    fake.Run({[](FakeFtpServer &f) {
        try {
            f.Read();
        } catch (...) {
        }
    }});
    CFtpControlClient client;  // no time-out of its own: the setting's 1 s
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.LogOn(DirectParams(fake.port())));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(client.GetReplyText(), "No data arrived within 1 s");
    EXPECT_LT(took, 6.0);  // not the default 30 s
    client.CloseControlConnection();
    fake.Join();
    ::unsetenv("QTX_SETTINGS_DIR");
}

TEST(FtpControlClient, MalformedPassiveRepliesFail)
{
    // In order: no parentheses, five numbers, letters, a value above 255, seven numbers,
    // parentheses the wrong way round, and a number too big for an int. The well-formed
    // counterpart (127,0,0,1,4,1) would mean port 4 * 256 + 1 = 1025.
    for (const char *reply : {"227 Entering Passive Mode 127,0,0,1,4,1", "227 (127,0,0,1,4)", "227 (a,b,c,d,e,f)",
                              "227 (127,0,0,1,999,1)", "227 (127,0,0,1,4,1,7)", "227 )127,0,0,1,4,1(",
                              "227 (127,0,0,1,99999999999999999999,1)"}) {
        FakeFtpServer fake;
        fake.Run({FakeFtpServer::Answer("230 in"), FakeFtpServer::Answer("200 Type set to I"),
                  FakeFtpServer::Answer(reply)});
        CFtpControlClient client;
        client.SetTimeoutMs(3000);
        ASSERT_TRUE(client.LogOn(DirectParams(fake.port())));
        CBuffer buffer;
        EXPECT_FALSE(client.RetrieveFile("x", true, buffer)) << reply;
        // The code 227 means success, so the failure comes from parsing; the text stays the
        // server's line, which shows what could not be read.
        EXPECT_EQ(client.GetReplyText(), reply);
        client.CloseControlConnection();
        fake.Join();
        EXPECT_EQ(fake.lines().back(), "PASV") << reply;  // no RETR followed
    }
}

// A stop ends the client's waits within about a second whatever the
// time-out: a server that takes the connection and never greets, a passive
// transfer whose data never comes, an active one whose server never
// connects.  The failure is the stop's, and the connection is closed.
TEST(FtpControlClient, AStopEndsEveryWait)
{
    // The name also selects the case: "log-on" never reaches a retrieval, so its passive flag has
    // no effect.
    struct Case {
        const char *name;
        bool passive;
    } cases[] = {{"log-on", false}, {"passive data", true}, {"active accept", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool logOnOnly = std::string(c.name) == "log-on";
        // This and the other limits of 30 s are far longer than the test should take, so that a
        // wait that ends early ended because of the stop.
        auto dataListener = std::make_shared<net::CStreamSocket>(30000);
        dataListener->Listen("127.0.0.1", 0, 5);
        // Set by the script once the client is about to wait, and read by the thread that asks for
        // the stop.
        std::atomic<bool> waiting{false};
        // Waits until the client closes the control connection.
        const Step untilClosed = [](FakeFtpServer &f) {
            try {
                f.Read();
            } catch (const std::exception &) {
            }
        };
        std::vector<Step> script;
        if (logOnOnly) {
            // Sets the flag without reading a line, because the client sends nothing before it has
            // a greeting.
            script = {[&waiting](FakeFtpServer &) { waiting = true; }, untilClosed};
        } else {
            script = {FakeFtpServer::Answer("230 in"), FakeFtpServer::Answer("200 Type set to I")};
            if (c.passive)
                script.push_back(PassiveReplyNaming("127,0,0,1", dataListener));
            else
                script.push_back(FakeFtpServer::Answer("200 PORT ok"));
            // Copies the mode and the listener but refers to waiting, which is declared in the
            // same round of the loop and outlives the Join at its end.
            script.push_back([dataListener, &waiting, passive = c.passive](FakeFtpServer &f) {
                f.Read();
                // Passive: the data connection is taken and nothing is sent.
                std::unique_ptr<net::CStreamSocket> conn = passive ? dataListener->Accept() : nullptr;
                f.Send("150 Opening data connection");
                waiting = true;
                try {
                    // In passive mode conn stays open through this wait; closing it would look
                    // like the end of an empty file. In active mode nobody connects, so the client
                    // stays in its accept although it has been sent the 150.
                    f.Read();
                } catch (const std::exception &) {
                }
            });
        }
        FakeFtpServer fake(logOnOnly ? "" : "220 fake ready", 30000);
        fake.Run(script);
        // Declared before the client, so it is destroyed after it and the stop check never refers
        // to a dead variable.
        std::atomic<bool> stop{false};
        CFtpControlClient client;
        client.SetTimeoutMs(30000);
        client.SetStopCheck([&stop] { return stop.load(); });
        std::chrono::steady_clock::time_point stoppedAt;
        std::thread user([&] {
            // Waits at most 2000 * 10 ms = 20 s for the flag and then stops the client anyway, so
            // a script that goes wrong ends in a failed check and not in a hang.
            for (int i = 0; i < 2000 && !waiting; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The flag goes up just before or just as the client starts its wait; the extra second
            // makes sure the stop meets it inside.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            // Taken before the flag is set, so the measured time covers the whole reaction.
            stoppedAt = std::chrono::steady_clock::now();
            stop = true;
        });
        bool ok = client.LogOn(DirectParams(fake.port()));
        CBuffer buffer;
        if (ok && !logOnOnly)
            ok = client.RetrieveFile("x", c.passive, buffer);
        const auto ended = std::chrono::steady_clock::now();
        // stoppedAt is not atomic, so the thread has to be joined before the check below reads it.
        user.join();
        // The test closes nothing itself: the script's last read ends because the stopped client
        // has closed its connection.
        fake.Join();
        EXPECT_FALSE(ok);
        EXPECT_TRUE(client.WasStopped());
        EXPECT_EQ(client.GetReplyText(), "Stopped by the user.");
        EXPECT_FALSE(client.IsConnected());
        EXPECT_EQ(buffer.Remaining(), 0);
        // Well under the 30 s time-out, so a client that ignored the stop and simply timed out
        // would fail here.
        EXPECT_LT(std::chrono::duration<double>(ended - stoppedAt).count(), 5.0);
    }
}
