// Tests set the DICOM location's registry values (in the settings folder
// that QTX_SETTINGS_DIR names): "ReceivePort", "TimeoutSeconds".
#pragma once

#include "Registry.h"

// A negative value removes the setting; false when the key cannot be made.
inline bool SetDicomSetting(const char *name, int value)
{
    using namespace win;
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Tolvane\\QTXInterface\\DICOM", KEY_WRITE, &key) != ERROR_SUCCESS)
        return false;
    if (value < 0) {
        RegDeleteValue(key, name);
    } else {
        const DWORD dword = static_cast<DWORD>(value);
        RegSetValueEx(key, name, REG_DWORD, reinterpret_cast<const BYTE *>(&dword), sizeof dword);
    }
    RegCloseKey(key);
    return true;
}
