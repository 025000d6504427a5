// A binary header read into memory, with its numbers in the file's byte
// order and its zero-terminated texts; values that lie outside the bytes
// read as 0 or empty, and Has tells the readers that must refuse them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class CHeaderBytes {
public:
    CHeaderBytes() = default;
    CHeaderBytes(std::vector<std::uint8_t> bytes, bool bigEndian) : m_Bytes(std::move(bytes)), m_Big(bigEndian) {}

    bool Has(std::size_t at, std::size_t count) const { return at <= m_Bytes.size() && count <= m_Bytes.size() - at; }
    std::size_t Size() const { return m_Bytes.size(); }
    const std::vector<std::uint8_t> &Bytes() const { return m_Bytes; }
    void SetBigEndian(bool big) { m_Big = big; }

    std::uint8_t U8(std::size_t at) const { return Has(at, 1) ? m_Bytes[at] : 0; }
    std::uint16_t U16(std::size_t at) const
    {
        if (!Has(at, 2))
            return 0;
        const std::uint8_t *p = m_Bytes.data() + at;
        return static_cast<std::uint16_t>(m_Big ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
    }
    std::int16_t S16(std::size_t at) const { return static_cast<std::int16_t>(U16(at)); }
    std::uint32_t U32(std::size_t at) const
    {
        if (!Has(at, 4))
            return 0;
        const std::uint8_t *p = m_Bytes.data() + at;
        return m_Big ? static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]
                     : static_cast<std::uint32_t>(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
    }
    std::int32_t S32(std::size_t at) const { return static_cast<std::int32_t>(U32(at)); }
    float F32(std::size_t at) const
    {
        const std::uint32_t bits = U32(at);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // At most max characters from at, ending at the first zero byte.
    std::string Text(std::size_t at, std::size_t max) const
    {
        if (at >= m_Bytes.size())
            return {};
        const std::size_t n = std::min(max, m_Bytes.size() - at);
        const char *p = reinterpret_cast<const char *>(m_Bytes.data() + at);
        return std::string(p, strnlen(p, n));
    }

private:
    std::vector<std::uint8_t> m_Bytes;
    bool m_Big = false;
};
