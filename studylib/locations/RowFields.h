// Small helpers the location kinds share for building and reading result rows,
// for turning a caught class-library exception into text and for throwing.
#pragma once

#include <cstring>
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
