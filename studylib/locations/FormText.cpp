/*
 * Percent-encodes text for HTTP requests. One loop looks at each byte, and the Kind passed in by
 * the three public functions decides which bytes become "%" and two upper-case hex digits.
 */
#include "FormText.h"

#include <cstring>

namespace locations {
namespace {

enum class Kind { Form, Target, RequestLine };

std::string Escape(const std::string &text, Kind kind)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        const bool unsafeInLine = b < 0x20 || b == 0x7F || b == ' ' || b > 0x7F;
        // strchr also finds the zero that ends its string, so a NUL byte is kept out of this test;
        // being below 0x20 it is still escaped, as "%00".
        const bool formSign = c != '\0' && std::strchr("%&=+#", c) != nullptr;
        const bool escape = kind == Kind::RequestLine ? unsafeInLine
                            : kind == Kind::Target    ? unsafeInLine || formSign
                                                      : b < 0x20 || b == 0x7F || formSign;
        if (escape) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string FormEscape(const std::string &text) { return Escape(text, Kind::Form); }
std::string TargetEscape(const std::string &text) { return Escape(text, Kind::Target); }
std::string RequestLineText(const std::string &text) { return Escape(text, Kind::RequestLine); }

}  // namespace locations
