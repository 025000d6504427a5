/*
 * Keeps a numbered table of field descriptors and a list of search levels that refer to those
 * fields by number. A caller sizes the table with SetNumFields, fills it with SetField and adds
 * levels in order with SetLevelCap. Field numbers put into a level are not checked against the
 * table. GetLevelCap and GetField return copies, so a change has to be written back with the
 * matching setter.
 */
#include "DirCapability.h"

#include "BrondiException.h"
#include "TextUtils.h"

namespace {

struct FieldTypeRow {
    std::int32_t code;
    const char *name;
};

const FieldTypeRow kFieldTypes[] = {
    {FIELD_TYPE_UNKNOWN, "unknown"}, {FIELD_TYPE_INTEGER, "integer"}, {FIELD_TYPE_FLOAT, "float"},
    {FIELD_TYPE_STRING, "string"},   {FIELD_TYPE_DATE, "date"},       {FIELD_TYPE_YORN, "yorn"},
};

[[noreturn]] void ThrowParameter(const char *where, int line, const char *message)
{
    ThrowBrondiException(where, line, message, "Parameter check");
}

}  // namespace

// A null name is replaced before the comparison, so StrCmpNoCase never receives it.
std::int32_t FieldTypeFromName(const char *name)
{
    for (const FieldTypeRow &row : kFieldTypes)
        if (StrCmpNoCase(row.name, name ? name : "") == 0)
            return row.code;
    return FIELD_TYPE_NOT_FOUND;
}

// Not an exact inverse of FieldTypeFromName: FIELD_TYPE_NOT_FOUND also comes out as "unknown", and
// that name converts back to FIELD_TYPE_UNKNOWN.
const char *FieldTypeName(std::int32_t type)
{
    for (const FieldTypeRow &row : kFieldTypes)
        if (row.code == type)
            return row.name;
    return "unknown";
}

// ---- CDirField

CDirField::CDirField(bool searchable, const std::string &name, std::int32_t width, bool visible, bool key,
                     const char *typeName)
    : m_strName(name), m_bSearchable(searchable), m_nWidth(width), m_bVisible(visible), m_bKey(key)
{
    SetType(typeName);
}

int CDirField::SetName(const std::string &name)
{
    m_strName = name;
    return 0;
}

int CDirField::SetSearchable(bool searchable)
{
    m_bSearchable = searchable;
    return 0;
}

int CDirField::SetWidth(std::int32_t width)
{
    m_nWidth = width;
    return 0;
}

int CDirField::SetVisible(bool visible)
{
    m_bVisible = visible;
    return 0;
}

int CDirField::SetKey(bool key)
{
    m_bKey = key;
    return 0;
}

int CDirField::SetType(const char *typeName)
{
    m_nType = FieldTypeFromName(typeName);
    return 0;
}

// ---- CDirLevelCapability

int CDirLevelCapability::SetName(const std::string &name)
{
    m_strName = name;
    return 0;
}

int CDirLevelCapability::SetLimitLevel(bool limit)
{
    m_bLimitLevel = limit;
    return 0;
}

int CDirLevelCapability::SetTerm(char letter)
{
    m_cTerm = letter;
    return 0;
}

namespace {
// The index is that of the new last entry, so the first call on a list returns 0. Repeated numbers
// are kept.
int Append(std::vector<std::int32_t> &list, std::int32_t field)
{
    list.push_back(field);
    return static_cast<int>(list.size()) - 1;
}
}  // namespace

int CDirLevelCapability::AddField(std::int32_t field) { return Append(m_fields, field); }
int CDirLevelCapability::AddQuickSearchField(std::int32_t field) { return Append(m_quick, field); }
int CDirLevelCapability::AddSentField(std::int32_t field) { return Append(m_sent, field); }
int CDirLevelCapability::AddDisplayField(std::int32_t field) { return Append(m_display, field); }

