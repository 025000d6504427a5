// What a location can search, level by level: a table of field descriptors
// numbered from 0 and a list of search levels naming their fields by number.
// Rows of search results carry one value per field of their level and take
// their value types from the field types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Field types; the same codes are the value types of the result rows.
enum : std::int32_t {
    FIELD_TYPE_UNKNOWN = 0,
    FIELD_TYPE_INTEGER = 1,
    FIELD_TYPE_FLOAT = 2,
    FIELD_TYPE_STRING = 3,
    FIELD_TYPE_DATE = 4,
    FIELD_TYPE_YORN = 5,
    FIELD_TYPE_NOT_FOUND = -253,  // a type name that the table lacks
};

// The type code of a name (letter case ignored), or FIELD_TYPE_NOT_FOUND.
std::int32_t FieldTypeFromName(const char *name);
// The name of a type code; "unknown" for a code outside the table.
const char *FieldTypeName(std::int32_t type);

class CDirField {
public:
    CDirField() = default;
    CDirField(bool searchable, const std::string &name, std::int32_t width, bool visible, bool key,
              const char *typeName);

    std::string GetName() const { return m_strName; }
    int SetName(const std::string &name);
    int SetSearchable(bool searchable);
    int SetWidth(std::int32_t width);
    int SetVisible(bool visible);
    int SetKey(bool key);
    // Looks the name up in the type table; an unknown name gives FIELD_TYPE_NOT_FOUND.
    int SetType(const char *typeName);
    void GetTypeName(std::string &name) const { name = FieldTypeName(m_nType); }

    std::int32_t GetType() const { return m_nType; }
    bool IsSearchable() const { return m_bSearchable; }
    std::int32_t GetWidth() const { return m_nWidth; }
    bool IsVisible() const { return m_bVisible; }
    bool IsKey() const { return m_bKey; }

private:
    std::int32_t m_nType = FIELD_TYPE_UNKNOWN;
    std::string m_strName = "not set yet";
    bool m_bSearchable = false;
    std::int32_t m_nWidth = 0;
    bool m_bVisible = false;
    bool m_bKey = false;
};

class CDirLevelCapability {
public:
    int SetName(const std::string &name);
    int SetLimitLevel(bool limit);
    // 'N' rows not terminal, 'M' may be terminal, 'Y' terminal.
    int SetTerm(char letter);
    std::string GetName() const { return m_strName; }
    bool IsLimitLevel() const { return m_bLimitLevel; }
    char GetTerm() const { return m_cTerm; }

    // Each appends the field number and returns its index in that list.
    int AddField(std::int32_t field);
    int AddQuickSearchField(std::int32_t field);
    int AddSentField(std::int32_t field);
    int AddDisplayField(std::int32_t field);
    // AddField, then the lists whose flags are set; returns AddField's index.
    int AddFieldWithFlags(std::int32_t field, bool quick, bool sent, bool displayed);

    int GetNumFields() const { return static_cast<int>(m_fields.size()); }
    int GetNumQuickSearchFields() const { return static_cast<int>(m_quick.size()); }
    int GetNumSentFields() const { return static_cast<int>(m_sent.size()); }
    int GetNumDisplayFields() const { return static_cast<int>(m_display.size()); }

    // An index outside the list throws the library exception ("Parameter check").
    std::int32_t GetFieldNum(int index) const;
    std::int32_t GetSentFNum(int index) const;
    // An index outside the list throws std::out_of_range.
    std::int32_t GetQuickSearchFNum(int index) const;
    std::int32_t GetDisplayFNum(int index) const;

private:
    std::string m_strName;
    bool m_bLimitLevel = false;
    char m_cTerm = 'N';
    std::vector<std::int32_t> m_quick;
    std::vector<std::int32_t> m_sent;
    std::vector<std::int32_t> m_display;
    std::vector<std::int32_t> m_fields;
};

class CDirCapability {
public:
    CDirCapability() { Clear(); }

    // No levels, no fields, reserved value and location flag 0.
    void Clear();
    int SetNumLevels(int count);
    int GetNumLevels() const { return m_nLevels; }
    CDirLevelCapability GetLevelCap(int level) const;
    // Level n == the level count appends a level; beyond that throws.
    int SetLevelCap(int level, const CDirLevelCapability &cap);

    // Sizes the field table (new fields default-constructed) before SetField.
    int SetNumFields(int count);
    int GetNumFields() const { return static_cast<int>(m_fields.size()); }
    CDirField GetField(int field) const;
    int SetField(int field, const CDirField &value);

    std::int32_t GetReserved() const { return m_nReserved; }
    void SetReserved(std::int32_t value) { m_nReserved = value; }
    bool GetLocationFlag() const { return m_bLocationFlag; }
    void SetLocationFlag(bool flag) { m_bLocationFlag = flag; }

private:
    std::int32_t m_nLevels = 0;
    std::int32_t m_nReserved = 0;
    bool m_bLocationFlag = false;
    std::vector<CDirField> m_fields;
    std::vector<CDirLevelCapability> m_levels;
};
