// What the settings-record savers share: one bound record (not owned), bound
// once; the end marker accepted; "version of keys" read and ignored; an
// unknown key reported with the file's name.
#pragma once

#include <string>

#include "BrondiException.h"
#include "KeyValueFile.h"

inline constexpr int kVersionOfKeysCode = 1;

template <class Record>
class CRecordSaver : public CKeyValueFile {
public:
    Record *GetObject() const { return m_pObject; }

    void ClearObject() override
    {
        CKeyValueFile::ClearObject();
        m_pObject = nullptr;
    }
    void DoItemNull(int code, const char *name) override
    {
        if (code != KVF_KEY_END)
            CKeyValueFile::DoItemNull(code, name);
    }
    void DoItemInt(int code, const char *name, std::int32_t value) override
    {
        if (code != kVersionOfKeysCode)
            CKeyValueFile::DoItemInt(code, name, value);
    }

protected:
    CRecordSaver() = default;

    void BindObject(Record *record, const char *context, const char *twiceCategory, const char *nullCategory)
    {
        if (m_pObject)
            ThrowBrondiException(context, __LINE__, "SetObject called more than once ", twiceCategory);
        if (!record)
            ThrowBrondiException(context, __LINE__, "Called with null object ", nullCategory);
        m_pObject = record;
    }
    Record &BoundObject(const char *context) const
    {
        if (!m_pObject)
            ThrowBrondiException(context, __LINE__, "No object set.", "Sanity check");
        return *m_pObject;
    }
    // form holds two %s: the key as read, then the file's name.
    [[noreturn]] void ReportUnknownKey(const char *context, const char *form, const char *key,
                                       const char *category) const
    {
        CString message;
        message.Format(form, key ? key : "", GetFileName().GetString());
        ThrowBrondiException(context, __LINE__, message, category);
    }

    Record *m_pObject = nullptr;
};

// Refuses to write an enumerated setting whose value has no name (a name read
// from a file that matched no row): the record could not be read back.
template <class Wrapper>
void RequireEnumName(const Wrapper &value, const char *key, const char *context)
{
    if (!value.HasName()) {
        CString message;
        message.Format("The value of \"%s\" matches no name (%d); the record is not written.", key,
                       static_cast<int>(value.m_value));
        ThrowBrondiException(context, __LINE__, message, "Parameter check");
    }
}
