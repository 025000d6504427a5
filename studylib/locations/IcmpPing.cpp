/*
 * Sends ICMP echo requests over IPv4 and keeps counts of packets and round-trip times. OpenSocket
 * and SetHost have to succeed before Ping, which uses the socket, identifier and target they leave
 * in the members. SetHost starts the counts afresh, and they run on over later Ping calls. Ping
 * waits in short slices to notice a stop and hands what arrives to DecodeReply, whose flags become
 * the words of the result.
 */
#include "IcmpPing.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kRequestLength = 44;  // 12-byte header and 32 data bytes
constexpr int kBufferLength = 1024;
constexpr int kWaitMs = 3000;
// The longest a wait goes without looking at the stop.
constexpr int kStopSliceMs = 100;

// Monotonic, so setting the clock does not disturb the times. The 32-bit value wraps after about
// 49.7 days; unsigned differences stay right across that.
std::uint32_t NowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// Network order, high byte first: the bytes 0x12 0x34 give 0x1234.
std::uint16_t Get16(const unsigned char *p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

bool TimedOut(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT; }

}  // namespace

CIcmpPing::~CIcmpPing()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

// Returns at once, identifier unchanged, when a socket is already open. An empty text means
// success.
std::string CIcmpPing::OpenSocket()
{
    if (m_socket >= 0)
        return std::string();
    m_nId = static_cast<std::uint16_t>(::getpid() & 0xFFFF);
    // A datagram ICMP socket can do without the privilege a raw one needs, where the system allows
    // it, so it is tried first. m_bDatagram later tells Ping whether a reply starts with an IP
    // header.
    m_socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    m_bDatagram = m_socket >= 0;
    if (m_socket < 0)
        m_socket = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (m_socket < 0)
        return "Failed to create raw socket. (" + std::to_string(errno) + ")";
    if (m_bDatagram) {
        // The kernel puts the socket's own number in the identifier field;
        // binding gives the socket its number now.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        socklen_t size = sizeof local;
        if (::bind(m_socket, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0
            && ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&local), &size) == 0)
            m_nId = ntohs(local.sin_port);
    }
    // A send blocked for a second then fails with EAGAIN, which Ping answers by going on to its
    // next attempt.
    timeval tv{1, 0};
    if (::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return "Failed to set recv timeout. (" + std::to_string(errno) + ")";
    if (::setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        return "Failed to set send timeout. (" + std::to_string(errno) + ")";
    return std::string();
}

std::string CIcmpPing::SetHost(const std::string &host)
{
    m_target = sockaddr_in{};
    m_nBytes = m_nLost = m_nSent = m_nMin = m_nMax = m_nTotal = 0;
    m_bStats = false;
    addrinfo hints{};
    // IPv4 only, so that the address found fits the sockaddr_in it is copied into. The first
    // result is used.
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    if (!host.empty() && ::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
        std::memcpy(&m_target, found->ai_addr, sizeof m_target);
        ::freeaddrinfo(found);
    } else {
        if (found)
            ::freeaddrinfo(found);
        // Without a lookup result the text is tried as a dotted address. An empty host ends here
        // too and fails, as inet_pton does not accept it.
        in_addr address{};
        if (::inet_pton(AF_INET, host.c_str(), &address) != 1)
            return "Failed.  Unable to resolve. (" + host + ")";
        m_target.sin_family = AF_INET;
        m_target.sin_addr = address;
    }
    m_target.sin_port = 0;
    return std::string();
}

// Takes the empty text of OpenSocket and SetHost and the "OK. " of Ping as success; a text
// starting with "Warn. " is not.
bool CIcmpPing::IsOk(const std::string &text) { return text.empty() || text.compare(0, 2, "OK") == 0; }

// The ones' complement sum used by ICMP. The checksum field has to be zero while it is taken.
std::uint16_t CIcmpPing::Checksum(const unsigned char *bytes, int length)
{
    std::uint32_t sum = 0;
    int i = 0;
    for (; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] | (bytes[i + 1] << 8));  // words as they lie in memory
    // An odd last byte counts as a word whose other byte is zero.
    if (i < length)
        sum += bytes[i];
    // Adds the carries back in: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF. It loops because the first
    // fold can carry again.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

// Returns the flags for one packet and updates the counts only once the packet is known to be an
// echo reply with our identifier. own tells the caller to ignore the packet altogether.
unsigned CIcmpPing::DecodeReply(const unsigned char *bytes, int length, bool withIpHeader, std::uint32_t now,
                                bool &own)
{
    own = false;
    unsigned flags = 0;
    // The low four bits of the first byte give the IP header's length in 32-bit words: 0x45 means
    // 5 * 4 = 20 bytes.
    const int header = withIpHeader ? (length > 0 ? (bytes[0] & 0x0F) * 4 : 0) : 0;
    if (length < header + 8) {
        flags |= kShort;
        if (length < header + 8)  // nothing more can be read from it
            return flags;
    }
    const unsigned char *icmp = bytes + header;
    if (icmp[0] == 8 && withIpHeader) {
        // A raw socket receives every echo request on loopback, ours and other
        // programs' alike: a request is no answer, so it neither ends the wait
        // nor counts as a wrong response.
        own = true;
        return 0;
    }
    if (icmp[0] != 0)
        return flags | kNotEcho;
    if (Get16(icmp + 4) != m_nId)
        return flags | kOtherProcess;
    m_nBytes += static_cast<std::uint32_t>(length);
    const std::uint32_t sequence = Get16(icmp + 6);
    // m_nSent already includes the latest request. With m_nSent at 5, sequence 4 is the latest and
    // changes nothing, 2 sets m_nLost to 5 - 2 - 1 = 2, and 6 is flagged as wrong.
    if (m_nSent < sequence)
        flags |= kWrongSequence;
    else if (sequence + 1 < m_nSent)
        m_nLost = m_nSent - sequence - 1;
    // The send time follows the 8 header bytes. It comes back as Ping stored it, so no byte order
    // needs converting.
    if (length >= header + 12) {
        std::uint32_t sent = 0;
        std::memcpy(&sent, icmp + 8, 4);
        const std::uint32_t took = now - sent;
        // The first time sets all three; otherwise the zero from SetHost would remain the minimum.
        if (!m_bStats) {
            m_nMin = m_nMax = m_nTotal = took;
            m_bStats = true;
        } else {
            m_nMin = std::min(m_nMin, took);
            m_nMax = std::max(m_nMax, took);
            m_nTotal += took;
        }
    }
    return flags;
}

// Sleeps in slices, 500 ms as five of 100, so a stop cuts it short within about one slice. False
// means stopped.
bool CIcmpPing::Pause(int ms) const
{
    for (int left = ms; left > 0; left -= kStopSliceMs) {
        if (Stopped())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, kStopSliceMs)));
    }
    return !Stopped();
}

