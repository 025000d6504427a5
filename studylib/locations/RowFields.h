// Small helpers the location kinds share for building and reading result rows,
// for turning a caught class-library exception into text and for throwing.
#pragma once

#include <cstring>
#include <ctime>
#include <string>

#include "BrondiException.h"
#include "Match.h"
#include "Exceptions.h"

namespace locations {

// A text value for a row field.
inline CMatchValue TextValue(const std::string &text)
{
    CMatchValue value;
    value.SetType(FIELD_TYPE_STRING);
    value.SetFromText(text);
    return value;
}

// A listing entry's modification time (UTC, as the server gave it) in the
// strftime format; empty when the listing had none.
template <class Finder>
std::string ListingTimeText(const Finder &finder, const char *format)
{
    CTime written;
    if (!finder.GetLastWriteTime(written))
        return "";
    const std::time_t t = written.GetTime();
    std::tm parts{};
    ::gmtime_r(&t, &parts);
    char text[32];
    return std::strftime(text, sizeof text, format, &parts) ? text : "";
}

// The value of field n of a row, unset when the row has no such field.
inline CMatchValue FieldOf(const CMatch &row, int n)
{
    return n < row.GetNumFields() ? row.GetField(n) : CMatchValue();
}

// The exception's message, at most maxChars characters; none when it has none.
inline std::string ExceptionText(CException *e, size_t maxChars, const char *none)
{
    std::string text(maxChars + 1, '\0');
    if (!e->GetErrorMessage(text.data(), static_cast<UINT>(text.size())))
        return none;
    text.resize(std::strlen(text.c_str()));
    return text;
}

// The library's exception made with one context level (no source line).
[[noreturn]] inline void ThrowDirect(const char *where, const std::string &message, const std::string &category = "")
{
    auto *e = new CBrondiException;
    e->AddContext(where, message.c_str(), category.c_str());
    throw e;
}

}  // namespace locations
