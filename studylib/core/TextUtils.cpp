/*
 * Case-insensitive comparison funnels into CompareFolded, which works on lengths, so its callers
 * measure the texts first and the pointer versions turn null into an empty text. The white-space
 * functions on char* rewrite the caller's buffer behind their own read position, while the
 * std::string one builds a new text and swaps it in. Signed integers are formatted as a sign plus
 * an unsigned magnitude, and real numbers are handed to ParseReal and FormatFixed. Nothing is
 * remembered between calls.
 */
#include "TextUtils.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "NumberText.h"
#include "afx.h"

namespace {
char FoldLetter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares signed 8-bit characters, so bytes 0x80-0xFF order before ASCII.
int CompareFolded(const char *a, size_t na, const char *b, size_t nb, bool foldOnlyAscii)
{
    size_t n = na < nb ? na : nb;
    for (size_t i = 0; i < n; ++i) {
        signed char x = static_cast<signed char>(a[i]);
        signed char y = static_cast<signed char>(b[i]);
        if (!foldOnlyAscii || (x >= 0 && y >= 0)) {
            // Folding goes to lower case, which decides the order against punctuation: '_' (0x5F)
            // sorts before 'A', compared here as 0x61.
            x = static_cast<signed char>(FoldLetter(static_cast<char>(x)));
            y = static_cast<signed char>(FoldLetter(static_cast<char>(y)));
        }
        if (x != y)
            return x > y ? 1 : -1;
    }
    // With the common part equal the shorter text comes first: "ab" before "ABC".
    return na == nb ? 0 : (na > nb ? 1 : -1);
}
}  // namespace

int StrCmpNoCase(const char *a, const char *b)
{
    a = a ? a : "";
    b = b ? b : "";
    return CompareFolded(a, std::strlen(a), b, std::strlen(b), false);
}

int StrCmpNoCase(std::string a, std::string b) { return CompareFolded(a.data(), a.size(), b.data(), b.size(), false); }

int StrNCmpNoCase(const char *a, const char *b, size_t n)
{
    a = a ? a : "";
    b = b ? b : "";
    // strnlen reads at most n bytes, so neither text needs a terminator within them.
    return CompareFolded(a, strnlen(a, n), b, strnlen(b, n), true);
}

bool IsWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void CompactSpaces(std::string &text)
{
    std::string out;
    out.reserve(text.size());
    bool pending = false;
    for (char c : text) {
        if (IsWhiteSpace(c)) {
            // Only a run that follows written text earns a blank. A trailing run stays pending and
            // is never written, so "  a \t b " gives "a b".
            pending = !out.empty();
            continue;
        }
        if (pending)
            out += ' ';
        pending = false;
        out += c;
    }
    text.swap(out);
}

void CompactSpaces(char *text)
{
    if (!text)
        return;
    // Folding never lengthens the text, so it is done in place.
    char *w = text;
    bool pending = false;
    for (const char *r = text; *r; ++r) {
        if (IsWhiteSpace(*r)) {
            // w cannot overtake r: a blank is written only after at least one white-space
            // character was skipped.
            pending = w != text;
            continue;
        }
        if (pending)
            *w++ = ' ';
        pending = false;
        *w++ = *r;
    }
    *w = '\0';
}

void RemoveAllSpaces(char *text)
{
    if (!text)
        return;
    char *w = text;
    for (const char *r = text; *r; ++r)
        if (!IsWhiteSpace(*r))
            *w++ = *r;
    *w = '\0';
}

// The pointer *out held before is overwritten, not freed; it stays as it was when memory runs out.
void AllocStringCopy(char **out, const char *text)
{
    size_t n = text ? std::strlen(text) : 0;
    char *copy = static_cast<char *>(std::calloc(n + 1, 1));
    if (!copy)
        AfxThrowMemoryException();
    if (n)
        std::memcpy(copy, text, n);
    *out = copy;
}

void StrCatBounded(char *dest, const char *src, size_t size)
{
    if (!dest || !src || size == 0)
        return;
    size_t len = strnlen(dest, size);
    // Also taken when dest has no terminator within size, as strnlen then returns size; dest is
    // left unchanged.
    if (len + 1 >= size)
        return;
    // With size 8 and dest "abcde", room is 2, so appending "xyz" gives "abcdexy" and the
    // terminator fills the eighth byte.
    size_t room = size - len - 1;
    size_t n = strnlen(src, room);
    std::memcpy(dest + len, src, n);
    dest[len + n] = '\0';
}

bool IsBigEndianHost()
{
    const std::uint16_t word = 0x0102;
    unsigned char first;
    std::memcpy(&first, &word, 1);
    return first == 0x01;
}

std::string EnsureSuffix(const std::string &text, const std::string &suffix)
{
    // The size test comes first because the subtraction would wrap for a text shorter than suffix.
    // The match is case-sensitive.
    if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
        return text;
    return text + suffix;
}

int FormatUIntThousands(std::uint32_t value, char *buffer)
{
    static const std::uint32_t groups[] = {1000000000u, 1000000u, 1000u};
    char *p = buffer;
    bool written = false;
    // Groups before the first non-zero one are skipped, later ones are padded to three digits:
    // 1000005 gives "1,", then "000,", then "005" from the last sprintf.
    for (std::uint32_t g : groups) {
        std::uint32_t q = value / g;
        value %= g;
        if (q || written) {
            p += std::sprintf(p, written ? "%03u," : "%u,", q);
            written = true;
        }
    }
    std::sprintf(p, written ? "%03u" : "%u", value);
    return 0;
}

int FormatIntThousands(std::int32_t value, char *buffer)
{
    char *p = buffer;
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        *p++ = '-';
        // Negating as unsigned is defined for INT32_MIN too, giving 2147483648.
        magnitude = 0u - magnitude;
    }
    return FormatUIntThousands(magnitude, p);
}

std::string FormatBase36(std::int32_t value)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::uint32_t base = sizeof digits - 1;
    std::string out;
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        out += '-';
        magnitude = 0u - magnitude;
    }
    // The body runs once even for 0, giving "0". For 71 the remainder 35 writes 'Z', then the
    // quotient 1 writes '1'.
    do {
        out += digits[magnitude % base];
        magnitude /= base;
    } while (magnitude);
    return out;
}

bool ParseInt32(const char *text, std::int32_t &value, const char **end)
{
    const char *p = text;
    while (IsWhiteSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // On failure neither value nor *end is written; a sign without a digit fails too.
    if (*p < '0' || *p > '9')
        return false;
    long long v = 0;
    // Further digits are consumed but no longer added once v reaches 2^40, so v cannot overflow,
    // the clamp still sees an out-of-range value and *end lands after the whole number.
    for (; *p >= '0' && *p <= '9'; ++p)
        if (v < (1LL << 40))
            v = v * 10 + (*p - '0');
    if (negative)
        v = -v;
    value = static_cast<std::int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
    if (end)
        *end = p;
    return true;
}

bool ParseFloat(const char *text, float &value, const char **end) { return ParseReal(text, value, end); }

std::string FormatFloatFixed(double value) { return FormatFixed(value, 6); }
