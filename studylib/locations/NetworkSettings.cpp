/*
 * Reads network settings from the application profile and limits the time-out: a stored 0 gives
 * 1000 ms, 7200 gives 3600000 ms.
 */
#include "NetworkSettings.h"

#include "LibraryApp.h"

std::string NetworkSettingText(const char *name, const char *defaultText)
{
    return LibraryApp().GetProfileString("Network", name, defaultText).GetString();
}

int NetworkTimeoutMs()
{
    int seconds = static_cast<int>(LibraryApp().GetProfileInt("Network", "Network Timeout", 30));
    if (seconds < 1)
        seconds = 1;
    if (seconds > 3600)
        seconds = 3600;
    return seconds * 1000;
}
