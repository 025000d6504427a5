// The viewer's window: Tk start-up, the fixed-size window with its text
// widget, the first page and, in caller mode, the announcement to the caller.
#pragma once

#include <tcl.h>

#include "command_line.h"
#include "viewer.h"

namespace reportview {

constexpr unsigned WM_REPORT_VIEWER_READY = 1975;

// Sets up Tcl, Tk, the commands and the window in a fresh interpreter.
// TCL_ERROR (with the interpreter's result) when Tcl or Tk cannot start.
int InitViewerWindow(Tcl_Interp *interp, Viewer &viewer, const CommandLine &cl);

// Finds the viewer's top-level window by its title and posts
// WM_REPORT_VIEWER_READY with it to the caller window.  False when the window
// was not found within the retries.
bool AnnounceWindow(Tcl_Interp *interp, const CommandLine &cl, int retries, int retry_wait_ms);

}  // namespace reportview
