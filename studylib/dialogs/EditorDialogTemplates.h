// Registers the templates of the profile and template editors (once; safe to
// call again).
#pragma once

void RegisterEditorDialogTemplates();
