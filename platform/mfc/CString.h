// Class-library text type: an 8-bit string with the accessors the study
// library uses.  Backed by std::string.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

class CString {
public:
    CString() = default;
    CString(const char *s) : m_s(s ? s : "") {}
    CString(const char *s, int n) : m_s(s ? std::string(s, static_cast<size_t>(n < 0 ? 0 : n)) : std::string()) {}
    CString(const std::string &s) : m_s(s) {}
    CString(std::string &&s) : m_s(std::move(s)) {}
    CString(char c, int repeat = 1) : m_s(static_cast<size_t>(repeat < 0 ? 0 : repeat), c) {}

    operator const char *() const { return m_s.c_str(); }
    const char *GetString() const { return m_s.c_str(); }
    const std::string &str() const { return m_s; }
    std::string &str() { return m_s; }

    int GetLength() const { return static_cast<int>(m_s.size()); }
    bool IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }
    char GetAt(int i) const;
    void SetAt(int i, char c);
    char operator[](int i) const { return GetAt(i); }

    CString &operator=(const char *s) { m_s = s ? s : ""; return *this; }
    CString &operator=(const std::string &s) { m_s = s; return *this; }
    CString &operator+=(const CString &s) { m_s += s.m_s; return *this; }
    CString &operator+=(const char *s) { if (s) m_s += s; return *this; }
    CString &operator+=(char c) { m_s += c; return *this; }

    friend CString operator+(const CString &a, const CString &b) { return CString(a.m_s + b.m_s); }
    friend CString operator+(const CString &a, const char *b) { return CString(a.m_s + (b ? b : "")); }
    friend CString operator+(const char *a, const CString &b) { return CString((a ? a : "") + b.m_s); }
    friend CString operator+(const CString &a, char c) { return CString(a.m_s + c); }
    friend bool operator==(const CString &a, const CString &b) { return a.m_s == b.m_s; }
    friend bool operator==(const CString &a, const char *b) { return a.m_s == (b ? b : ""); }
    friend bool operator<(const CString &a, const CString &b) { return a.m_s < b.m_s; }

    int Compare(const char *s) const;
    // Compares with the 26 ASCII letters folded to lower case.
    int CompareNoCase(const char *s) const;

    CString Left(int n) const;
    CString Right(int n) const;
    CString Mid(int first) const;
    CString Mid(int first, int n) const;
    int Find(char c, int start = 0) const;
    int Find(const char *s, int start = 0) const;
    int ReverseFind(char c) const;
    int Replace(char from, char to);
    int Replace(const char *from, const char *to);
    CString &MakeLower();
    CString &MakeUpper();
    CString &TrimLeft();
    CString &TrimRight();
    CString &Trim();

    // printf-style formatting; the text may be of any length.
    void Format(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char *fmt, va_list args);
    void AppendFormat(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

    // Direct buffer access: GetBuffer gives room for at least n characters;
    // ReleaseBuffer cuts the text at its first zero (or at n when n >= 0).
    char *GetBuffer(int n);
    void ReleaseBuffer(int n = -1);

private:
    std::string m_s;
};

// A std::string made from a text that may be null.
inline std::string ToStdString(const char *s) { return s ? std::string(s) : std::string(); }
