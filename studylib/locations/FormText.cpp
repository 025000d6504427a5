#include "FormText.h"

#include <cstring>

namespace locations {
namespace {

std::string Escape(const std::string &text, bool target)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        const bool escape = b < 0x20 || b == 0x7F || (c != '\0' && std::strchr("%&=+#", c) != nullptr)
                            || (target && (b == ' ' || b > 0x7F));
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

std::string FormEscape(const std::string &text) { return Escape(text, false); }
std::string TargetEscape(const std::string &text) { return Escape(text, true); }

}  // namespace locations
