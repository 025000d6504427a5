#include "DicomCharset.h"

#include <iconv.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "Utf8Text.h"

// DICOM's code extensions are ISO 2022: each defined term designates a set
// into G0 (bytes 0x21-0x7E) or G1 (bytes 0xA0-0xFF), the first value of
// (0008,0005) gives the state at the start of every value (and after a
// delimiter), and escape sequences switch sets inside a value.  The bytes of
// each set are converted with iconv.  DCMTK's converter is not used: built
// without ICU (as Debian's is) it refuses the Japanese sets.
namespace {

enum class G0 { Ascii, Romaji, Jis0208, Jis0212 };
enum class G1 { None, Single, Katakana, Ksx1001, Gb2312 };

struct Designation {
    const char *term;         // defined term without the "ISO 2022 " / "ISO_" prefix
    const char *escape;       // its escape sequence after ESC
    bool g0;                  // designates G0 (else G1)
    G0 g0Set;
    G1 g1Set;
    const char *iconvName;    // single-byte G1 sets
};

constexpr Designation kSets[] = {
    {"IR 6", "(B", true, G0::Ascii, G1::None, nullptr},
    {"IR 100", "-A", false, G0::Ascii, G1::Single, "ISO-8859-1"},
    {"IR 101", "-B", false, G0::Ascii, G1::Single, "ISO-8859-2"},
    {"IR 109", "-C", false, G0::Ascii, G1::Single, "ISO-8859-3"},
    {"IR 110", "-D", false, G0::Ascii, G1::Single, "ISO-8859-4"},
    {"IR 144", "-L", false, G0::Ascii, G1::Single, "ISO-8859-5"},
    {"IR 127", "-G", false, G0::Ascii, G1::Single, "ISO-8859-6"},
    {"IR 126", "-F", false, G0::Ascii, G1::Single, "ISO-8859-7"},
    {"IR 138", "-H", false, G0::Ascii, G1::Single, "ISO-8859-8"},
    {"IR 148", "-M", false, G0::Ascii, G1::Single, "ISO-8859-9"},
    {"IR 203", "-b", false, G0::Ascii, G1::Single, "ISO-8859-15"},
    {"IR 166", "-T", false, G0::Ascii, G1::Single, "TIS-620"},
    {"IR 13", ")I", false, G0::Romaji, G1::Katakana, nullptr},
    {"IR 14", "(J", true, G0::Romaji, G1::None, nullptr},
    {"IR 87", "$B", true, G0::Jis0208, G1::None, nullptr},
    {"IR 159", "$(D", true, G0::Jis0212, G1::None, nullptr},
    {"IR 149", "$)C", false, G0::Ascii, G1::Ksx1001, nullptr},
    {"IR 58", "$)A", false, G0::Ascii, G1::Gb2312, nullptr},
};

std::string Trimmed(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return std::string(text);
}

bool NeedsConversion(std::string_view bytes)
{
    // ASCII reads the same in every set, unless it carries escapes.
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\x1B')
            return true;
    return false;
}

std::optional<std::string> Iconv(const char *from, std::string_view bytes)
{
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out(bytes.size() * 4 + 8, '\0');
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = bytes.size(), outLeft = out.size();
    char *to = out.data();
    const size_t done = iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1) || inLeft != 0)
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

const Designation *ByTerm(const std::string &term)
{
    for (const std::string prefix : {"ISO 2022 ", "ISO_"})
        if (term.rfind(prefix, 0) == 0)
            for (const Designation &d : kSets)
                if (term.compare(prefix.size(), std::string::npos, d.term) == 0)
                    return &d;
    return nullptr;
}

struct State {
    G0 g0 = G0::Ascii;
    G1 g1 = G1::None;
    const char *single = nullptr;

    void Apply(const Designation &d)
    {
        if (d.g0) {
            g0 = d.g0Set;
            return;
        }
        g1 = d.g1Set;
        single = d.iconvName;
        if (d.g1Set == G1::Katakana)
            g0 = G0::Romaji;  // IR 13 also brings its Roman half into G0
    }
};

// Runs of bytes that share one source encoding, converted run by run.
class Decoder {
public:
    bool Flush()
    {
        if (m_run.empty())
            return true;
        std::optional<std::string> text = m_encoding ? Iconv(m_encoding, m_run) : std::optional<std::string>(m_run);
        m_run.clear();
        if (!text)
            return false;
        m_out += *text;
        return true;
    }
    bool Put(const char *encoding, std::string_view bytes)
    {
        if (encoding != m_encoding && !Flush())
            return false;
        m_encoding = encoding;
        m_run += bytes;
        return true;
    }
    std::string Take() { return std::move(m_out); }

private:
    const char *m_encoding = nullptr;  // null: ASCII as it is
    std::string m_run, m_out;
};

