// Makes the library's own dialogs the interface's profile editor, template
// editor and Error dialog (once; safe to call again).
#pragma once

void InstallSettingsEditorDialogs();
