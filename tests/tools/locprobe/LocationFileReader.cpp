/*
 * Fills a CLocation from a key-value file. The constructor hands the key table to the base class,
 * Read clears the record and starts the base's ReadAll, and the DoItem overrides store values by
 * key code. Codes an override does not handle go on to the base class's handler, except that
 * unknown keys raise an exception.
 */
#include "LocationFileReader.h"

#include "BrondiException.h"

namespace {
// Numbering starts at 1 because code 0 belongs to the table's "Undefined key" row.
enum : std::int32_t {
    kVersion = 1, kAgeDays, kAgeMBytes, kCompressionType, kCompressionQuality, kComment, kSpeed, kConnectionType,
    kDBName, kDestPath, kHostName, kLevelStatus, kMyAET, kName, kPassword, kPath, kPort, kQueryRoot, kProfile,
    kTheirAET, kLossless, kUseDestPath, kUser,
};

// Each row ties a code to a value type and the key's text. The type tells which override needs the
// case: kPort is KVF_TYPE_INT, so DoItemInt stores it. A new key needs a code, a row here and a
// case in the matching override; without the case it ends up in the base handler.
const KeyTableRow kKeys[] = {
    {0, KVF_KEY_UNKNOWN, "Undefined key"},
    {kAgeDays, KVF_TYPE_INT, "age Days"},
    {kAgeMBytes, KVF_TYPE_INT, "age MBytes"},
    {kCompressionQuality, KVF_TYPE_TEXT, "compression quality"},
    {kCompressionType, KVF_TYPE_TEXT, "compression type"},
    {kComment, KVF_TYPE_TEXT, "comment"},
    {kSpeed, KVF_TYPE_TEXT, "connection speed class"},
    {kConnectionType, KVF_TYPE_TEXT, "connection type"},
    {kDBName, KVF_TYPE_TEXT, "db name"},
    {kDestPath, KVF_TYPE_TEXT, "dest path"},
    {KVF_KEY_END, KVF_TYPE_NULL, "end of location saver"},
    {kHostName, KVF_TYPE_TEXT, "host name"},
    {kLevelStatus, KVF_TYPE_TEXT, "level status"},
    {kName, KVF_TYPE_TEXT, "location name"},
    {KVF_KEY_HEADER, KVF_TYPE_NULL, "location saver"},
    {kMyAET, KVF_TYPE_TEXT, "my aet"},
    {kPassword, KVF_TYPE_TEXT, "password"},
    {kPath, KVF_TYPE_TEXT, "path"},
    {kPort, KVF_TYPE_INT, "port number"},
    {kQueryRoot, KVF_TYPE_TEXT, "query root"},
    {kProfile, KVF_TYPE_TEXT, "selection profile name"},
    {kTheirAET, KVF_TYPE_TEXT, "their aet"},
    {kLossless, KVF_TYPE_TEXT, "trasmit comp level"},
    {kUseDestPath, KVF_TYPE_BOOL, "use dest path"},
    {kUser, KVF_TYPE_TEXT, "user"},
    {kVersion, KVF_TYPE_INT, "version of keys"},
    {KVF_KEY_TABLE_END, 0, ""},
};
}  // namespace

// Only a reference to the location is kept, so the location must outlive the reader.
CLocationFileReader::CLocationFileReader(CLocation &location) : m_Location(location) { SetKeyTable(kKeys); }

bool CLocationFileReader::Read(const char *path)
{
    // Clearing first keeps values of an earlier read from surviving where the new file lacks a
    // key.
    m_Location.Reset();
    SetFileName(path);
    const bool ok = ReadAll() != FALSE;
    // The path is recorded even when ReadAll returns FALSE, so a false result still leaves the
    // record changed. A null path is stored as empty text.
    m_Location.m_strFilePath = path ? path : "";
    return ok;
}

void CLocationFileReader::DoItemNull(int code, const char *name)
{
    // The end key carries nothing to store and is swallowed here; the header key still reaches the
    // base class.
    if (code != KVF_KEY_END)
        CKeyValueFile::DoItemNull(code, name);
}

void CLocationFileReader::DoItemInt(int code, const char *name, std::int32_t value)
{
    switch (code) {
    // The version is accepted but neither stored nor compared, so its number does not affect how
    // the other keys are read.
    case kVersion: break;
    case kAgeDays: m_Location.m_nAgeDays = value; break;
    case kAgeMBytes: m_Location.m_nAgeMBytes = value; break;
    case kPort: m_Location.m_nPort = value; break;
    default: CKeyValueFile::DoItemInt(code, name, value);
    }
}

void CLocationFileReader::DoItemBool(int code, const char *name, bool value)
{
    if (code != kUseDestPath)  // no location kind reads it
        CKeyValueFile::DoItemBool(code, name, value);
}

void CLocationFileReader::DoItemText(int code, const char *name, const char *text)
{
    // Guards the string members against null text, which can't be assigned to a std::string; they
    // become empty instead.
    const std::string value = text ? text : "";
    switch (code) {
    case kName: m_Location.m_strName = value; break;
    case kHostName: m_Location.m_strHostName = value; break;
    case kUser: m_Location.m_strUser = value; break;
    case kPassword: m_Location.m_strPassword = value; break;
    case kDBName: m_Location.m_strDBName = value; break;
    case kPath: m_Location.m_strPath = value; break;
    case kMyAET: m_Location.m_strMyAET = value; break;
    case kTheirAET: m_Location.m_strTheirAET = value; break;
    case kLevelStatus: m_Location.m_strLevelStatus = value; break;
    // The SetFromName cases take the original pointer rather than the copy, so they see null as
    // null.
    case kConnectionType: m_Location.m_ConnectionType.SetFromName(text); break;
    case kCompressionType: m_Location.m_Compression.SetFromName(text); break;
    case kCompressionQuality: m_Location.m_CompressionQuality.SetFromName(text); break;
    case kLossless: m_Location.m_LosslessFactor.SetFromName(text); break;
    case kQueryRoot: m_Location.m_QueryRoot.SetFromName(text); break;
    // Kept by the location record for the dialogs; no location kind reads them.
    case kComment: case kSpeed: case kDestPath: case kProfile: break;
    default: CKeyValueFile::DoItemText(code, name, text);
    }
}

void CLocationFileReader::DoItemUnknown(int, const char *key, const char *)
{
    CString message;
    message.Format("CLocationSaver::DoItemUnknown unknown key [%s] in Location saver [%s].", key ? key : "",
                   GetFileName().GetString());
    ThrowBrondiException("CLocationSaver::DoItemUnknown", __LINE__, message, "Consistency check");
}
