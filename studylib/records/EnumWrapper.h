// An enumerated setting of a settings record: one 32-bit value with the
// table of names under which the record files store it.
#pragma once

#include <cstdint>
#include <string>

#include "KeyValueFile.h"  // enumLookUpStruct and its look-ups, KVF_KEY_TABLE_END
#include "TextUtils.h"
#include "afx.h"

// Table is an array of rows ended by a row whose value is KVF_KEY_TABLE_END.
template <class Enum, const enumLookUpStruct *Table>
class CEnumWrapper : public CObject {
public:
    CEnumWrapper(std::int32_t value = 0) : m_value(value) {}
    explicit CEnumWrapper(const char *name) { SetFromName(name); }
    CEnumWrapper(const CEnumWrapper &) = default;
    CEnumWrapper &operator=(const CEnumWrapper &) = default;
    ~CEnumWrapper() override = default;

    // The first row whose name equals name (letter case ignored) gives the
    // value; with none the value becomes KVF_KEY_TABLE_END and the result is false.
    bool SetFromName(const char *name)
    {
        m_value = CKeyValueFile::FindKeyCode(Table, name);
        return m_value != KVF_KEY_TABLE_END;
    }

    // The name of the held value; a value without a row has no name (empty text).
    std::string GetName() const
    {
        const char *name = CKeyValueFile::FindKeyName(Table, m_value);
        return name ? name : std::string();
    }

    // False for a value that no row holds (a name read that matched no row):
    // such a value cannot be written back.
    bool HasName() const { return CKeyValueFile::FindKeyName(Table, m_value) != nullptr; }

    static const enumLookUpStruct *GetTable() { return Table; }

    bool operator==(Enum other) const { return m_value == static_cast<std::int32_t>(other); }

    std::int32_t m_value = 0;
};

enum contype_def_enum : std::int32_t {
    CONTYPE_UNKNOWN = 0,
    CONTYPE_BRONDI_SERVER = 1,       // HTTP transfer service
    CONTYPE_FTP_SERVER = 2,          // plain FTP folder
    CONTYPE_BRONDI_FTP_SERVER = 3,   // FTP study store
    CONTYPE_DICOM_QR = 4,
    CONTYPE_DISK_DIRECTORY = 5,      // disk folder or CD drive
};

enum speed_def_enum : std::int32_t {
    SPEED_UNKNOWN = 0,
    SPEED_SLOW = 1,
    SPEED_FAST = 2,
};

enum comptype_def_enum : std::int32_t {
    COMPTYPE_UNKNOWN = 0,
    COMPTYPE_JPEG12 = 1,
    COMPTYPE_WAVELET = 2,
    COMPTYPE_ORIGINAL = 3,
};

// Value 1 is the finest step, then 0, 2, 3, 4.
enum compqual_def_enum : std::int32_t {
    COMPQUAL_MED_HIGH = 0,
    COMPQUAL_HIGH = 1,
    COMPQUAL_MED = 2,
    COMPQUAL_MED_LOW = 3,
    COMPQUAL_LOW = 4,
};

enum qrroot_def_enum : std::int32_t {
    QRROOT_PATIENT = 0,
    QRROOT_STUDY = 1,
};

enum lossless_def_enum : std::int32_t {
    LOSSLESS_NONE_FAST = 0,
    LOSSLESS_NORMAL = 1,
    LOSSLESS_MAX_SLOW = 2,
};

extern const enumLookUpStruct contype_def_table[];
extern const enumLookUpStruct speed_def_table[];
extern const enumLookUpStruct comptype_def_table[];
extern const enumLookUpStruct compqual_def_table[];
extern const enumLookUpStruct qrroot_def_table[];
extern const enumLookUpStruct lossless_def_table[];

using CConnectionTypeEnum = CEnumWrapper<contype_def_enum, contype_def_table>;
using CConnectionSpeedEnum = CEnumWrapper<speed_def_enum, speed_def_table>;
using CCompressionTypeEnum = CEnumWrapper<comptype_def_enum, comptype_def_table>;
using CCompressionQualityEnum = CEnumWrapper<compqual_def_enum, compqual_def_table>;
using CQueryRootEnum = CEnumWrapper<qrroot_def_enum, qrroot_def_table>;
using CLosslessEnum = CEnumWrapper<lossless_def_enum, lossless_def_table>;
