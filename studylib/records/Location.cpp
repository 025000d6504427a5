/*
 * Resets a study location and moves it between memory and its own file. Both directions bind the
 * record to a CLocationSaver, which knows the keys. Reading first refuses a file that others can
 * change, while writing first checks that the enumerated values have names and then creates a
 * numbered file restricted to its owner. m_strFilePath links the record to its file and is set
 * once the read or write has returned.
 */
#include "Location.h"

#include <cerrno>
#include <sys/stat.h>

#include "BrondiException.h"
#include "LocationSaver.h"
#include "ModulePath.h"
#include "OwnModes.h"
#include "RecordSaver.h"
#include "SettingsFolder.h"
#include "TextRoutines.h"

CLocation::CLocation() { Reset(); }

void CLocation::Reset()
{
    m_strName = kNewLocationName;
    m_strComment.clear();
    m_ConnectionType.m_value = 0;
    m_bUseDestPath = 0;
    m_strDestPath.clear();
    m_ConnectionSpeed.m_value = 0;
    m_strFilePath.clear();
    m_strHostName.clear();
    m_strUser.clear();
    m_strPassword.clear();
    m_strDBName.clear();
    m_Compression.m_value = 0;
    m_CompressionQuality.m_value = 0;
    m_LosslessFactor.m_value = 0;
    m_QueryRoot.m_value = 0;
    m_strPath.clear();
    m_strMyAET.clear();
    m_strTheirAET.clear();
    m_nPort = 0;
    m_strLevelStatus = kDefaultLevelStatus;
    m_nAgeDays = 0;
    m_nAgeMBytes = 0;
    m_strSelProfileName.clear();
}

bool CLocation::Read(const std::string &path)
{
    CLocationSaver saver;
    // Done before the permission check, so a refused file leaves a default location and not the
    // values of an earlier one.
    Reset();
    // A location file holds a password and says where studies go: one that
    // another user could have changed is not trusted.
    struct stat st;
    // When stat fails there are no permissions to judge, and the saver deals with the path itself.
    if (::stat(path.c_str(), &st) == 0 && OthersCanWrite(path)) {
        CString message;
        message.Format("Location file %s can be changed by other users; it is not read.", path.c_str());
        ThrowBrondiException("CLocation::Read", __LINE__, message, "Security check");
    }
    saver.SetFileName(path.c_str());
    saver.SetObject(this);
    bool ok = saver.ReadAll() != FALSE;
    // Set after the read because Reset emptied it; an exception above leaves it empty.
    m_strFilePath = path;
    return ok;
}

int CLocation::WriteFile(const std::string &base, const std::vector<std::string> &replaces)
{
    const char *context = "CLocation::WriteFile";
    RequireEnumName(m_ConnectionType, "connection type", context);
    RequireEnumName(m_ConnectionSpeed, "connection speed class", context);
    RequireEnumName(m_Compression, "compression type", context);
    RequireEnumName(m_CompressionQuality, "compression quality", context);
    // The label follows the spelling of the key in the location file.
    RequireEnumName(m_LosslessFactor, "trasmit comp level", context);
    RequireEnumName(m_QueryRoot, "query root", context);

    CLocationSaver saver;
    saver.SetObject(this);
    // The path changes only when the write succeeds; if it throws, the record still points to its
    // former file.
    m_strFilePath = WriteNumberedRecord(saver, base, kLocationExtension, [context](const std::string &path) {
        // The file holds a password: only its owner may read it.
        if (const int err = fileio::SetOwnMode(path, S_IRUSR | S_IWUSR))
            ThrowBrondiExceptionStr(context, __LINE__,
                                    "Cannot keep other users out of " + path + ": " + SystemErrorText(err),
                                    "Writing file");
    }, replaces);
    return 0;
}

void CLocation::Write(const std::string &folder, const std::vector<std::string> &replaces)
{
    const std::string dir = TheModulePath().MakeAbsDir(CString(folder)).str();
    MakeSettingsFolder(dir, "CLocation::Write");
    // The name is cleaned because it becomes part of a file name, and it is joined without a
    // separator, so dir has to end with one.
    WriteFile(dir + CleanName(CString(m_strName)).str(), replaces);
}
