/*
 * Appended bytes wait in m_strData behind a read position, and the text readers take them one at a
 * time through GetChar, which drops the storage when it runs out and then answers -1 until the
 * next Append. SkipWhite and GetLine give a byte back by stepping m_nPosition down, which works
 * because a byte just returned is still stored. GetBytes copies straight from the storage and does
 * not empty it.
 */
#include "Buffer.h"

#include <climits>
#include <cstring>

#include "BrondiException.h"

void CBuffer::Reset()
{
    m_strData.clear();
    m_nLength = 0;
    m_nPosition = 0;
    m_bEnd = false;
}

void CBuffer::Append(const void *bytes, int count)
{
    if (count <= 0)
        return;
    // Compared by subtraction, because m_nLength + count could overflow before the test. Bytes
    // already read still count until the buffer empties.
    if (count > INT_MAX - m_nLength)
        ThrowBrondiException("CBuffer::Append", __LINE__, "Too many bytes for the buffer", "");
    m_strData.append(static_cast<const char *>(bytes), static_cast<size_t>(count));
    m_nLength += count;
    m_bEnd = false;
}

int CBuffer::GetChar()
{
    if (m_bEnd)
        return -1;
    if (m_nPosition < m_nLength)
        return static_cast<unsigned char>(m_strData[static_cast<size_t>(m_nPosition++)]);
    // Read to the end: what was read is dropped; the next Append starts afresh.
    m_bEnd = true;
    m_strData.clear();
    m_nLength = 0;
    m_nPosition = 0;
    return -1;
}

int CBuffer::SkipWhite()
{
    for (;;) {
        int c = GetChar();
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '#') {
            for (;;) {
                c = GetChar();
                if (c == '\r' || c == '\n' || c == -1)
                    break;
            }
            continue;
        }
        if (c == -1)
            return -1;
        --m_nPosition;
        return c;
    }
}

int CBuffer::GetInt(int &value)
{
    SkipWhite();
    int c = GetChar();
    if (c < '0' || c > '9') {
        value = 0;
        return -1;
    }
    std::int64_t v = c - '0';
    bool tooBig = false;
    // The last GetChar of the loop takes the byte after the number, whatever it is: "12 abc" gives
    // 12 and leaves "abc".
    while ((c = GetChar()) >= '0' && c <= '9') {
        v = v * 10 + (c - '0');
        if (v > INT_MAX) {
            tooBig = true;
            v = INT_MAX;  // keeps consuming the digits without overflowing
        }
    }
    if (tooBig) {
        value = 0;
        return -1;
    }
    value = static_cast<int>(v);
    return 0;
}

int CBuffer::GetLine(std::string &text)
{
    text.clear();
    // Line ends count as white space here, so blank and comment-only lines are skipped and the
    // text comes from the first line that has some.
    SkipWhite();
    for (;;) {
        int c = GetChar();
        if (c == '\r' || c == '\n' || c == -1)
            break;
        if (c == '#') {
            --m_nPosition;  // left for the next token read to skip as a comment
            break;
        }
        text.push_back(static_cast<char>(c));
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text.empty() ? 1 : 0;
}

int CBuffer::GetBool(bool &flag)
{
    SkipWhite();
    switch (GetChar()) {
    case 'y': case 'Y': case 't': case 'T':
        flag = true;
        return 0;
    case 'n': case 'N': case 'f': case 'F':
        flag = false;
        return 0;
    default:
        return -1;
    }
}

int CBuffer::GetBytes(void *destination, int count)
{
    if (count > Remaining()) {
        auto *e = new CBrondiException;
        e->AddContext("CBuffer::GetBytes", "Too many bytes requested", "");
        throw e;
    }
    if (count > 0) {
        std::memcpy(destination, m_strData.data() + m_nPosition, static_cast<size_t>(count));
        m_nPosition += count;
    }
    return 0;
}
