// Puts the library's dialogs behind the interface's seams: the message box,
// the Error dialog, the About box, Select Dimension, the folder choosers,
// the selection profile and multi-page template editors, and the Edit
// Location and Select Location dialogs.
// The shared library calls it once when it is loaded.
//
// Message boxes and the Error dialog appear only once the process has a Qt
// application (the host's, or the one the library made for a dialog the
// host opened); before that they are answered without a screen (standard
// error, cautious answer), so that a host without a user interface, or its
// start before the interface is up, never waits on an invisible window.
#pragma once

void InstallLibraryDialogs();
