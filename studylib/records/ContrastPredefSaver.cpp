/*
 * Translates one contrast preset to and from the keys of its file. On writing, WriteUserData sends
 * the members of the bound preset out under their codes. On reading, the items arrive by type and
 * the DoItem methods store each in the member its code stands for. SetObject has to bind a preset
 * before either direction starts.
 */
#include "ContrastPredefSaver.h"

namespace {

// A code ties a row of kKeys to the write call and to the case that stores the value, so a new key
// needs all of these. Codes must differ from each other and from the KVF_ and version codes in the
// same table.
enum : int {
    kName = 2,
    kFactory = 3,
    kSetColorTable = 4,
    kSetGamma = 5,
    kSetInvert = 6,
    kSetRange = 7,
    kSetUseStudyMinMax = 8,
    kUseStudyMinMax = 9,
    kColorTableName = 10,
    kGamma = 11,
    kInvert = 12,
    kLow = 13,
    kRangeType = 14,
    kUp = 15,
};

// The type in a row has to agree with the handler that knows its code: kGamma is a float row and
// DoItemFloat stores it. The range type has a user type because its value is a name from
// rangetype_def.
const KeyTableRow kKeys[] = {
    {KVF_KEY_UNDEFINED, KVF_TYPE_UNKNOWN, "Undefined key"},
    {KVF_KEY_HEADER, KVF_TYPE_NULL, "Contrast Predefined saver"},
    {kColorTableName, KVF_TYPE_TEXT, "colortable name"},
    {kName, KVF_TYPE_TEXT, "contrast name"},
    {KVF_KEY_END, KVF_TYPE_NULL, "end of contrast predefined saver"},
    {kFactory, KVF_TYPE_BOOL, "factory template"},
    {kGamma, KVF_TYPE_FLOAT, "gamma"},
    {kInvert, KVF_TYPE_BOOL, "invert colortable"},
    {kLow, KVF_TYPE_FLOAT, "low"},
    {kRangeType, KVF_TYPE_USER_FIRST, "rangetype"},
    {kSetColorTable, KVF_TYPE_BOOL, "set colortable"},
    {kSetGamma, KVF_TYPE_BOOL, "set gamma"},
    {kSetInvert, KVF_TYPE_BOOL, "set invert colortable"},
    {kSetRange, KVF_TYPE_BOOL, "set range"},
    {kSetUseStudyMinMax, KVF_TYPE_BOOL, "set usestudyminmax"},
    {kUp, KVF_TYPE_FLOAT, "up"},
    {kUseStudyMinMax, KVF_TYPE_BOOL, "usestudyminmax"},
    {kVersionOfKeysCode, KVF_TYPE_INT, "version of keys"},
    {KVF_KEY_TABLE_END, KVF_TYPE_NULL, "None"},
};

}  // namespace

IMPLEMENT_SERIAL(CContrastPredefSaver, CKeyValueFile, 100)

CContrastPredefSaver::CContrastPredefSaver()
{
    ClearObject();
    SetKeyTable(kKeys);
}

void CContrastPredefSaver::SetObject(CContrastPredef *preset)
{
    BindObject(preset, "CContrastPredefSaver::SetObject", "Programming error", "Sanity check");
}

void CContrastPredefSaver::WriteUserData()
{
    const CContrastPredef &p = BoundObject("CContrastPredefSaver::WriteUserData");
    // Checked before the first key goes out, because a value with no row in rangetype_def has no
    // name to write.
    RequireEnumName(p.m_rangeType, "rangetype", "CContrastPredefSaver::WriteUserData");
    NewKeyInt(kVersionOfKeysCode, 1);
    NewKeyText(kName, p.m_strName);
    NewKeyBool(kFactory, p.m_bFactoryTemplate);
    // A value is written even when its set flag is false, so gamma 2.0 with m_bSetGamma false
    // keeps both parts in the file.
    NewKeyBool(kSetRange, p.m_bSetRange);
    NewKeyEnumType(kRangeType, rangetype_def, p.m_rangeType.m_value);
    NewKeyFloat(kLow, p.m_fLow);
    NewKeyFloat(kUp, p.m_fUp);
    NewKeyBool(kSetGamma, p.m_bSetGamma);
    NewKeyFloat(kGamma, p.m_fGamma);
    NewKeyBool(kSetUseStudyMinMax, p.m_bSetUseStudyMinMax);
    NewKeyBool(kUseStudyMinMax, p.m_bUseStudyMinMax);
    NewKeyBool(kSetColorTable, p.m_bSetColorTable);
    NewKeyText(kColorTableName, p.m_strColorTableName);
    NewKeyBool(kSetInvert, p.m_bSetInvertColorTable);
    NewKeyBool(kInvert, p.m_bInvertColorTable);
    // The end key carries no value and closes the record, so new keys belong above it.
    NewKeyText(KVF_KEY_END, nullptr);
}

// Stores the two text keys; any other text code goes on to the base class, as in the float, bool
// and user handlers.
void CContrastPredefSaver::DoItemText(int code, const char *name, const char *text)
{
    CContrastPredef &p = BoundObject("CContrastPredefSaver::DoItemText");
    switch (code) {
    case kName: p.m_strName = text; break;
    case kColorTableName: p.m_strColorTableName = text; break;
    default: CKeyValueFile::DoItemText(code, name, text);
    }
}

void CContrastPredefSaver::DoItemFloat(int code, const char *name, float value)
{
    CContrastPredef &p = BoundObject("CContrastPredefSaver::DoItemFloat");
    switch (code) {
    case kGamma: p.m_fGamma = value; break;
    case kLow: p.m_fLow = value; break;
    case kUp: p.m_fUp = value; break;
    default: CKeyValueFile::DoItemFloat(code, name, value);
    }
}

void CContrastPredefSaver::DoItemBool(int code, const char *name, bool value)
{
    CContrastPredef &p = BoundObject("CContrastPredefSaver::DoItemBool");
    switch (code) {
    case kFactory: p.m_bFactoryTemplate = value; break;
    case kSetColorTable: p.m_bSetColorTable = value; break;
    case kSetGamma: p.m_bSetGamma = value; break;
    case kSetInvert: p.m_bSetInvertColorTable = value; break;
    case kSetRange: p.m_bSetRange = value; break;
    case kSetUseStudyMinMax: p.m_bSetUseStudyMinMax = value; break;
    case kUseStudyMinMax: p.m_bUseStudyMinMax = value; break;
    case kInvert: p.m_bInvertColorTable = value; break;
    default: CKeyValueFile::DoItemBool(code, name, value);
    }
}

// Turns the range type's name back into its value, ignoring letter case: "Percentile" gives 2. A
// name without a row does not stop the read here; it leaves KVF_KEY_TABLE_END in the member, which
// the name check in WriteUserData is there to catch.
void CContrastPredefSaver::DoItemUser(int code, const char *name, const char *text)
{
    CContrastPredef &p = BoundObject("CContrastPredefSaver::DoItemUser");
    if (code == kRangeType)
        p.m_rangeType.SetFromName(text);
    else
        CKeyValueFile::DoItemUser(code, name, text);
}

// Reports the key alone; the code and the value text are not used, and the bound preset stays
// unchanged.
void CContrastPredefSaver::DoItemUnknown(int, const char *key, const char *)
{
    ReportUnknownKey("CContrastPredefSaver::DoItemUnknown", "Unknown key [%s] in contrast saver '%s'.", key,
                     "Sanity check");
}
