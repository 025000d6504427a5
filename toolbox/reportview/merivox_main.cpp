// Merivox: shows the expert system's findings for one study as report text.
//
// The program runs its own start-up instead of Tk's main routine: that
// routine would source a first argument that does not begin with "-" as a
// script file and evaluate standard input as Tcl commands.
#include <tcl.h>
#include <tk.h>

#include <cstdio>

#include "command_line.h"
#include "viewer.h"
#include "viewer_window.h"

int main(int argc, char *argv[]) {
  const reportview::CommandLine cl = reportview::ParseCommandLine(argc, argv);
  Tcl_FindExecutable(argv[0]);
  Tcl_Interp *interp = Tcl_CreateInterp();
  // Tk names the application after argv0; no other argument reaches Tcl.
  Tcl_SetVar(interp, "argv0", argc > 0 ? argv[0] : "Merivox", TCL_GLOBAL_ONLY);
  Tcl_SetVar(interp, "argv", "", TCL_GLOBAL_ONLY);
  Tcl_SetVar(interp, "argc", "0", TCL_GLOBAL_ONLY);
  Tcl_SetVar(interp, "tcl_interactive", "0", TCL_GLOBAL_ONLY);
  int status = 0;
  {
    reportview::Viewer viewer(interp);
    if (reportview::InitViewerWindow(interp, viewer, cl) != TCL_OK) {
      std::fprintf(stderr, "Merivox: %s\n", Tcl_GetStringResult(interp));
      status = 1;
    } else {
      Tk_MainLoop();
    }
    Tcl_DeleteInterp(interp);
  }
  Tcl_Finalize();
  return status;
}
