// Small helpers the location kinds share for building and reading result rows
// and for turning a caught class-library exception into text.
#pragma once

#include <cstring>
#include <string>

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

}  // namespace locations
