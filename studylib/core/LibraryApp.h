// The registry place of the study library's settings:
// HKEY_CURRENT_USER\Software\Tolvane\<profile>, the profile being the
// library's name "QTXInterface", or "Shared" for the settings that every
// program of the maker shares.
#pragma once

#include "afx.h"

inline constexpr char kLibraryRegistryKey[] = "Tolvane";
inline constexpr char kLibraryAppName[] = "QTXInterface";
inline constexpr char kSharedProfile[] = "Shared";

// Gives an application object the library's registry key and profile name
// (the application object's InitInstance calls it).
void InitLibraryRegistry(CWinApp &app);

// The application object whose profile functions the library uses: the
// process's application object once it has a registry key, else a built-in
// one with the library's key and name (converter, tests).
const CWinApp &LibraryApp();
