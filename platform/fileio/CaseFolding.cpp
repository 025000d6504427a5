#include "CaseFolding.h"

#include <locale.h>
#include <wctype.h>

#include <cstddef>

namespace fileio {

namespace {

// One character of a UTF-8 text from pos on (pos moves past it), or the
// byte itself made negative where the text is not UTF-8 there, so that such
// bytes compare only with themselves.
long NextCharacter(const std::string &text, std::size_t &pos)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    int more = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
    long code = more == 0 ? lead : more == 1 ? lead & 0x1F : more == 2 ? lead & 0x0F : lead & 0x07;
    if (more < 0 || pos + static_cast<std::size_t>(more) >= text.size()) {
        ++pos;
        return -static_cast<long>(lead) - 1;
    }
    for (int i = 1; i <= more; ++i) {
        if ((byte(pos + static_cast<std::size_t>(i)) & 0xC0) != 0x80) {
            ++pos;
            return -static_cast<long>(lead) - 1;
        }
        code = (code << 6) | (byte(pos + static_cast<std::size_t>(i)) & 0x3F);
    }
    pos += static_cast<std::size_t>(more) + 1;
    return code;
}

// The Unicode letter cases of the C.UTF-8 locale, whatever the host's own
// locale is; ASCII alone where the system lacks that locale.
long UpperCase(long code)
{
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (code < 0)
        return code;
    if (utf8)
        return static_cast<long>(::towupper_l(static_cast<wint_t>(code), utf8));
    return code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code;
}

}  // namespace

bool FoldAlike(const std::string &a, const std::string &b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
        if (UpperCase(NextCharacter(a, i)) != UpperCase(NextCharacter(b, j)))
            return false;
    return i == a.size() && j == b.size();
}

}  // namespace fileio
