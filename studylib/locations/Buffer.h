// Bytes received from a server, read back as raw bytes or as the tokens of a
// line-oriented text reply.  A buffer read to its end empties itself, so the
// same object collects the next piece of a reply.
#pragma once

#include <cstdint>
#include <string>

class CBuffer {
public:
    CBuffer() { Reset(); }

    void Reset();
    // A total beyond 32 bits is refused with the library's exception.
    void Append(const void *bytes, int count);
    int Remaining() const { return m_nLength - m_nPosition; }
    int Length() const { return m_nLength; }
    const std::string &Data() const { return m_strData; }

    // The next byte (0 to 255), or -1 at the end (which empties the buffer).
    int GetChar();
    // Skips white space and "#" comments; the next byte unread, or -1.
    int SkipWhite();
    // A decimal number followed by one separator: 0, or -1 (value 0) when no
    // number starts there or it does not fit in 31 bits.
    int GetInt(int &value);
    // The rest of the line: 0 with a text, 1 when empty (only at the end).
    int GetLine(std::string &text);
    // One letter y/t/n/f in either case: 0, else -1 with the flag unchanged.
    int GetBool(bool &flag);
    // count raw bytes: 0, or the library's exception when fewer remain.
    int GetBytes(void *destination, int count);

private:
    std::string m_strData;
    std::int32_t m_nLength = 0;
    std::int32_t m_nPosition = 0;
    bool m_bEnd = false;
};
