// Rows of a search result.  A row (CMatch) holds one typed value
// (CMatchValue) per field of its search level, a terminal code, a free text
// and the references of the studies behind it.  A row also serves as a
// search request: its values are the criteria that candidate texts are
// tested against.  CMatchSorter orders rows by one field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DirCapability.h"

class CMatchValue {
public:
    CMatchValue() { Clear(); }

    // Text "?" and the set flag off; type and value stay.
    void Clear();
    int SetType(std::int32_t type);
    std::int32_t GetType() const { return m_nType; }
    bool IsSet() const { return m_bSet; }
    // The text last given to SetFromText ("?" after Clear).
    const std::string &GetStoredText() const { return m_strText; }

    // Stores the text, then reads it by the value's type.  0 on success;
    // 1, 2 or 3 when an integer, real or yes/no value cannot be read (the
    // value then keeps what it held); -1 for a type outside the table.
    int SetFromText(const char *text);
    int SetFromText(const std::string &text) { return SetFromText(text.c_str()); }
    // Only for integer values: 0; any other type: 1 and nothing changes.
    int SetInt(std::int32_t value);

    // The value as shown: 0, 2 for an unset value (empty text), 1 for an unknown type.
    int GetText(std::string &text) const;
    std::string GetText() const;
    int GetInt(std::int32_t &value) const;
    int GetFloat(float &value) const;
    int GetBool(bool &value) const;
    // Dates hold the number of their text when it reads as a year, month and
    // day (20051208 for "20051208" or "2005-12-08"), else 0.
    int GetDate(std::int32_t &first, std::int32_t &second) const;

    // Orders values of this value's type; values of unknown types are all equivalent.
    bool IsLess(const CMatchValue &other) const;
    bool IsGreater(const CMatchValue &other) const;

    // Tests a candidate text against this value as a criterion; 0 when it
    // satisfies it.  -1, 0 or 1 (for strings the byte-wise order of the
    // candidate against the stored text), wherever the texts lie in memory.
    int Compare(const char *candidate) const;
    int Compare(const std::string &candidate) const { return Compare(candidate.c_str()); }
    // True when unset, or when the candidate begins with the stored text (letter case ignored).
    bool Matches(const char *candidate) const;
    bool Matches(const std::string &candidate) const { return Matches(candidate.c_str()); }

private:
    // -1, 0 or 1 by this value's type.
    int Order(const CMatchValue &other) const;
    std::int32_t IntValue() const;
    float FloatValue() const;
    bool BoolValue() const;
    void SetRaw(std::uint32_t raw) { m_uValue = raw; }

    bool m_bSet = false;
    std::int32_t m_nType = FIELD_TYPE_UNKNOWN;
    std::string m_strText = "?";
    std::uint32_t m_uValue = 0;  // integer, real or boolean (first byte) by the type
};

// Terminal codes of a row.
enum : std::int32_t {
    MATCH_NOT_TERMINAL = 0,
    MATCH_MAY_BE_TERMINAL = 10,
    MATCH_TERMINAL = 20,
};

class CMatch {
public:
    CMatch() { m_values.reserve(10); }

    // 'N', 'M' or 'Y' in either case; any other letter throws the library exception.
    int SetTerm(char letter);
    std::int32_t GetTerm() const { return m_nTerm; }
    void SetTermCode(std::int32_t code) { m_nTerm = code; }

    // Exactly count values: new ones fresh, surplus ones dropped.
    int SetNumFields(int count);
    int GetNumFields() const { return static_cast<int>(m_values.size()); }
    // A copy of value n; n >= count throws the library exception, a negative n std::out_of_range.
    CMatchValue GetField(int n) const;
    // Replaces value n; an index outside the values throws std::out_of_range.
    int SetField(int n, const CMatchValue &value);

    const std::string &GetText() const { return m_strText; }
    void SetText(const std::string &text) { m_strText = text; }

    int GetNumStdys() const { return static_cast<int>(m_studies.size()); }
    void AddStdy(const std::string &reference) { m_studies.push_back(reference); }
    // A copy of study reference n; any other index throws the library exception.
    std::string GetStdyAt(int n) const;

    // Terminal code 0, every value cleared (types and count kept), text and references emptied.
    void Clear();

private:
    std::int32_t m_nTerm = MATCH_NOT_TERMINAL;
    std::vector<CMatchValue> m_values;
    std::string m_strText;
    std::vector<std::string> m_studies;
};

// Ordering predicate of the result lists: by one field, ascending or descending.
class CMatchSorter {
public:
    CMatchSorter(std::int32_t field, bool ascending) : m_nField(field), m_bAscending(ascending) {}
    bool operator()(const CMatch &a, const CMatch &b) const;

private:
    std::int32_t m_nField;
    bool m_bAscending;
};