// The result is the position in m_fields only. The other lists grow on their own, so the same
// field can be at 3 there and at 0 in m_sent.
int CDirLevelCapability::AddFieldWithFlags(std::int32_t field, bool quick, bool sent, bool displayed)
{
    int index = AddField(field);
    if (quick)
        AddQuickSearchField(field);
    if (sent)
        AddSentField(field);
    if (displayed)
        AddDisplayField(field);
    return index;
}

std::int32_t CDirLevelCapability::GetFieldNum(int index) const
{
    if (index < 0 || index >= GetNumFields())
        ThrowParameter("CDirLevelCapability::GetFieldNum", __LINE__, "Invalid index requested");
    return m_fields[static_cast<size_t>(index)];
}

std::int32_t CDirLevelCapability::GetSentFNum(int index) const
{
    if (index < 0 || index >= GetNumSentFields())
        ThrowParameter("CDirLevelCapability::GetSentFNum", __LINE__, "Invalid index requested");
    return m_sent[static_cast<size_t>(index)];
}

// at() does the range check: a negative index turns into a huge size_t and throws as well.
std::int32_t CDirLevelCapability::GetQuickSearchFNum(int index) const
{
    return m_quick.at(static_cast<size_t>(index));
}

std::int32_t CDirLevelCapability::GetDisplayFNum(int index) const
{
    return m_display.at(static_cast<size_t>(index));
}

// ---- CDirCapability

void CDirCapability::Clear()
{
    m_levels.clear();
    m_fields.clear();
    m_nLevels = 0;
    m_nReserved = 0;
    m_bLocationFlag = false;
}

// Keeps m_nLevels equal to m_levels.size(), which the level checks rely on. Growing appends
// default levels, shrinking drops the last ones.
int CDirCapability::SetNumLevels(int count)
{
    if (count < 0)
        ThrowParameter("CDirCapability::SetNumLevels", __LINE__, "Invalid level count.");
    m_levels.resize(static_cast<size_t>(count));
    m_nLevels = count;
    return 0;
}

CDirLevelCapability CDirCapability::GetLevelCap(int level) const
{
    // Catches levels that are too high; a negative one reaches at(), which throws
    // std::out_of_range.
    if (level >= m_nLevels)
        ThrowParameter("CDirCapability::GetLevelCap", __LINE__, "Invalid level.");
    return m_levels.at(static_cast<size_t>(level));
}

int CDirCapability::SetLevelCap(int level, const CDirLevelCapability &cap)
{
    // Levels are added in order, one past the end at a time.
    if (level == m_nLevels)
        SetNumLevels(m_nLevels + 1);
    // m_nLevels has already grown if a level was appended. With 2 levels, level 2 makes it 3 and
    // passes, while level 3 throws.
    if (level >= m_nLevels)
        ThrowParameter("CDirCapability::SetLevelCap", __LINE__, "Invalid level.");
    m_levels.at(static_cast<size_t>(level)) = cap;
    return 0;
}

int CDirCapability::SetNumFields(int count)
{
    if (count < 0)
        ThrowParameter("CDirCapability::SetNumFields", __LINE__, "Invalid field number.");
    // Shrinking drops the last fields but leaves the field numbers held by the levels as they are.
    m_fields.resize(static_cast<size_t>(count));
    return 0;
}

CDirField CDirCapability::GetField(int field) const
{
    if (field < 0 || field >= GetNumFields())
        ThrowParameter("CDirCapability::GetField", __LINE__, "Invalid field number.");
    return m_fields[static_cast<size_t>(field)];
}

// Unlike SetLevelCap this does not grow the table: after SetNumFields(3) fields 0 to 2 can be set
// and 3 throws.
int CDirCapability::SetField(int field, const CDirField &value)
{
    if (field >= GetNumFields())
        ThrowParameter("CDirCapability::SetField", __LINE__, "Invalid field number.");
    m_fields.at(static_cast<size_t>(field)) = value;
    return 0;
}
