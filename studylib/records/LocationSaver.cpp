/*
 * Converts one CLocation to and from keyed entries, with kKeys as the vocabulary of both
 * directions. Writing goes through WriteUserData, which puts out a key for each setting and closes
 * with the end marker. Reading comes back one item at a time through the DoItem handlers, which
 * store a value by its code. SetObject has to bind the record before either direction starts. A
 * key that is not known ends in DoItemUnknown, whose message passes through KeyForMessage first.
 */
#include "LocationSaver.h"

#include <algorithm>

namespace {

// Numbering starts at 2 because 1 is kVersionOfKeysCode, which CRecordSaver handles; a new code
// must avoid that one too.
enum : int {
    kAgeDays = 2,
    kAgeMBytes = 3,
    kCompressionType = 4,
    kCompressionQuality = 5,
    kComment = 6,
    kConnectionSpeed = 7,
    kConnectionType = 8,
    kDBName = 9,
    kDestPath = 10,
    kHostName = 11,
    kLevelStatus = 12,
    kMyAET = 13,
    kLocationName = 14,
    kPassword = 15,
    kPath = 16,
    kPort = 17,
    kQueryRoot = 18,
    kSelProfileName = 19,
    kTheirAET = 20,
    kLossless = 21,
    kUseDestPath = 22,
    kUser = 23,
};

// Enumerated settings such as kConnectionType are listed as text, since they come back by name
// through DoItemText. The texts are the keys of the files, so a changed text no longer fits files
// already written.
const KeyTableRow kKeys[] = {
    {KVF_KEY_UNDEFINED, KVF_TYPE_UNKNOWN, "Undefined key"},
    {kAgeDays, KVF_TYPE_INT, "age Days"},
    {kAgeMBytes, KVF_TYPE_INT, "age MBytes"},
    {kCompressionQuality, KVF_TYPE_TEXT, "compression quality"},
    {kCompressionType, KVF_TYPE_TEXT, "compression type"},
    {kComment, KVF_TYPE_TEXT, "comment"},
    {kConnectionSpeed, KVF_TYPE_TEXT, "connection speed class"},
    {kConnectionType, KVF_TYPE_TEXT, "connection type"},
    {kDBName, KVF_TYPE_TEXT, "db name"},
    {kDestPath, KVF_TYPE_TEXT, "dest path"},
    {KVF_KEY_END, KVF_TYPE_NULL, "end of location saver"},
    {kHostName, KVF_TYPE_TEXT, "host name"},
    {kLevelStatus, KVF_TYPE_TEXT, "level status"},
    {kLocationName, KVF_TYPE_TEXT, "location name"},
    {KVF_KEY_HEADER, KVF_TYPE_NULL, "location saver"},
    {kMyAET, KVF_TYPE_TEXT, "my aet"},
    {kPassword, KVF_TYPE_TEXT, "password"},
    {kPath, KVF_TYPE_TEXT, "path"},
    {kPort, KVF_TYPE_INT, "port number"},
    {kQueryRoot, KVF_TYPE_TEXT, "query root"},
    {kSelProfileName, KVF_TYPE_TEXT, "selection profile name"},
    {kTheirAET, KVF_TYPE_TEXT, "their aet"},
    {kLossless, KVF_TYPE_TEXT, "trasmit comp level"},
    {kUseDestPath, KVF_TYPE_BOOL, "use dest path"},
    {kUser, KVF_TYPE_TEXT, "user"},
    {kVersionOfKeysCode, KVF_TYPE_INT, "version of keys"},
    {KVF_KEY_TABLE_END, KVF_TYPE_NULL, "None"},
};

std::string Lower(std::string text)
{
    // Only A to Z are folded, so the length stays the same and the locale plays no part; other
    // bytes pass unchanged.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// The key as read, for an error text.  A line that lost its ":=" reads as
// one long key that may hold the password: that never reaches a message.
std::string KeyForMessage(const std::string &key, const std::string &password)
{
    const std::string folded = Lower(key);
    // rfind with position 0 tests just the start of the key: "Password: abc" gives "password ...",
    // while the plain word "password" goes on to the next test.
    if (folded.rfind("password", 0) == 0 && folded != "password")
        return "password ...";
    const std::string secret = Lower(password);
    // The empty test must come first: find reports an empty text in any key, and the loop below
    // would then insert stars without end.
    if (secret.empty() || folded.find(secret) == std::string::npos)
        return key;
    std::string shown = folded;
    // The search resumes behind the three stars, so a password made of stars cannot match its own
    // mask again. With the password "Ab1", the key "Path ab1 x" becomes "path *** x", in small
    // letters because the folded copy is edited.
    for (size_t at = shown.find(secret); at != std::string::npos; at = shown.find(secret, at + 3))
        shown.replace(at, secret.size(), "***");
    return shown;
}

}  // namespace

IMPLEMENT_SERIAL(CLocationSaver, CKeyValueFile, 100)

CLocationSaver::CLocationSaver()
{
    ClearObject();
    SetKeyTable(kKeys);
}

void CLocationSaver::SetObject(CLocation *location)
{
    // A second call throws, even with the same record, and so does null; ClearObject makes a new
    // binding possible. Only the pointer is kept, so the record must outlive the reading or
    // writing.
    BindObject(location, "CLocationSaver::SetObject", "Sanity Check", "Parameter check");
}

void CLocationSaver::WriteUserData()
{
    // Throws before any key is put out when no record is bound.
    const CLocation &l = BoundObject("CLocationSaver::WriteUserData");
    // On reading, this key passes through DoItemInt to CRecordSaver, which drops it, so the number
    // changes nothing there.
    NewKeyInt(kVersionOfKeysCode, 1);
    NewKeyText(kLocationName, l.m_strName.c_str());
    NewKeyText(kComment, l.m_strComment.c_str());
    NewKeyText(kDBName, l.m_strDBName.c_str());
    NewKeyText(kDestPath, l.m_strDestPath.c_str());
    NewKeyBool(kUseDestPath, l.m_bUseDestPath != 0);
    NewKeyText(kHostName, l.m_strHostName.c_str());
    NewKeyText(kLevelStatus, l.m_strLevelStatus.c_str());
    NewKeyText(kUser, l.m_strUser.c_str());
    NewKeyText(kPassword, l.m_strPassword.c_str());
    NewKeyText(kPath, l.m_strPath.c_str());
    NewKeyText(kMyAET, l.m_strMyAET.c_str());
    NewKeyText(kTheirAET, l.m_strTheirAET.c_str());
    NewKeyInt(kPort, l.m_nPort);
    NewKeyText(kSelProfileName, l.m_strSelProfileName.c_str());
    NewKeyInt(kAgeDays, l.m_nAgeDays);
    NewKeyInt(kAgeMBytes, l.m_nAgeMBytes);
    // The enumerated settings go out with their name tables, as DoItemText turns the name back
    // into a value with SetFromName.
    NewKeyEnumType(kConnectionSpeed, l.m_ConnectionSpeed.GetTable(), l.m_ConnectionSpeed.m_value);
    NewKeyEnumType(kConnectionType, l.m_ConnectionType.GetTable(), l.m_ConnectionType.m_value);
    NewKeyEnumType(kCompressionQuality, l.m_CompressionQuality.GetTable(), l.m_CompressionQuality.m_value);
    NewKeyEnumType(kCompressionType, l.m_Compression.GetTable(), l.m_Compression.m_value);
    NewKeyEnumType(kLossless, l.m_LosslessFactor.GetTable(), l.m_LosslessFactor.m_value);
    NewKeyEnumType(kQueryRoot, l.m_QueryRoot.GetTable(), l.m_QueryRoot.m_value);
    // On reading, CRecordSaver::DoItemNull accepts this marker without passing it to the base
    // class.
    NewKeyText(KVF_KEY_END, nullptr);
}

void CLocationSaver::DoItemInt(int code, const char *name, std::int32_t value)
{
    CLocation &l = BoundObject("CLocationSaver::DoItemInt");
    switch (code) {
    case kAgeDays: l.m_nAgeDays = value; break;
    case kAgeMBytes: l.m_nAgeMBytes = value; break;
    case kPort: l.m_nPort = value; break;
    // Goes to CRecordSaver and not straight to CKeyValueFile, because the version key is swallowed
    // there.
    default: CRecordSaver::DoItemInt(code, name, value);
    }
}

void CLocationSaver::DoItemBool(int code, const char *name, bool value)
{
    CLocation &l = BoundObject("CLocationSaver::DoItemBool");
    if (code == kUseDestPath)
        l.m_bUseDestPath = value ? 1 : 0;
    else
        CKeyValueFile::DoItemBool(code, name, value);
}

void CLocationSaver::DoItemText(int code, const char *name, const char *text)
{
    CLocation &l = BoundObject("CLocationSaver::DoItemText");
    // Each key sets one field, so a missing key leaves what the record held before, and of a
    // repeated key the last one wins.
    switch (code) {
    case kLocationName: l.m_strName = text; break;
    case kComment: l.m_strComment = text; break;
    case kDBName: l.m_strDBName = text; break;
    case kDestPath: l.m_strDestPath = text; break;
    case kHostName: l.m_strHostName = text; break;
    case kLevelStatus: l.m_strLevelStatus = text; break;
    case kUser: l.m_strUser = text; break;
    case kPassword: l.m_strPassword = text; break;
    case kPath: l.m_strPath = text; break;
    case kMyAET: l.m_strMyAET = text; break;
    case kTheirAET: l.m_strTheirAET = text; break;
    case kSelProfileName: l.m_strSelProfileName = text; break;
    case kConnectionSpeed: l.m_ConnectionSpeed.SetFromName(text); break;
    case kConnectionType: l.m_ConnectionType.SetFromName(text); break;
    case kCompressionQuality: l.m_CompressionQuality.SetFromName(text); break;
    case kCompressionType: l.m_Compression.SetFromName(text); break;
    case kLossless: l.m_LosslessFactor.SetFromName(text); break;
    case kQueryRoot: l.m_QueryRoot.SetFromName(text); break;
    default: CKeyValueFile::DoItemText(code, name, text);
    }
}

void CLocationSaver::DoItemUnknown(int, const char *key, const char *)
{
    // With no record bound the password is empty, and KeyForMessage then tests only how the key
    // starts.
    const std::string password = GetObject() ? GetObject()->m_strPassword : std::string();
    // This throws and does not return. The value that came with the key is left out of the
    // message.
    ReportUnknownKey("CLocationSaver::DoItemUnknown",
                     "CLocationSaver::DoItemUnknown unknown key [%s] in Location saver [%s].",
                     KeyForMessage(key ? key : "", password).c_str(), "Consistency check");
}
