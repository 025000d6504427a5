// Registers the library's dialog templates (once; safe to call again).
#pragma once

void RegisterLibraryDialogTemplates();
// The location dialogs' templates (called by RegisterLibraryDialogTemplates).
void RegisterLocationDialogTemplates();
// The Select A Study dialog's template.
void RegisterLocationMatchDialogTemplate();
