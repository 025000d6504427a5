// Settings of the library's network side, under
// HKEY_CURRENT_USER\Software\Tolvane\QTXInterface\Network.
#pragma once

#include <string>

// A text value of the "Network" key, or defaultText when it is missing.
std::string NetworkSettingText(const char *name, const char *defaultText);

// The time-out of every network wait ("Network Timeout", seconds, default
// 30), in milliseconds; values below 1 s count as 1 s.
int NetworkTimeoutMs();
