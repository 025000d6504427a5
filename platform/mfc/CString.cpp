/*
 * Edits, compares, slices and searches a text of bytes held in one std::string; lengths and
 * positions count bytes. Slices clamp their arguments and return new strings, searches answer -1
 * for no match, and only single-byte access throws on a bad index. Formatting runs through
 * FormatV, which replaces the text. GetBuffer and ReleaseBuffer form a pair: between them the
 * length is the buffer's room, not the length of the text written.
 */
#include "CString.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Exceptions.h"

namespace {
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// Only ASCII letters change, whatever the locale, so bytes above 127, such as those of UTF-8
// sequences, pass through intact.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

char CString::GetAt(int i) const
{
    // An index equal to the length is refused too, so the terminating zero cannot be read here.
    if (i < 0 || static_cast<size_t>(i) >= m_s.size())
        AfxThrowInvalidArgException();
    return m_s[static_cast<size_t>(i)];
}

void CString::SetAt(int i, char c)
{
    if (i < 0 || static_cast<size_t>(i) >= m_s.size())
        AfxThrowInvalidArgException();
    m_s[static_cast<size_t>(i)] = c;
}

int CString::Compare(const char *s) const
{
    // A null counts as empty. The comparison stops at the first zero byte, whereas operator== on
    // two CStrings compares the full stored lengths.
    int r = std::strcmp(m_s.c_str(), s ? s : "");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CString::CompareNoCase(const char *s) const
{
    const char *a = m_s.c_str();
    const char *b = s ? s : "";
    for (;; ++a, ++b) {
        // Comparing as unsigned puts bytes above 127 after ASCII, the order strcmp uses in
        // Compare.
        unsigned char ca = static_cast<unsigned char>(Lower(*a));
        unsigned char cb = static_cast<unsigned char>(Lower(*b));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        // The bytes are equal here, so a zero means both texts ended together; a shorter text has
        // already returned -1 or 1.
        if (!ca)
            return 0;
    }
}

CString CString::Left(int n) const
{
    n = std::clamp(n, 0, GetLength());
    return CString(m_s.substr(0, static_cast<size_t>(n)));
}

CString CString::Right(int n) const
{
    n = std::clamp(n, 0, GetLength());
    // Right(2) of "abcd" starts at 4 - 2 = 2 and gives "cd"; a count of 0 starts at the end, which
    // substr accepts.
    return CString(m_s.substr(m_s.size() - static_cast<size_t>(n)));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int n) const
{
    // first is clamped before n because n's limit depends on it: Mid(3, 9) of "abcde" cuts n to 2
    // and gives "de". A start past the end gives an empty string instead of an exception from
    // substr.
    first = std::clamp(first, 0, GetLength());
    n = std::clamp(n, 0, GetLength() - first);
    return CString(m_s.substr(static_cast<size_t>(first), static_cast<size_t>(n)));
}

int CString::Find(char c, int start) const
{
    if (start < 0 || start > GetLength())
        return -1;
    size_t p = m_s.find(c, static_cast<size_t>(start));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::Find(const char *s, int start) const
{
    if (!s || start < 0 || start > GetLength())
        return -1;
    // An empty s matches at start itself, even at the very end: Find("", 3) on "abc" returns 3.
    size_t p = m_s.find(s, static_cast<size_t>(start));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::ReverseFind(char c) const
{
    size_t p = m_s.rfind(c);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::Replace(char from, char to)
{
    int n = 0;
    for (char &c : m_s)
        if (c == from) {
            c = to;
            ++n;
        }
    return n;
}

int CString::Replace(const char *from, const char *to)
{
    // An empty pattern would match at every position and the loop below would not end.
    if (!from || !*from)
        return 0;
    // Copies are taken because from or to may point into this string, which the loop changes.
    std::string f(from), t(to ? to : "");
    int n = 0;
    // The search resumes after the inserted text, so replacing "a" with "aa" in "ba" gives "baa"
    // and a count of 1.
    for (size_t p = m_s.find(f); p != std::string::npos; p = m_s.find(f, p + t.size())) {
        m_s.replace(p, f.size(), t);
        ++n;
    }
    return n;
}

CString &CString::MakeLower()
{
    std::transform(m_s.begin(), m_s.end(), m_s.begin(), Lower);
    return *this;
}

CString &CString::MakeUpper()
{
    std::transform(m_s.begin(), m_s.end(), m_s.begin(), Upper);
    return *this;
}

CString &CString::TrimLeft()
{
    size_t i = 0;
    while (i < m_s.size() && IsBlank(m_s[i]))
        ++i;
    m_s.erase(0, i);
    return *this;
}

CString &CString::TrimRight()
{
    while (!m_s.empty() && IsBlank(m_s.back()))
        m_s.pop_back();
    return *this;
}

// Trimming the right end first leaves fewer bytes for the left erase to move.
CString &CString::Trim() { return TrimRight().TrimLeft(); }

void CString::FormatV(const char *fmt, va_list args)
{
    // Measuring consumes an argument list, so it works on a copy and args stays usable for the
    // second pass.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) {
        m_s.clear();
        return;
    }
    // The extra byte takes vsnprintf's terminator: "%d" with 42 measures 2, writes 3 bytes and is
    // cut back to 2.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
    // The old text stays untouched until here, so an argument may point into this same string.
    m_s = std::move(out);
}

void CString::Format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    FormatV(fmt, args);
    va_end(args);
}

void CString::AppendFormat(const char *fmt, ...)
{
    CString more;
    va_list args;
    va_start(args, fmt);
    more.FormatV(fmt, args);
    va_end(args);
    m_s += more.m_s;
}

char *CString::GetBuffer(int n)
{
    // The text only grows, padded with zeros. The pointer holds until the string next changes its
    // storage.
    if (n > GetLength())
        m_s.resize(static_cast<size_t>(n));
    return m_s.data();
}

void CString::ReleaseBuffer(int n)
{
    // After GetBuffer(10) and writing "abc", the default n of -1 cuts the length to 3. An n above
    // the current size also falls back to the first zero.
    if (n >= 0 && static_cast<size_t>(n) <= m_s.size())
        m_s.resize(static_cast<size_t>(n));
    else
        m_s.resize(std::strlen(m_s.c_str()));
}