std::string CIcmpPing::Ping()
{
    std::string text;
    unsigned flags = 0;
    unsigned char packet[kBufferLength] = {};
    unsigned char reply[kBufferLength];
    // Up to three requests go out, whether or not the earlier ones were answered; flags gathers
    // what went wrong in all of them.
    for (int attempt = 0; attempt < 3 && !Stopped(); ++attempt) {
        const std::uint16_t sequence = static_cast<std::uint16_t>(m_nSent);
        ++m_nSent;
        // Also clears the checksum field, as Checksum needs it.
        std::memset(packet, 0, kRequestLength);
        packet[0] = 8;
        packet[4] = static_cast<unsigned char>(m_nId >> 8);
        packet[5] = static_cast<unsigned char>(m_nId & 0xFF);
        packet[6] = static_cast<unsigned char>(sequence >> 8);
        packet[7] = static_cast<unsigned char>(sequence & 0xFF);
        const std::uint32_t sentAt = NowMs();
        std::memcpy(packet + 8, &sentAt, 4);
        std::memset(packet + 12, 'E', 32);
        // Taken last, as it covers every other field and the data.
        const std::uint16_t sum = Checksum(packet, kRequestLength);
        std::memcpy(packet + 2, &sum, 2);
        // A signal to the host may end the send before anything went: it
        // is sent again.
        ssize_t sent = -1;
        do
            sent = ::sendto(m_socket, packet, kRequestLength, 0, reinterpret_cast<sockaddr *>(&m_target),
                            sizeof m_target);
        while (sent < 0 && errno == EINTR);
        if (sent < 0) {
            const int error = errno;
            if (TimedOut(error))
                continue;
            return text + "Failed to set send ICMP packet. (" + std::to_string(error) + ")";
        }
        if (sent != kRequestLength)
            text += "Failed to send full ICMP packet. (" + std::to_string(sent) + " of "
                    + std::to_string(kRequestLength) + ")";
        // Wait for our reply; our own request and other processes' traffic do not end the wait.
        const std::uint32_t start = NowMs();
        bool decoded = false;
        while (!decoded) {
            // Counts down from 3000 ms over all the packets read, so foreign traffic cannot
            // stretch the wait.
            const int left = kWaitMs - static_cast<int>(NowMs() - start);
            if (left > 0 && Stopped())
                break;
            pollfd p{m_socket, POLLIN, 0};
            const int ready = left > 0 ? ::poll(&p, 1, std::min(left, kStopSliceMs)) : 0;
            // Only a slice ran out. With 100 ms or less left, poll covered the whole rest, and a
            // zero is the real time-out, counted below.
            if (ready == 0 && left > kStopSliceMs)
                continue;  // a slice of the wait passed: look at the stop again
            if (ready < 0 && errno == EINTR)
                continue;  // a signal to the host: wait on for the time left
            if (ready < 0) {
                text += "Failed to set recv ICMP packet. (" + std::to_string(errno) + ")";
                break;
            }
            if (ready == 0) {
                ++m_nLost;
                flags |= kTimedOut;
                break;
            }
            socklen_t size = sizeof m_source;
            const ssize_t got = ::recvfrom(m_socket, reply, sizeof reply, 0, reinterpret_cast<sockaddr *>(&m_source),
                                           &size);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                const int error = errno;
                if (!TimedOut(error))
                    text += "Failed to set recv ICMP packet. (" + std::to_string(error) + ")";
                break;
            }
            bool own = false;
            const unsigned f = DecodeReply(reply, static_cast<int>(got), !m_bDatagram, NowMs(), own);
            if (own)
                continue;
            // kOtherProcess is kept even if our own answer follows, so the result then starts with
            // "Warn. ".
            flags |= f;
            if (f & kOtherProcess)
                continue;  // noted; our own answer may still come
            decoded = true;
            // Spaces the requests out. The result can be ignored, as the attempt loop asks for the
            // stop itself.
            Pause(500);
        }
    }
    static const struct {
        unsigned flag;
        const char *text;
    } kFlagTexts[] = {{kShort, "Short response received."},
                      {kNotEcho, "Non Echo response received."},
                      {kOtherProcess, "Someone elses packet received."},
                      {kWrongSequence, "Wrong sequence number received."},
                      {kTimedOut, "Some packets timed out."}};
    if (flags) {
        text += "Warn. ";
        for (const auto &f : kFlagTexts)
            if (flags & f.flag)
                text += f.text;
    } else {
        text += "OK. ";
    }
    // These totals run since SetHost, not just over this call's attempts.
    text += "\r\n   Packets sent: " + std::to_string(m_nSent) + ". Packets Lost: " + std::to_string(m_nLost) + ".";
    if (m_bStats)
        text += " Min: " + std::to_string(m_nMin) + " Max: " + std::to_string(m_nMax)
                + " Avg: " + std::to_string(m_nTotal / m_nSent) + " ms.";
    return text + "\r\n";
}
