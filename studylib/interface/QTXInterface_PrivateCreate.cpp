// The interface object's start: settings, temporary folder and the product line.
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>

#include "BrondiException.h"
#include "LibraryMessageBox.h"
#include "ModulePath.h"
#include "QTXInterface_Private.h"
#include "ProductLines.h"

unsigned int CQTXInterface_Private::UWM_CLOSEIFOPEN = 0;

namespace {

// Makes one folder level with mode 0700 when it is missing.  An existing
// folder is accepted only when it belongs to this user and nobody else may
// write to it: the temporary folder has a fixed name that anyone could have
// made first.
bool MakePrivateFolder(const std::string &path, bool mustBePrivate)
{
    // A parent is looked at through links, as a home or data root under a
    // linked folder is common; only the private folder itself must be a real
    // folder of this user, closed to others.
    const auto look = [&](struct stat *st) {
        return (mustBePrivate ? lstat(path.c_str(), st) : stat(path.c_str(), st)) == 0;
    };
    struct stat st {};
    if (!look(&st)) {
        if (mkdir(path.c_str(), mustBePrivate ? 0700 : 0777) != 0)
            return false;
        if (!look(&st))
            return false;
    }
    if (!S_ISDIR(st.st_mode))
        return false;
    if (mustBePrivate && (st.st_uid != geteuid() || (st.st_mode & 0077) != 0))
        return false;
    return true;
}

}  // namespace

int CQTXInterface_Private::Create(CWnd *mainWnd, int productType)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    SetMainWnd(mainWnd);
    ReadPrefs();
    ReadLocations(m_userConfig.m_strConnectionsDir);
    m_userConfig.m_strTempDir = TheModulePath().ResolveDir(m_userConfig.m_strTempDir);
    m_nProductType = productType;
    if (SetTmpDir(m_userConfig.m_strTempDir)) {
        CString text;
        text.Format("Unable to create temporary directory %s", m_userConfig.m_strTempDir.GetString());
        LibraryMessageBox(m_pMainWnd, text, nullptr, MB_ICONERROR | MB_OK);
        return 1;
    }
    m_strImageDir = m_userConfig.m_strImageDir;
    m_strSaverDir = m_userConfig.m_nDiffSaverDir ? m_userConfig.m_strSaverDir : m_strImageDir;
    ReadContrastPredef(m_userConfig.m_strContrastDir, m_userConfig.m_strUserContrastDir);
    ReadTemplates(m_userConfig.m_strTemplateDir, m_userConfig.m_strUserTemplateDir);
    InitDefaultTemplate();
    ReadUserDefButtonData(m_userConfig.m_strTemplateDir, m_userConfig.m_strUserTemplateDir);
    InitDefaultContrastPredef();
    m_strRegStateProgramName.clear();
    return 0;
}

void CQTXInterface_Private::GetProductString(CString *productName, CString *versionLine)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CString name, line;
    GetProductLine(m_nProductType, name, line);
    if (productName)
        *productName = name;
    if (versionLine)
        *versionLine = line;
}

void CQTXInterface_Private::WritePrefs()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!m_userConfig.SaveToRegistry())
        ThrowBrondiException(__FUNCTION__, __LINE__, "Unable to save the folder settings", "Registry");
}

bool CQTXInterface_Private::SetTmpDir(CString folder)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Cut before the last separator: a trailing one goes, else the last name.
    std::string path = folder.str();
    const std::size_t cut = path.find_last_of("\\/");
    path = cut == std::string::npos ? std::string() : path.substr(0, cut);
    for (char &c : path)
        if (c == '\\')
            c = '/';
    // Missing parents are made too: a fresh data root has none of its folders yet.
    if (path.empty())
        return true;
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        if (!MakePrivateFolder(path.substr(0, at), false))
            return true;
    if (!MakePrivateFolder(path, false))
        return true;
    const std::string tmp = path + "/BrondiDLLTMP";
    if (!MakePrivateFolder(tmp, true))
        return true;
    m_strTmpDir = tmp.c_str();
    return false;
}
