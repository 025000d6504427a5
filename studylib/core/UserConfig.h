// Folder and program settings shared by every program of the maker, kept in
// HKEY_CURRENT_USER\Software\Tolvane\Shared\{Directories,Preferences,ProgramPaths}
// and read on top of defaults under the data root.
#pragma once

#include <functional>
#include <string>

#include "afx.h"

class CUserConfig {
public:
    CUserConfig() = default;

    void Clear();
    // Built-in values without a data root.
    void SetDefaults();
    // Defaults below the data root (the registry's, else the settings root).
    void SetDefaultsFromBaseDir();
    void LoadFromRegistry();
    // False when a value could not be written.
    bool SaveToRegistry() const;
    // Clear, SetDefaults, SetDefaultsFromBaseDir, LoadFromRegistry.
    void LoadComplete();

    // A path beginning with two backslashes lies below the data root's folder.
    CString ResolvePath(const CString &path) const;
    // ResolvePath with a trailing separator.
    CString MakeFullDir(const CString &path) const;
    void SetUserFolders();

private:
    // The six standard folders (each made by folder from its leaf name) and
    // the other defaults.
    void SetStandardFolders(const std::function<CString(const char *)> &folder);

public:
    CString m_strBrondiDir;          // data root
    int m_nAlwaysRescan = 1;
    CString m_strImageDir;
    int m_nDiffSaverDir = 0;         // the saver folder differs from the image folder
    CString m_strSaverDir;
    CString m_strArchiveDir;
    CString m_strPrintDir;
    CString m_strOutgoingImageDir;
    CString m_strTempDir;
    CString m_strColorDir;
    CString m_strContrastDir;
    CString m_strUserContrastDir;
    CString m_strConnectionsDir;
    CString m_strDcmTemplateDir;
    CString m_strTemplateDir;
    CString m_strUserTemplateDir;
    CString m_strTemplateName;       // default template
    CString m_strButtonLabel;        // user-defined button
    CString m_strButtonProgram;
    CString m_strMainProgramPath;    // "brondi"
    CString m_strStoreProgramPath;   // "brondistore"
    CString m_strQueryProgramPath;   // "brondifscu"
    CString m_strSendProgramPath;    // "brondisend"
    CString m_strCaptureProgramPath; // "brondicapture"
};

inline constexpr char kDefaultTemplateName[] = "Stress/Rest Perfusion SPECT zoom x2";

// The path of an outside program ("zip", "unzip" or a path), or the empty
// text.  A bare name is looked up in the folders of the configured program
// paths, then in the absolute folders of PATH; the current folder is never
// searched.  Successful look-ups are remembered for the process.
std::string FindProgram(const std::string &program);
