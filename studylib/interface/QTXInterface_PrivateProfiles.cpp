// The interface's selection profiles: one ".selprofile" file each in the
// connections folder.  A change writes the new file before the old one goes,
// then reads the whole list again.
#include <algorithm>

#include "BrondiException.h"
#include "LibraryMessageBox.h"
#include "ModulePath.h"
#include "QTXInterface_Private.h"
#include "RecordSaver.h"
#include "SettingsEditSeams.h"
#include "SettingsFolder.h"
#include "TextRoutines.h"
#include "TextUtils.h"

namespace {

// Profile names are one when their clean forms are, letter case ignored.
bool SameProfileName(const std::string &name, const CString &clean)
{
    return StrCmpNoCase(CleanName(CString(name)).str(), clean.str()) == 0;
}

// Every file of the folder that the list would read as a profile of this name.
std::vector<std::string> ProfileFilesNamed(const std::string &folder, const std::string &name)
{
    const CString clean = CleanName(CString(name));
    return SettingsFilesNamed(folder, kSelectionProfileExtension, [&](const std::string &path) {
        CSelectionProfile profile;
        std::string error;
        return profile.ReadProfile(path, error) && SameProfileName(profile.m_strName, clean);
    });
}

}  // namespace

void CQTXInterface_Private::ReadSelectionProfiles(CString folder)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    m_selectionProfiles.clear();
    const std::string dir =
        TheModulePath().MakeAbsDir(folder.IsEmpty() ? m_userConfig.m_strConnectionsDir : folder).str();
    for (const std::string &name : ListSettingsFiles(dir, kSelectionProfileExtension)) {
        const std::string path = dir + name;
        CSelectionProfile profile;
        std::string error;
        CString text;
        if (!profile.ReadProfile(path, error)) {
            text.Format("Error Reading Selection Profile '%s':\r\n%s", path.c_str(), error.c_str());
            LibraryMessageBox(m_pMainWnd, text, "Selection Profile Read Error", MB_OK);
            continue;
        }
        const int known = SelectionProfileIndexFromName(profile.m_strName);
        if (known >= 0) {
            const std::string &kept = m_selectionProfiles[static_cast<size_t>(known)].m_strFilePath;
            text.Format("There are two Selection Profiles with the name '%s' : '%s' and '%s' only adding the one "
                        "specified in '%s'",
                        profile.m_strName.c_str(), kept.c_str(), path.c_str(), kept.c_str());
            LibraryMessageBox(m_pMainWnd, text, "Multiple Definitions of Selection Profile",
                              MB_ICONEXCLAMATION | MB_OK);
            continue;
        }
        const int templ = TemplateIndexFromName(CString(profile.m_strTemplateName));
        if (templ < 0) {
            text.Format("Warning - Selection Profile '%s' uses invalid template '%s' (file %s)\n",
                        profile.m_strName.c_str(), profile.m_strTemplateName.c_str(), path.c_str());
            LibraryMessageBox(m_pMainWnd, text, "Multiple Definitions of Selection Profile",
                              MB_ICONEXCLAMATION | MB_OK);
        } else {
            profile.m_Template = m_templates[templ];
        }
        m_selectionProfiles.push_back(std::move(profile));
    }
}

int CQTXInterface_Private::WriteSelectionProfile(CSelectionProfile *profile, bool ask)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!profile)
        ThrowBrondiException("CQTXInterface_Private::WriteSelectionProfile", __LINE__, "No profile given.",
                             "Parameter check");
    const int known = SelectionProfileIndexFromName(profile->m_strName);
    if (known >= 0 && ask) {
        CString text;
        text.Format("There is already a selection profile named '%s' do you want to overwrite it?",
                    profile->m_strName.c_str());
        if (LibraryMessageBox(m_pMainWnd, text, "Selection Profile Already Exists", MB_YESNO) != IDYES)
            return 1;
    }
    // The new file is written first; every file the list would read as a
    // profile of this name (the one replaced, and a duplicate a killed save
    // left) goes once it is on disk.  A failed write leaves them in place.
    const std::string folder = TheModulePath().MakeAbsDir(m_userConfig.m_strConnectionsDir).str();
    std::vector<std::string> replaces = ProfileFilesNamed(folder, profile->m_strName);
    if (known >= 0) {
        const std::string &old = m_selectionProfiles[static_cast<size_t>(known)].m_strFilePath;
        if (!old.empty() && std::find(replaces.begin(), replaces.end(), old) == replaces.end())
            replaces.push_back(old);
    }
    profile->WriteToFolder(m_userConfig.m_strConnectionsDir.str(), replaces);
    ReadSelectionProfiles(m_userConfig.m_strConnectionsDir);
    return 0;
}

int CQTXInterface_Private::EditSelectionProfile(CSelectionProfile &profile, int level, std::string *savedName,
                                                CWnd *parent)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CWnd *owner = parent ? parent : m_pMainWnd;
    CSelectionProfile working = profile;
    for (;;) {
        CSelectionProfile edited = working;
        if (RunSelectionProfileEditDialog(*this, edited, level, owner) != IDOK)
            return 1;
        std::string error;
        if (!edited.Validate(error)) {
            LibraryMessageBox(owner, error.c_str(), "Profile Error", MB_OK);
            continue;
        }
        // Measured against the profile the editor started on, not the working
        // copy: after a declined overwrite the copy holds the other profile's
        // name, and the next OK must ask again.
        const bool ask = StrCmpNoCase(edited.m_strName, profile.m_strName) != 0;
        int written = 1;
        try {
            written = WriteSelectionProfile(&edited, ask);
        } catch (CBrondiException *e) {
            // The edits are kept: the editor opens again on them.
            CString message = CString("Error saving selection profile:\n") + FirstMessage(*e);
            CString details = CString("Occurs at:\n") + e->GetContextText();
            e->Delete();
            ShowErrorDlg(message, details);
        }
        if (written == 0) {
            if (savedName)
                *savedName = edited.m_strName;
            return 0;
        }
        working = edited;
    }
}

int CQTXInterface_Private::EditSelectionProfileNamed(const std::string &name, int level, std::string *savedName,
                                                     CWnd *parent)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CSelectionProfile profile;
    if (!name.empty()) {
        const int index = SelectionProfileIndexFromName(name);
        if (index < 0)
            return -1;
        profile = m_selectionProfiles[static_cast<size_t>(index)];
    }
    return EditSelectionProfile(profile, level, savedName, parent);
}

int CQTXInterface_Private::SelectionProfileIndexFromName(const std::string &name)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    const CString clean = CleanName(CString(name));
    for (size_t i = 0; i < m_selectionProfiles.size(); ++i)
        if (SameProfileName(m_selectionProfiles[i].m_strName, clean))
            return static_cast<int>(i);
    return -1;
}