std::optional<std::string> DecodeIso2022(std::string_view bytes, const State &initial, bool personName)
{
    State state = initial;
    Decoder out;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0x1B) {
            const Designation *found = nullptr;
            for (const Designation &d : kSets)
                if (bytes.substr(i + 1).rfind(d.escape, 0) == 0)
                    found = &d;
            if (!found)
                return std::nullopt;
            state.Apply(*found);
            i += 1 + std::char_traits<char>::length(found->escape);
            continue;
        }
        // In a two-byte G0 set every byte from 0x21 is half a character
        // ('^' and '\\' included): delimiters come after a return to one byte.
        const bool singleByte = b <= 0x20 || state.g0 == G0::Ascii || state.g0 == G0::Romaji;
        const bool delimiter = singleByte && (b == '\\' || b == '\r' || b == '\n' || b == '\t' || b == '\f'
                                              || (personName && (b == '^' || b == '=')));
        if (b < 0x80 && singleByte) {
            // JIS X 0201's Roman half differs from ASCII in two letters.
            const char *romaji = b == 0x5C ? "\xC2\xA5" : b == 0x7E ? "\xE2\x80\xBE" : nullptr;
            if (state.g0 == G0::Romaji && !delimiter && romaji ? !out.Put(nullptr, romaji)
                                                                 : !out.Put(nullptr, bytes.substr(i, 1)))
                return std::nullopt;
            if (delimiter)
                state = initial;
            ++i;
            continue;
        }
        const bool twoBytes = b < 0x80 || state.g1 == G1::Ksx1001 || state.g1 == G1::Gb2312;
        if (twoBytes && i + 1 >= bytes.size())
            return std::nullopt;
        const auto b2 = twoBytes ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        bool ok;
        if (b < 0x80) {
            // JIS X 0208 and 0212 as their EUC-JP bytes.
            std::string euc;
            if (state.g0 == G0::Jis0212)
                euc += '\x8F';
            euc += static_cast<char>(b | 0x80);
            euc += static_cast<char>(b2 | 0x80);
            ok = out.Put("EUC-JP", euc);
        } else if (state.g1 == G1::Katakana && b >= 0xA1 && b <= 0xDF) {
            const char32_t c = 0xFF61 + (b - 0xA1);  // halfwidth katakana
            const char utf8[] = {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                                 static_cast<char>(0x80 | (c & 0x3F))};
            ok = out.Put(nullptr, std::string_view(utf8, 3));
        } else if (state.g1 == G1::Ksx1001 || state.g1 == G1::Gb2312) {
            ok = out.Put(state.g1 == G1::Ksx1001 ? "EUC-KR" : "EUC-CN", bytes.substr(i, 2));
        } else if (state.g1 == G1::Single) {
            ok = out.Put(state.single, bytes.substr(i, 1));
        } else {
            return std::nullopt;
        }
        if (!ok)
            return std::nullopt;
        i += twoBytes ? 2 : 1;
    }
    if (!out.Flush())
        return std::nullopt;
    return out.Take();
}

std::optional<std::string> Decode(std::string_view bytes, const std::string &set, bool personName)
{
    // Sets without code extensions.
    if (set == "GB18030" || set == "GBK")
        return Iconv(set.c_str(), bytes);
    std::vector<std::string> terms;
    for (std::size_t start = 0;;) {
        const std::size_t end = set.find('\\', start);
        terms.push_back(Trimmed(std::string_view(set).substr(start, end == std::string::npos ? end : end - start)));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    State initial;
    if (!terms[0].empty()) {
        const Designation *first = ByTerm(terms[0]);
        if (!first)
            return std::nullopt;
        initial.Apply(*first);
    }
    for (std::size_t t = 1; t < terms.size(); ++t)
        if (!terms[t].empty() && !ByTerm(terms[t]))
            return std::nullopt;  // an extension the text may switch to but we cannot read
    return DecodeIso2022(bytes, initial, personName);
}
}  // namespace

std::string DicomTextToUtf8(std::string_view bytes, std::string_view characterSet, bool personName)
{
    if (!NeedsConversion(bytes))
        return std::string(bytes);
    const std::string set = Trimmed(characterSet);
    if (set.empty() || set == kDicomUtf8)
        return UndeclaredTextToUtf8(bytes);
    std::optional<std::string> utf8 = Decode(bytes, set, personName);
    return utf8 && IsUtf8(*utf8) ? *utf8 : UndeclaredTextToUtf8(bytes);
}

std::string DicomCharsetFor(const std::vector<std::string> &texts)
{
    std::string latin1;
    for (const std::string &text : texts)
        if (!Utf8ToLatin1(text, latin1))
            return kDicomUtf8;
    return kDicomLatin1;
}

std::string DicomTextBytes(std::string_view utf8, std::string_view characterSet)
{
    std::string latin1;
    if (Trimmed(characterSet) == kDicomLatin1 && Utf8ToLatin1(utf8, latin1))
        return latin1;
    return std::string(utf8);
}
