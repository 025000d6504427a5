#include "NumberText.h"

#include <charconv>
#include <cstdlib>
#include <locale.h>

namespace {
// One C locale object for the process: the _l conversions never look at the
// process's or the thread's locale.
locale_t CLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

template <class T, class Convert>
bool ParseWith(const char *text, T &value, const char **end, Convert convert)
{
    char *stop = nullptr;
    const T v = convert(text, &stop, CLocale());
    if (stop == text)
        return false;
    value = v;
    if (end)
        *end = stop;
    return true;
}

std::string Padded(std::string digits, int width)
{
    if (width > 0 && digits.size() < static_cast<std::size_t>(width))
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
    return digits;
}

std::string Chars(double value, std::chars_format format, int precision)
{
    // Room for the widest fixed text of a double (about 310 digits) and its precision.
    char buffer[400 + 64];
    if (precision > 64)
        precision = 64;
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision < 0 ? 6 : precision);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("0");
}
}  // namespace

bool ParseReal(const char *text, double &value, const char **end)
{
    return ParseWith(text, value, end, strtod_l);
}

bool ParseReal(const char *text, float &value, const char **end)
{
    return ParseWith(text, value, end, strtof_l);
}

double LeadingReal(const char *text)
{
    double value = 0;
    return ParseReal(text, value) ? value : 0;
}

std::string FormatFixed(double value, int precision, int width)
{
    return Padded(Chars(value, std::chars_format::fixed, precision), width);
}

std::string FormatGeneral(double value, int precision)
{
    // printf's %g takes a precision of 0 as 1.
    return Chars(value, std::chars_format::general, precision == 0 ? 1 : precision);
}
