// The registry of the current user, kept as files under a settings root:
// $QTX_SETTINGS_DIR when set, else ${XDG_CONFIG_HOME:-~/.config}/Tolvane-registry.
// One folder per key path (HKCU/Software/Tolvane/Shared/Directories) and one
// values file per key.  Key and value names compare without letter case and
// keep the spelling they were created with.  Writes go to a temporary file
// that is renamed into place under the key's file lock, so a reader in another
// process sees either the old or the new values.
#pragma once

#include <cstdint>
#include <string>

namespace win {

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using BYTE = std::uint8_t;

struct RegKeyData;
using HKEY = RegKeyData *;

extern HKEY const HKEY_CURRENT_USER;

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_WRITE_FAULT = 29;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_DISK_FULL = 112;
constexpr LONG ERROR_MORE_DATA = 234;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

// Access rights are accepted for the callers' sake; the files' own permissions decide.
constexpr DWORD KEY_QUERY_VALUE = 0x0001;
constexpr DWORD KEY_SET_VALUE = 0x0002;
constexpr DWORD KEY_CREATE_SUB_KEY = 0x0004;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD KEY_WRITE = 0x20006;
constexpr DWORD KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Key paths separate their parts with '\' (or '/'); empty parts are skipped.
// A part that starts with '.' is refused (ERROR_INVALID_PARAMETER).
LONG RegOpenKeyEx(HKEY parent, const char *subKey, DWORD options, DWORD samDesired, HKEY *result);
LONG RegCreateKeyEx(HKEY parent, const char *subKey, DWORD samDesired, HKEY *result, DWORD *disposition = nullptr);
LONG RegCloseKey(HKEY key);

// As the system call: with data null only *cbData is set; with a buffer too
// small *cbData is set and ERROR_MORE_DATA returned.  A string value's size
// includes its terminating zero.
LONG RegQueryValueEx(HKEY key, const char *valueName, DWORD *type, BYTE *data, DWORD *cbData);
LONG RegSetValueEx(HKEY key, const char *valueName, DWORD type, const BYTE *data, DWORD cbData);
LONG RegDeleteValue(HKEY key, const char *valueName);

// Closes a key when leaving scope.
struct ScopedKey {
    HKEY key;
    ~ScopedKey()
    {
        if (key)
            RegCloseKey(key);
    }
};

// The folder that holds the registry and the other per-user settings files.
std::string SettingsRoot();

}  // namespace win
