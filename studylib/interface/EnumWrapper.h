// An enumerated setting together with its table of names.  Settings files
// store the name of the value and read it back by name, letter case ignored;
// a name that matches no row leaves the value KVF_KEY_TABLE_END (-253).
#pragma once

#include <cstdint>
#include <string>

#include "KeyValueFile.h"
#include "TextUtils.h"
#include "afx.h"

template <class Enum, const enumLookUpStruct *Table>
class CEnumWrapper : public CObject {
public:
    CEnumWrapper(std::int32_t value = 0) : m_value(value) {}
    explicit CEnumWrapper(const char *name) { SetFromName(name); }
    CEnumWrapper(const CEnumWrapper &) = default;
    CEnumWrapper &operator=(const CEnumWrapper &) = default;
    ~CEnumWrapper() override = default;

    // The first row whose name matches, letter case ignored; -253 and false when none does.
    bool SetFromName(const char *name)
    {
        m_value = CKeyValueFile::FindKeyCode(Table, name ? name : "");
        return m_value != KVF_KEY_TABLE_END;
    }
    // The name of the row holding the value; empty when no row does.
    std::string GetName() const
    {
        const char *name = FindName(m_value);
        return name ? name : "";
    }
    bool HasName() const { return FindName(m_value) != nullptr; }
    Enum GetValue() const { return static_cast<Enum>(m_value); }
    static const enumLookUpStruct *GetTable() { return Table; }

    static const char *FindName(std::int32_t value)
    {
        for (const enumLookUpStruct *row = Table; row->value != KVF_KEY_TABLE_END; ++row)
            if (row->value == value)
                return row->name;
        return nullptr;
    }

    std::int32_t m_value = 0;
};
