// Named numbers and texts kept under one registry key of the library's own
// profile: HKEY_CURRENT_USER\Software\Tolvane\QTXInterface\<section>\<sub-key>.
// Dialogs keep their window state in one.  Registry failures are silent: a
// value that cannot be read keeps what it holds, a failed write is skipped.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Registry.h"

// Opens (creating when missing) <profile>\<section>\<sub-key>; the profile is
// the override when not empty, else the application's.  Null on failure.
win::HKEY OpenSettingsKey(const std::string &profileOverride, const std::string &section, const std::string &subKey);
bool WriteSettingDword(const std::string &profileOverride, const std::string &section, const std::string &subKey,
                       const std::string &name, std::int32_t value);
bool WriteSettingString(const std::string &profileOverride, const std::string &section, const std::string &subKey,
                        const std::string &name, const std::string &text);
std::int32_t ReadSettingDword(const std::string &profileOverride, const std::string &section,
                              const std::string &subKey, const std::string &name, std::int32_t defaultValue);
std::string ReadSettingString(const std::string &profileOverride, const std::string &section,
                              const std::string &subKey, const std::string &name, const std::string &defaultValue);

class CRegistryValue {
public:
    enum : std::int32_t { TypeNumber = 0, TypeText = 1 };

    void Read(const std::string &profileOverride, const std::string &section, const std::string &subKey);
    void Write(const std::string &profileOverride, const std::string &section, const std::string &subKey) const;

    std::int32_t m_nType = TypeNumber;
    std::string m_strName;
    std::string m_strValue;
    std::int32_t m_nValue = 0;
};

class CRegistryStore {
public:
    CRegistryStore() = default;

    void SetSubKey(const std::string &subKey) { m_strSubKey = subKey; }
    void SetProfileOverride(const std::string &profile) { m_strProfileOverride = profile; }
    void SetSection(const std::string &section) { m_strSection = section; }

    void AddInt(const std::string &name, std::int32_t defaultValue);
    void AddString(const std::string &name, const std::string &defaultValue);
    // A name that was never added reads as 0 or empty; setting it adds it.
    std::int32_t GetInt(const std::string &name) const;
    std::string GetString(const std::string &name) const;
    void SetInt(const std::string &name, std::int32_t value);
    void SetString(const std::string &name, const std::string &text);

    void LoadAll();
    void SaveAll() const;

private:
    std::string m_strProfileOverride;
    std::string m_strSection = "StateData";
    std::string m_strSubKey;
    std::map<std::string, CRegistryValue> m_values;
};
