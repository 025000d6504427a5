// The interface's location list: one location per ".loc" file of the
// connections folder.  Every change writes the new file before the old one
// goes, then reads the whole list again; the current read and send
// locations are carried over by name.
#include <cerrno>
#include <unistd.h>

#include "BrondiException.h"
#include "FileSteps.h"
#include "LibraryApp.h"
#include "LibraryMessageBox.h"
#include "LocationEditSeam.h"
#include "ModulePath.h"
#include "QTXInterface_Private.h"
#include "RecordSaver.h"
#include "SettingsFolder.h"

#ifndef QTX_DEMO_FTP_HOST
#define QTX_DEMO_FTP_HOST ""
#endif

namespace {

// The example location's login, a setting of the library's own profile.
const char kDemoSection[] = "DemoLocation";

void RemoveLocationFile(const std::string &path)
{
    if (path.empty())
        return;
    const int err = fileio::Unlink(path.c_str());
    if (err != 0 && err != ENOENT)
        ThrowWindowsError("RemoveLocationFile", __LINE__, err, "Deleting file");
}

// Every file of the folder that the list would read as a location of this
// name: a save of that name replaces them all, the duplicate a killed save
// left included, so that the next reading finds the saved one.
std::vector<std::string> LocationFilesNamed(const std::string &folder, const std::string &name)
{
    return SettingsFilesNamed(folder, kLocationExtension, [&](const std::string &path) {
        // Read refuses a file others can change, as the list does.
        CLocation location;
        try {
            return location.Read(path) && location.m_strName == name;
        } catch (CException *e) {
            e->Delete();
            return false;
        }
    });
}

}  // namespace

const CLocation &CQTXInterface_Private::LocationAt(int index, const char *context) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_locations.size()) {
        CString message;
        message.Format("No location at index %d.", index);
        ThrowBrondiException(context, __LINE__, message, "Parameter check");
    }
    return m_locations[static_cast<size_t>(index)];
}

void CQTXInterface_Private::ReadLocations(CString folder)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    m_locations.clear();
    const std::string dir =
        TheModulePath().MakeAbsDir(folder.IsEmpty() ? m_userConfig.m_strConnectionsDir : folder).str();
    try {
        for (const std::string &name : ListSettingsFiles(dir, kLocationExtension)) {
            // A file another user could have changed is named and passed by,
            // as button files are: the other locations are still read.
            if (OthersCanWrite(dir + name)) {
                CString text;
                text.Format("Location file %s can be changed by other users; it is not read.", (dir + name).c_str());
                LibraryMessageBox(m_pMainWnd, text, "Location Not Read", MB_ICONEXCLAMATION | MB_OK);
                continue;
            }
            CLocation location;
            if (!location.Read(dir + name))
                continue;
            int known = -1;
            for (size_t i = 0; i < m_locations.size() && known < 0; ++i)
                if (m_locations[i].m_strName == location.m_strName)
                    known = static_cast<int>(i);
            if (known < 0) {
                m_locations.push_back(location);
                continue;
            }
            const std::string &kept = m_locations[static_cast<size_t>(known)].m_strFilePath;
            CString text;
            text.Format("There are two locations with the name '%s' : '%s' and '%s' only adding the one specified "
                        "in '%s'",
                        location.m_strName.c_str(), kept.c_str(), location.m_strFilePath.c_str(), kept.c_str());
            LibraryMessageBox(m_pMainWnd, text, "Multiple Definitions of location", MB_ICONEXCLAMATION | MB_OK);
        }
    } catch (...) {
        // The indexes must fit the shorter list; the names stay for the next reading.
        RefindCurrentLocations(true);
        throw;
    }
    RefindCurrentLocations(false);
}

void CQTXInterface_Private::RefindCurrentLocations(bool keepNames)
{
    int read = m_strCurReadLocationName.empty() ? -1 : LocationIndexFromName(m_strCurReadLocationName);
    std::vector<int> send;
    for (const std::string &name : m_curSendLocationNames) {
        int index = LocationIndexFromName(name);
        if (index >= 0)
            send.push_back(index);
    }
    if (keepNames) {
        m_nCurReadLocation = read;
        m_curSendLocations = send;
        return;
    }
    SetCurReadLocation(read);
    SetCurSendLocations(send);
}

void CQTXInterface_Private::CreateDemoLocations()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    m_locations.clear();
    const CWinApp &app = LibraryApp();
    CLocation demo;
    demo.m_strName = "Tolvane Videdozavo Demo Server";
    demo.m_strComment = "Demo FTP server at Tolvane Videdozavo Ltd.";
    demo.m_ConnectionType.m_value = CONTYPE_BRONDI_FTP_SERVER;
    demo.m_ConnectionSpeed.m_value = SPEED_UNKNOWN;
    demo.m_strHostName = app.GetProfileString(kDemoSection, "HostName", QTX_DEMO_FTP_HOST).str();
    demo.m_strUser = app.GetProfileString(kDemoSection, "User", "xlpvvpqiut").str();
    demo.m_strPassword = app.GetProfileString(kDemoSection, "Password", "pelk2").str();
    demo.m_strPath = "/pub/demo";
    demo.m_Compression.m_value = COMPTYPE_JPEG12;
    demo.m_CompressionQuality.m_value = COMPQUAL_MED;
    demo.m_bUseDestPath = 1;
    demo.m_strDestPath = TheModulePath().ResolveDir("\\\\images").str();
    m_locations.push_back(demo);
}

