/*
 * Rewrites copies of texts one character at a time.
 */
#include "TextRoutines.h"

#include <cstring>

CString CleanName(const CString &text)
{
    std::string s = text.str();
    for (char &c : s)
        if (c != '\0' && std::strchr(" \t/\\><*?~", c))
            c = '_';
    return CString(std::move(s));
}

CString AddCarriageReturns(const char *text)
{
    std::string in = text ? text : "";
    std::string out;
    out.reserve(in.size() + in.size() / 8);
    for (size_t i = 0; i < in.size(); ++i) {
        // Looks back in the input, so "a\r\nb\n" becomes "a\r\nb\r\n" and no existing pair gets a
        // second '\r'.
        if (in[i] == '\n' && (i == 0 || in[i - 1] != '\r'))
            out += '\r';
        out += in[i];
    }
    return CString(out.c_str());
}
