// Class-library application object: the registry key and profile name under
// which the application's settings lie, and the profile functions that read
// and write HKEY_CURRENT_USER\Software\<registry key>\<profile>\<section>.
#pragma once

#include <string>

#include "CString.h"
#include "Registry.h"
#include "afx_types.h"

class CWinApp {
public:
    // The newest application object becomes the one AfxGetApp returns
    // unless becomeCurrent is false.
    explicit CWinApp(const char *appName = nullptr, bool becomeCurrent = true);
    virtual ~CWinApp();
    CWinApp(const CWinApp &) = delete;
    CWinApp &operator=(const CWinApp &) = delete;

    virtual BOOL InitInstance() { return TRUE; }

    // Sets the registry key; the profile name becomes the application name.
    void SetRegistryKey(const char *key);
    const std::string &GetRegistryKey() const { return m_registryKey; }
    const std::string &GetAppName() const { return m_appName; }
    const std::string &GetProfileName() const { return m_profileName; }
    void SetProfileName(const char *profile) { m_profileName = profile ? profile : ""; }

    // Keys under the application's own profile (created when missing); null
    // when no registry key is set or the key cannot be made.  Close with RegCloseKey.
    win::HKEY GetAppRegistryKey() const { return GetAppRegistryKeyFor(m_profileName); }
    win::HKEY GetSectionKey(const char *section) const { return GetSectionKeyFor(m_profileName, section); }
    // The same for an explicitly named profile, without touching the
    // application's own profile name (safe while other threads read it).
    win::HKEY GetAppRegistryKeyFor(const std::string &profile) const;
    win::HKEY GetSectionKeyFor(const std::string &profile, const char *section) const;

    CString GetProfileString(const char *section, const char *entry, const char *defaultValue = nullptr) const;
    UINT GetProfileInt(const char *section, const char *entry, int defaultValue) const;
    BOOL WriteProfileString(const char *section, const char *entry, const char *value) const;
    BOOL WriteProfileInt(const char *section, const char *entry, int value) const;

    CString GetProfileStringIn(const std::string &profile, const char *section, const char *entry,
                               const char *defaultValue) const;
    UINT GetProfileIntIn(const std::string &profile, const char *section, const char *entry, int defaultValue) const;
    BOOL WriteProfileStringIn(const std::string &profile, const char *section, const char *entry,
                              const char *value) const;
    BOOL WriteProfileIntIn(const std::string &profile, const char *section, const char *entry, int value) const;

private:
    std::string m_appName;
    std::string m_registryKey;
    std::string m_profileName;
};

// The application object: the last one constructed, else a process-wide
// default one without registry key.
CWinApp *AfxGetApp();
