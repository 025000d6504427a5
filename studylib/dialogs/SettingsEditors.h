// Makes the library's own dialogs the interface's selection profile editor
// and multi-page template editor (once; safe to call again).  Part of
// InstallLibraryDialogs.
#pragma once

void InstallSettingsEditorDialogs();
