// The ICMP echo of the location test: the checksum, the decoding of both
// reply forms (raw with the IPv4 header, datagram without), and three echo
// requests to the loopback address.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "IcmpPing.h"
#include "SignalStorm.h"

namespace {

// An echo message (type, identifier, sequence, send time), behind a 20-byte
// IPv4 header when withHeader.
std::vector<unsigned char> Reply(unsigned char type, std::uint16_t id, std::uint16_t sequence, std::uint32_t sentAt,
                                 bool withHeader)
{
    unsigned char all[64] = {0x45};
    unsigned char *icmp = all + 20;
    const unsigned char head[8] = {type, 0, 0, 0, static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id),
                                   static_cast<unsigned char>(sequence >> 8), static_cast<unsigned char>(sequence)};
    std::memcpy(icmp, head, 8);
    std::memcpy(icmp + 8, &sentAt, 4);
    return std::vector<unsigned char>(withHeader ? all : icmp, all + 64);
}

}  // namespace

TEST(IcmpPing, ChecksumIsTheRfc1071Sum)
{
    // The example of RFC 1071: the sum 0xDDF2, so the checksum 0x220D in network order.
    const unsigned char words[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    const std::uint16_t sum = CIcmpPing::Checksum(words, sizeof words);
    unsigned char stored[2];
    std::memcpy(stored, &sum, 2);
    EXPECT_EQ(stored[0], 0x22);
    EXPECT_EQ(stored[1], 0x0D);
    // A message holding its checksum sums to zero, an odd length included.
    unsigned char odd[5] = {0x08, 0x00, 0, 0, 0x45};
    const std::uint16_t c = CIcmpPing::Checksum(odd, 5);
    std::memcpy(odd + 2, &c, 2);
    EXPECT_EQ(CIcmpPing::Checksum(odd, 5), 0);
}

TEST(IcmpPing, DecodesBothReplyFormsAndSkipsOwnRequests)
{
    for (bool withHeader : {true, false}) {
        CIcmpPing ping;
        ping.SetHost("127.0.0.1");
        ping.SetIdentifier(0x1234);
        bool own = false;
        // Nothing sent yet: sequence 0 is not beyond what was sent.
        auto r = Reply(0, 0x1234, 0, 1000, withHeader);
        EXPECT_EQ(ping.DecodeReply(r.data(), static_cast<int>(r.size()), withHeader, 1007, own), 0u);
        EXPECT_FALSE(own);
        EXPECT_TRUE(ping.HasStatistics());

        r = Reply(0, 0x9999, 0, 1000, withHeader);
        EXPECT_EQ(ping.DecodeReply(r.data(), static_cast<int>(r.size()), withHeader, 1001, own),
                  unsigned(CIcmpPing::kOtherProcess));
        r = Reply(3, 0x1234, 0, 1000, withHeader);
        EXPECT_EQ(ping.DecodeReply(r.data(), static_cast<int>(r.size()), withHeader, 1001, own),
                  unsigned(CIcmpPing::kNotEcho));
        r = Reply(0, 0x1234, 5, 1000, withHeader);
        EXPECT_EQ(ping.DecodeReply(r.data(), static_cast<int>(r.size()), withHeader, 1001, own),
                  unsigned(CIcmpPing::kWrongSequence));
        r.resize(withHeader ? 25 : 5);
        EXPECT_EQ(ping.DecodeReply(r.data(), static_cast<int>(r.size()), withHeader, 1001, own),
                  unsigned(CIcmpPing::kShort));
    }
    // A raw socket on loopback sees the request itself first.
    CIcmpPing ping;
    ping.SetIdentifier(0x0042);
    bool own = false;
    auto r = Reply(8, 0x0042, 0, 1000, true);
    EXPECT_EQ(ping.DecodeReply(r.data(), static_cast<int>(r.size()), true, 1001, own), 0u);
    EXPECT_TRUE(own);
    EXPECT_FALSE(ping.HasStatistics());
    // So does another program's request: it is skipped, not taken for an answer.
    r = Reply(8, 0x0777, 0, 1000, true);
    own = false;
    EXPECT_EQ(ping.DecodeReply(r.data(), static_cast<int>(r.size()), true, 1001, own), 0u);
    EXPECT_TRUE(own);
    EXPECT_FALSE(ping.HasStatistics());
}

TEST(IcmpPing, LoopbackAnswersThreeRequests)
{
    CIcmpPing ping;
    const std::string opened = ping.OpenSocket();
    EXPECT_EQ(ping.SetHost("no host.invalid"), "Failed.  Unable to resolve. (no host.invalid)");
    EXPECT_TRUE(CIcmpPing::IsOk(ping.SetHost("127.0.0.1")));
    const std::string text = ping.Ping();
    if (!opened.empty()) {
        // Neither socket kind is allowed here: the report says so and the test goes on.
        EXPECT_EQ(text.rfind("Failed to set send ICMP packet. (", 0), 0u) << text;
        GTEST_SKIP() << "no ICMP socket: " << opened;
    }
    // Other programs pinging at the same time (tests in parallel) may show up
    // as the one warning allowed here; our three answers must all arrive.
    const std::string others = "Warn. Someone elses packet received.";
    const std::string stats = "\r\n   Packets sent: 3. Packets Lost: 0. Min: ";
    EXPECT_TRUE(text.rfind("OK. " + stats, 0) == 0 || text.rfind(others + stats, 0) == 0) << text;
    EXPECT_EQ(text.substr(text.size() - 6), " ms.\r\n");
    EXPECT_EQ(ping.PacketsSent(), 3u);
    EXPECT_FALSE(CIcmpPing::IsOk("Warn. Some packets timed out."));
}

// A stop seen after the first answer ends the ping in its pause: no further
// request goes out, and the summary tells what was seen.
TEST(IcmpPing, AStopEndsThePingBetweenItsRequests)
{
    CIcmpPing ping;
    if (!ping.OpenSocket().empty())
        GTEST_SKIP() << "no ICMP socket here";
    ASSERT_TRUE(CIcmpPing::IsOk(ping.SetHost("127.0.0.1")));
    bool answered = false;
    ping.SetStopCheck([&] {
        answered = answered || ping.HasStatistics();
        return answered;
    });
    const std::string text = ping.Ping();
    EXPECT_EQ(ping.PacketsSent(), 1u) << text;
    EXPECT_NE(text.find("Packets sent: 1. Packets Lost: 0."), std::string::npos) << text;
}

// In a host that takes signals all the time, each wait for an answer goes on
// after the signal: all three answers arrive, none is lost or failed.
TEST(IcmpPing, LoopbackAnswersThreeRequestsWhateverSignalsTheHostTakes)
{
    const struct {
        int intervalUs;
        bool restart;
    } storms[] = {{1000, true}, {1000, false}};
    for (const auto &storm : storms) {
        SCOPED_TRACE(std::to_string(storm.intervalUs) + " us" + (storm.restart ? " SA_RESTART" : ""));
        CIcmpPing ping;
        if (!ping.OpenSocket().empty())
            GTEST_SKIP() << "no ICMP socket here";
        ASSERT_TRUE(CIcmpPing::IsOk(ping.SetHost("127.0.0.1")));
        std::string text;
        {
            SignalStorm signalling(std::chrono::microseconds(storm.intervalUs), storm.restart);
            text = ping.Ping();
            EXPECT_GT(signalling.count(), 0u);
        }
        const std::string stats = "\r\n   Packets sent: 3. Packets Lost: 0. Min: ";
        EXPECT_TRUE(text.rfind("OK. " + stats, 0) == 0
                    || text.rfind("Warn. Someone elses packet received." + stats, 0) == 0)
            << text;
    }
}