void CQTXInterface_Private::DeleteLocation(int index)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    RemoveLocationFile(LocationAt(index, "CQTXInterface_Private::DeleteLocation").m_strFilePath);
    ReadLocations("");
}

int CQTXInterface_Private::WriteLocation(const CLocation &location)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return WriteLocationReplacing(location, std::string());
}

int CQTXInterface_Private::WriteLocationReplacing(const CLocation &location, const std::string &replacedFile)
{
    std::string overwrittenFile;
    for (const CLocation &other : m_locations) {
        if (other.m_strName != location.m_strName || (!replacedFile.empty() && other.m_strFilePath == replacedFile))
            continue;
        CString text;
        text.Format("There is already a location named '%s' do you want to overwrite it?", location.m_strName.c_str());
        if (LibraryMessageBox(m_pMainWnd, text, "Location Already Exists", MB_YESNO) != IDYES)
            return 1;
        overwrittenFile = other.m_strFilePath;
        break;
    }

    // The new file first; the files it replaces (the edited location's, the
    // one overwritten, and any other file of that name) go once it is on
    // disk.  A failed write leaves every old file and the list as they were.
    const std::string folder = TheModulePath().MakeAbsDir(m_userConfig.m_strConnectionsDir).str();
    std::vector<std::string> replaces = LocationFilesNamed(folder, location.m_strName);
    for (const std::string &file : {replacedFile, overwrittenFile})
        AddReplacedFile(replaces, file);
    CLocation written = location;
    written.Write(m_userConfig.m_strConnectionsDir.str(), replaces);
    ReadLocations("");
    return 0;
}

void CQTXInterface_Private::RunLocationEdit(CLocation location, const std::string &replacedFile)
{
    for (;;) {
        if (RunLocationEditDialog(*this, location, m_pMainWnd) != IDOK)
            return;
        try {
            if (WriteLocationReplacing(location, replacedFile) == 0)
                return;
        } catch (CBrondiException *e) {
            // The old file and the list are as they were; the edits are kept
            // and the dialog opens again on them.
            CString message = CString("Error saving location:\n") + FirstMessage(*e);
            CString details = CString("Occurs at:\n") + e->GetContextText();
            e->Delete();
            ShowErrorDlg(message, details);
        } catch (CException *e) {
            char text[512] = "";
            e->GetErrorMessage(text, sizeof text);
            e->Delete();
            ShowErrorDlg("Error saving location:\n(MFC)", text[0] ? text : "No further information available.");
        }
    }
}

void CQTXInterface_Private::NewLocation()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    RunLocationEdit(CLocation(), std::string());
}

void CQTXInterface_Private::CopyLocation(int index)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CLocation copy = LocationAt(index, "CQTXInterface_Private::CopyLocation");
    copy.m_strName += "(Copy)";
    RunLocationEdit(copy, std::string());
}

void CQTXInterface_Private::EditLocation(int index)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Copies: the list is read again while the edit runs.
    const CLocation location = LocationAt(index, "CQTXInterface_Private::EditLocation");
    const std::string file = location.m_strFilePath;
    RunLocationEdit(location, file);
}

void CQTXInterface_Private::LocationSetSelProfile(int index, const std::string &profileName)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CLocation copy = LocationAt(index, "CQTXInterface_Private::LocationSetSelProfile");
    copy.m_strSelProfileName = profileName;
    WriteLocationReplacing(copy, copy.m_strFilePath);
}

int CQTXInterface_Private::LocationIndexFromName(const std::string &name)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    for (size_t i = 0; i < m_locations.size(); ++i)
        if (m_locations[i].m_strName == name)
            return static_cast<int>(i);
    return -1;
}

void CQTXInterface_Private::SetCurReadLocation(int index)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    m_nCurReadLocation = index;
    const bool valid = index >= 0 && static_cast<size_t>(index) < m_locations.size();
    m_strCurReadLocationName = valid ? m_locations[static_cast<size_t>(index)].m_strName : "";
}

void CQTXInterface_Private::SetCurSendLocations(const std::vector<int> &indexes)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    m_curSendLocations.clear();
    m_curSendLocationNames.clear();
    for (int index : indexes) {
        if (index < 0 || static_cast<size_t>(index) >= m_locations.size())
            continue;
        m_curSendLocations.push_back(index);
        m_curSendLocationNames.push_back(m_locations[static_cast<size_t>(index)].m_strName);
    }
}
