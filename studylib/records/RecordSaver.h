// What the settings-record savers share: one bound record (not owned), bound
// once; the end marker accepted; "version of keys" read and ignored; an
// unknown key reported with the file's name; and the writers' one way of
// writing a record into a new numbered file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "BrondiException.h"
#include "KeyValueFile.h"

inline constexpr int kVersionOfKeysCode = 1;

// A packed point of the files: x from the low, y from the high 16 bits, each sign-extended.
inline CPoint UnpackPoint(std::int32_t packed)
{
    return CPoint(static_cast<std::int16_t>(packed & 0xFFFF),
                  static_cast<std::int16_t>((static_cast<std::uint32_t>(packed) >> 16) & 0xFFFF));
}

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

    void BindObject(Record *record, const char *context, const char *twiceCategory, const char *nullCategory,
                    const char *twiceMessage = "SetObject called more than once ",
                    const char *nullMessage = "Called with null object ")
    {
        if (m_pObject)
            ThrowBrondiException(context, __LINE__, twiceMessage, twiceCategory);
        if (!record)
            ThrowBrondiException(context, __LINE__, nullMessage, nullCategory);
        m_pObject = record;
    }
    Record &BoundObject(const char *context, const char *missingMessage = "No object set.") const
    {
        if (!m_pObject)
            ThrowBrondiException(context, __LINE__, missingMessage, "Sanity check");
        return *m_pObject;
    }
    // ReadAll with its failure turned into the error text (the category put
    // first when asked), a false result and threw set; the record keeps what
    // was read.
    bool ReadAllCatching(std::string *error, bool categoryFirst, bool *threw = nullptr)
    {
        if (error)
            error->clear();
        if (threw)
            *threw = true;
        try {
            const bool ok = ReadAll() != FALSE;
            if (threw)
                *threw = false;
            return ok;
        } catch (CBrondiException *e) {
            if (error)
                *error = ((categoryFirst ? FirstCategory(*e) : CString()) + FirstMessage(*e)).str();
            e->Delete();
        } catch (CException *e) {
            char text[256] = "";
            e->GetErrorMessage(text, sizeof text);
            if (error)
                *error = text;
            e->Delete();
        }
        return false;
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

// Refuses to write an enumerated setting whose value has no name in its table
// (a name read from a file that matched no row): the record could not be read back.
inline void RequireTableName(const enumLookUpStruct *table, std::int32_t value, const char *key, const char *context)
{
    if (CKeyValueFile::FindKeyName(table, value))
        return;
    CString message;
    message.Format("The value of \"%s\" matches no name (%d); the record is not written.", key,
                   static_cast<int>(value));
    ThrowBrondiException(context, __LINE__, message, "Parameter check");
}

template <class Wrapper>
void RequireEnumName(const Wrapper &value, const char *key, const char *context)
{
    RequireTableName(Wrapper::GetTable(), value.m_value, key, context);
}

// Writes the record bound to saver into the first free numbered file
// "<base>_NN.<extension>": the whole record goes to a temporary file beside
// it, is flushed, and takes the number in the step that publishes it, so no
// empty or cut record ever stands among the good ones.  prepare, when given,
// runs on the new (still empty) temporary file first (a mode to set).
// replaces names the records of the same folder that the new one takes the
// place of: they go once the new name is on disk, and a writer killed in
// between leaves a journal by which the next reader of the folder passes
// them over and removes them, so the folder never holds both for long.
// Whatever fails, no new file is left and the replaced records stay.
// Returns the new file's name.
std::string WriteNumberedRecord(CKeyValueFile &saver, const std::string &base, const char *extension,
                                const std::function<void(const std::string &path)> &prepare = nullptr,
                                const std::vector<std::string> &replaces = {});

// Writes the record bound to saver into the file of its own name at path,
// replacing that file in one step, as a staged set whose journal names the
// other records of the folder it replaces (replaces, which need not leave
// out path itself nor its other spellings on a folder that ignores letter
// case: a name that leads to the new file never goes).  A writer killed
// at any step leaves the old record or the new one, and the next reader
// passes the replaced ones over and removes them.  Whatever fails before
// the new name is given, the old files stay; should a replaced record not
// go, the new one stays and the failure is thrown.
void WriteRecordReplacing(CKeyValueFile &saver, const std::string &path,
                          const std::function<void(const std::string &path)> &prepare,
                          const std::vector<std::string> &replaces);
