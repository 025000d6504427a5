/*
 * Reads tagged elements one at a time from an open file and turns their raw bytes into text and
 * numbers. Next repeats ReadOne until it has an element to hand back; Text then works on the
 * filled record alone, and LastNumber and Reals parse what Text returns. The file position carries
 * over between calls, so moving it changes which bytes are taken as the next header.
 */
#include "ElementStream.h"

#include <cstdlib>
#include <cstring>

#include "NumberText.h"
std::string CElementRecord::Text(std::size_t max) const
{
    // A value over 255 bytes is stepped over by ReadOne and leaves the buffer zeroed, so its text
    // is empty.
    const std::size_t n = std::min<std::size_t>(std::min<std::uint32_t>(length, 255), max);
    std::string text(reinterpret_cast<const char *>(value), strnlen(reinterpret_cast<const char *>(value), n));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}

long CElementRecord::LastNumber() const
{
    const std::string text = Text(255);
    long last = 0;
    int found = 0;
    for (std::size_t i = 0; i < text.size() && found < 7;) {
        const char c = text[i];
        if ((c >= '0' && c <= '9') || c == '-') {
            const std::size_t start = i;
            // A minus inside a run does not split it, but strtol stops there: "12-34" counts as
            // one number, 12, while "3 -7" gives 3 and then -7.
            while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '-'))
                ++i;
            last = std::strtol(text.substr(start, i - start).c_str(), nullptr, 10);
            ++found;
        } else {
            ++i;
        }
    }
    return last;
}

int CElementRecord::Reals(float out[2]) const
{
    const std::string text = Text(255);
    int found = 0;
    for (std::size_t i = 0; i < text.size() && found < 2;) {
        const char c = text[i];
        if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
            const std::size_t start = i;
            // Text ends at the first zero byte, so strchr is never asked for '\0', which it would
            // find as its own terminator.
            while (i < text.size() && std::strchr("0123456789-+.eE", text[i]))
                ++i;
            out[found++] = static_cast<float>(LeadingReal(text.substr(start, i - start).c_str()));
        } else {
            ++i;
        }
    }
    return found;
}

CElementStream::Result CElementStream::ReadOne(CElementRecord &record)
{
    record = CElementRecord();
    std::uint8_t head[8];
    if (std::fread(head, 1, 8, m_File) != 8)
        return kFailed;
    record.group = static_cast<std::uint16_t>(head[0] << 8 | head[1]);
    record.element = static_cast<std::uint16_t>(head[2] << 8 | head[3]);
    record.length = static_cast<std::uint32_t>(head[4]) << 24 | head[5] << 16 | head[6] << 8 | head[7];
    record.valuePosition = std::ftell(m_File);
    const std::uint32_t length = record.length;
    if (length >= 1 && length <= 255)
        return std::fread(record.value, 1, length, m_File) == length ? kRead : kFailed;
    if (length >= 256 && length < 4000000)
        return std::fseek(m_File, static_cast<long>(length), SEEK_CUR) == 0 ? kRead : kFailed;
    // Nothing is consumed here: the stream stays at valuePosition, so the next read starts right
    // behind this header.
    if (length > 10000000 || length == 0xFFFFFFFFu || length == 0)
        return kRead;
    return kTooLong;
}

CElementStream::Result CElementStream::Next(CElementRecord &record)
{
    for (;;) {
        const Result result = ReadOne(record);
        if (result != kRead || !m_SkipGroupLength || record.group != 0 || record.element != 0)
            return result;
        // The group length element's value was read (or stepped over) with it.
    }
}
