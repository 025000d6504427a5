// ICMP echo of the location test: three echo requests to a host and a short
// summary of the replies.  An unprivileged datagram socket is used where the
// system allows it, else a raw socket; without either the text says so.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <netinet/in.h>

class CIcmpPing {
public:
    CIcmpPing() = default;
    ~CIcmpPing();
    CIcmpPing(const CIcmpPing &) = delete;
    CIcmpPing &operator=(const CIcmpPing &) = delete;

    // Each returns an empty text when it has nothing to report.
    std::string OpenSocket();
    std::string SetHost(const std::string &host);
    std::string Ping();
    // Ping looks at stop between its waits, at least every 100 ms, and ends
    // early (with the summary of what it saw) once it answers true.
    void SetStopCheck(std::function<bool()> stop) { m_stop = std::move(stop); }
    static bool IsOk(const std::string &text);

    // The flags one reply may raise.
    enum Flag : unsigned { kShort = 1, kNotEcho = 2, kOtherProcess = 4, kWrongSequence = 8, kTimedOut = 16 };
    // Decodes a reply as it came from the socket (with the IPv4 header when
    // withIpHeader); own: it is an echo request (ours or another
    // program's, seen by a raw socket on loopback), and is skipped.
    unsigned DecodeReply(const unsigned char *bytes, int length, bool withIpHeader, std::uint32_t now, bool &own);
    // The RFC 1071 checksum of the bytes.
    static std::uint16_t Checksum(const unsigned char *bytes, int length);

    std::uint32_t PacketsSent() const { return m_nSent; }
    std::uint32_t PacketsLost() const { return m_nLost; }
    bool HasStatistics() const { return m_bStats; }
    bool IsDatagram() const { return m_bDatagram; }
    void SetIdentifier(std::uint16_t id) { m_nId = id; }

private:
    bool Stopped() const { return m_stop && m_stop(); }
    // Sleeps up to ms, in slices that look at the stop; false when stopped.
    bool Pause(int ms) const;

    std::function<bool()> m_stop;
    int m_socket = -1;
    bool m_bDatagram = false;
    std::uint16_t m_nId = 0;
    sockaddr_in m_target{};
    sockaddr_in m_source{};
    std::uint32_t m_nBytes = 0;
    std::uint32_t m_nLost = 0;
    std::uint32_t m_nSent = 0;
    std::uint32_t m_nMin = 0;
    std::uint32_t m_nMax = 0;
    std::uint32_t m_nTotal = 0;
    bool m_bStats = false;
};
