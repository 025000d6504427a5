/*
 * Turns texts into typed values, shows and orders them, and tests candidate texts against them. A
 * CMatchValue keeps its text beside one 32-bit cell that holds an integer, a real's bits, a yes/no
 * or a date number; the type decides how the cell is read, so it must be set before a text is
 * given. CMatch gathers such values into a row, and CMatchSorter fetches one value from each of
 * two rows and lets them order themselves. Unreadable text comes back as a return code, a bad row
 * index or terminal letter as an exception.
 */
#include "Match.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "BrondiException.h"
#include "TextUtils.h"
#include "Utf8Text.h"

namespace {

// 'y'/'t' true, 'n'/'f' false (letter case ignored); -1 for anything else.
int ReadYesNo(const char *text)
{
    // Only the first character counts, so "no entry" reads as 0 and "Tuesday" as 1; null and empty
    // text both end in the default.
    switch (text ? text[0] : '\0') {
    case 'y': case 'Y': case 't': case 'T': return 1;
    case 'n': case 'N': case 'f': case 'F': return 0;
    default: return -1;
    }
}

// Reads exactly count digits and leaves p just behind them. A terminating zero is no digit, so a
// short text such as "200" ends the loop before p can pass its end.
bool ReadDigits(const char *&p, int count, int &value)
{
    value = 0;
    for (int i = 0; i < count; ++i, ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
    }
    return true;
}

// YYYYMMDD, or the same with '-', '.' or '/' between the parts; 0 when the
// text does not start with such a date.
std::int32_t DateNumber(const char *text)
{
    const char *p = text;
    while (IsWhiteSpace(*p))
        ++p;
    int year, month, day;
    if (!ReadDigits(p, 4, year))
        return 0;
    // The first separator, or its absence, binds the second: "2005-12-08" and "20051208" are read,
    // "2005-12/08" and "2005-1208" give 0.
    char sep = (*p == '-' || *p == '.' || *p == '/') ? *p : '\0';
    if (sep)
        ++p;
    if (!ReadDigits(p, 2, month))
        return 0;
    if (sep) {
        if (*p != sep)
            return 0;
        ++p;
    }
    if (!ReadDigits(p, 2, day) || month < 1 || month > 12 || day < 1 || day > 31)
        return 0;
    // 2005, 12 and 8 become 20050000 + 1200 + 8 = 20051208, so comparing the numbers compares the
    // dates. Text after the day is not looked at.
    return year * 10000 + month * 100 + day;
}

template <class T>
int ThreeWay(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Two texts byte by byte as -1, 0 or 1.  The size of a string comparison's
// own result is left open (glibc's memcmp gives the byte difference or 1
// depending on where the two texts lie in memory): only its sign is kept.
int ThreeWayText(std::string_view a, std::string_view b)
{
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Reals with NaN after every number, so that sorts get a strict weak ordering.
int ThreeWayFloat(float a, float b)
{
    bool na = std::isnan(a), nb = std::isnan(b);
    // A plain < is false both ways against NaN, which would make NaN equivalent to 1 and to 2 at
    // once and break a sort.
    if (na || nb)
        return na == nb ? 0 : (na ? 1 : -1);
    return ThreeWay(a, b);
}

}  // namespace

// ---- CMatchValue

void CMatchValue::Clear()
{
    // The raw cell is left alone: GetInt, GetFloat, GetBool and GetDate do not consult m_bSet and
    // still give the old value, while GetText reports the value as unset.
    m_strText = "?";
    m_bSet = false;
}

int CMatchValue::SetType(std::int32_t type)
{
    // Nothing is converted: the cell and the set flag stay, and the same bits are read by the new
    // type from here on.
    m_nType = type;
    return 0;
}

int CMatchValue::SetFromText(const char *text)
{
    // Stored before it is read, so after a failed read the new text stands beside the old value
    // and the old set flag.
    m_strText = text ? text : "";
    const char *t = m_strText.c_str();
    switch (m_nType) {
    case FIELD_TYPE_INTEGER: {
        std::int32_t v;
        if (!ParseInt32(t, v))
            return 1;
        SetRaw(static_cast<std::uint32_t>(v));
        break;
    }
    case FIELD_TYPE_FLOAT: {
        float v;
        if (!ParseFloat(t, v))
            return 2;
        SetRaw(std::bit_cast<std::uint32_t>(v));
        break;
    }
    case FIELD_TYPE_YORN: {
        int yes = ReadYesNo(t);
        if (yes < 0)
            return 3;
        SetRaw(static_cast<std::uint32_t>(yes));
        break;
    }
    case FIELD_TYPE_STRING:
        break;
    case FIELD_TYPE_DATE:
        // A text that is no date is stored as 0 and still counts as set.
        SetRaw(static_cast<std::uint32_t>(DateNumber(t)));
        break;
    default:
        return -1;
    }
    m_bSet = true;
    return 0;
}

int CMatchValue::SetInt(std::int32_t value)
{
    if (m_nType != FIELD_TYPE_INTEGER)
        return 1;
    // The stored text is not renewed: GetText shows the new number, while GetStoredText and
    // Matches go on using the earlier text.
    SetRaw(static_cast<std::uint32_t>(value));
    m_bSet = true;
    return 0;
}

std::int32_t CMatchValue::IntValue() const { return static_cast<std::int32_t>(m_uValue); }
float CMatchValue::FloatValue() const { return std::bit_cast<float>(m_uValue); }
bool CMatchValue::BoolValue() const { return (m_uValue & 0xFFu) != 0; }

int CMatchValue::GetText(std::string &text) const
{
    text.clear();
    if (!m_bSet)
        return 2;
    switch (m_nType) {
    case FIELD_TYPE_INTEGER:
        text = std::to_string(IntValue());
        return 0;
    case FIELD_TYPE_FLOAT: {
        // "%7.2f" in the C locale.
        char buffer[64];
        // The longest float in this form, a sign, 39 digits and ".00", takes 43 characters and
        // fits the buffer. 3.14159 gives "3.14" and gets three blanks in front; 12345.678 gives
        // "12345.68", already over seven, and stays whole.
        auto r = std::to_chars(buffer, buffer + sizeof buffer, FloatValue(), std::chars_format::fixed, 2);
        std::string digits = r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("nan");
        if (digits.size() < 7)
            text.assign(7 - digits.size(), ' ');
        text += digits;
        return 0;
    }
    case FIELD_TYPE_STRING:
        text = m_strText;
        return 0;
    case FIELD_TYPE_DATE:
        text = "a date?";
        return 0;
    case FIELD_TYPE_YORN:
        text = BoolValue() ? "Y" : "N";
        return 0;
    default:
        text = "Unknown field type";
        return 1;
    }
}

std::string CMatchValue::GetText() const
{
    std::string text;
    GetText(text);
    return text;
}

int CMatchValue::GetInt(std::int32_t &value) const
{
    // The output is written for a wrong type too, which Order relies on when the two values differ
    // in type.
    value = m_nType == FIELD_TYPE_INTEGER ? IntValue() : 0;
    return m_nType == FIELD_TYPE_INTEGER ? 0 : 1;
}

int CMatchValue::GetFloat(float &value) const
{
    value = m_nType == FIELD_TYPE_FLOAT ? FloatValue() : 0.0f;
    return m_nType == FIELD_TYPE_FLOAT ? 0 : 1;
}

int CMatchValue::GetBool(bool &value) const
{
    value = m_nType == FIELD_TYPE_YORN && BoolValue();
    return m_nType == FIELD_TYPE_YORN ? 0 : 1;
}

int CMatchValue::GetDate(std::int32_t &first, std::int32_t &second) const
{
    first = second = 0;
    if (m_nType != FIELD_TYPE_DATE)
        return 1;
    first = second = IntValue();
    return 0;
}

int CMatchValue::Order(const CMatchValue &other) const
{
    // The other value is read through this type's accessor, so one of
    // another type counts as zero or false.
    switch (m_nType) {
    case FIELD_TYPE_INTEGER: {
        std::int32_t a, b;
        GetInt(a);
        other.GetInt(b);
        return ThreeWay(a, b);
    }
    case FIELD_TYPE_DATE: {
        std::int32_t a, b, unused;
        GetDate(a, unused);
        other.GetDate(b, unused);
        return ThreeWay(a, b);
    }
    case FIELD_TYPE_FLOAT: {
        float a, b;
        GetFloat(a);
        other.GetFloat(b);
        return ThreeWayFloat(a, b);
    }
    case FIELD_TYPE_YORN: {
        bool a, b;
        GetBool(a);
        other.GetBool(b);
        return ThreeWay(a, b);
    }
    case FIELD_TYPE_STRING:
        // Strings are ordered by their shown text: an unset value gives an empty one and comes
        // before any non-empty text, and a value of another type takes part as GetText shows it.
        return ThreeWayText(GetText(), other.GetText());
    default:
        return 0;
    }
}

bool CMatchValue::IsLess(const CMatchValue &other) const { return Order(other) < 0; }
bool CMatchValue::IsGreater(const CMatchValue &other) const { return Order(other) > 0; }

// For numbers the criterion is an upper bound: with 10 stored, "7" and "10" give 0 and "12" gives
// -1. A text that cannot be read gives 0 for an integer or yes/no criterion but 1 for a real.
// Dates are not tested and give 0.
int CMatchValue::Compare(const char *candidate) const
{
    if (!m_bSet)
        return 0;
    const char *c = candidate ? candidate : "";
    switch (m_nType) {
    case FIELD_TYPE_INTEGER: {
        std::int32_t v;
        if (!ParseInt32(c, v))
            return 0;
        return IntValue() < v ? -1 : 0;
    }
    case FIELD_TYPE_FLOAT: {
        float v;
        if (!ParseFloat(c, v))
            return 1;
        return FloatValue() < v ? -1 : 0;
    }
    case FIELD_TYPE_STRING:
        return ThreeWayText(c, m_strText);
    case FIELD_TYPE_YORN: {
        int yes = ReadYesNo(c);
        if (yes < 0)
            return 0;
        return (yes == 1) == BoolValue() ? 0 : 1;
    }
    default:
        return 0;
    }
}

// Works on the stored text whatever the type, so an integer criterion given as "12" also finds
// "120".
bool CMatchValue::Matches(const char *candidate) const
{
    if (!m_bSet)
        return true;
    const char *c = candidate ? candidate : "";
    // A prefix, letters compared as a reader sees them ("MÜLL" finds "Müller").
    return StartsWithNoCase(c, m_strText);
}

// ---- CMatch

int CMatch::SetTerm(char letter)
{
    switch (letter) {
    case 'm': case 'M': m_nTerm = MATCH_MAY_BE_TERMINAL; break;
    case 'n': case 'N': m_nTerm = MATCH_NOT_TERMINAL; break;
    case 'y': case 'Y': m_nTerm = MATCH_TERMINAL; break;
    default: {
        // Thrown by pointer, so a handler has to catch a pointer; the terminal code keeps its
        // earlier value.
        auto *e = new CBrondiException;
        e->AddContext("CMatch::SetTerm", "Unknown terminal type.");
        throw e;
    }
    }
    return 0;
}

int CMatch::SetNumFields(int count)
{
    // Tested before the cast below, which would turn -1 into a huge size.
    if (count < 0)
        ThrowBrondiException("CMatch::SetNumFields", __LINE__, "Invalid field count.", "Parameter check");
    m_values.resize(static_cast<size_t>(count));
    return 0;
}

CMatchValue CMatch::GetField(int n) const
{
    if (n >= GetNumFields()) {
        auto *e = new CBrondiException;
        e->AddContext("CMatch::GetField", "Reference out of bounds.");
        throw e;
    }
    return m_values.at(static_cast<size_t>(n));
}

int CMatch::SetField(int n, const CMatchValue &value)
{
    m_values.at(static_cast<size_t>(n)) = value;
    return 0;
}

std::string CMatch::GetStdyAt(int n) const
{
    if (n < 0 || n >= GetNumStdys())
        ThrowBrondiException("CMatch::GetStdyAt", __LINE__, "Request for invalid study", "");
    return m_studies[static_cast<size_t>(n)];
}

void CMatch::Clear()
{
    m_nTerm = MATCH_NOT_TERMINAL;
    for (CMatchValue &v : m_values)
        v.Clear();
    m_strText.clear();
    m_studies.clear();
}

// ---- CMatchSorter

bool CMatchSorter::operator()(const CMatch &a, const CMatch &b) const
{
    // Equal rows must give false in both directions, so descending order asks IsGreater instead of
    // negating IsLess. The left value's type decides the comparison, so the field should have one
    // type in all rows. A field number outside a row throws in the middle of the sort.
    CMatchValue va = a.GetField(m_nField), vb = b.GetField(m_nField);
    return m_bAscending ? va.IsLess(vb) : va.IsGreater(vb);
}
