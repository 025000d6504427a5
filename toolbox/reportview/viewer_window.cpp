#include "viewer_window.h"

#include <tk.h>

#include <chrono>
#include <string>
#include <thread>

#include "win_messages.h"

namespace reportview {

namespace {

// The window script.  Data never appears in it: the title reaches Tk through
// the variable dtitle, which Tcl substitutes as one word.
constexpr const char *kWindowScript =
    "wm title . ${dtitle}\n"
    "wm iconname . KALDOR\n"
    "wm protocol . WM_DELETE_WINDOW {ProgQuit}\n"
    "wm geometry . ${dwid}x${dht}+${dwoff}+${dhoff}\n"
    "wm maxsize . ${dwid} ${dht}\n"
    "wm minsize . ${dwid} ${dht}\n"
    "wm resizable . 0 0\n"
    "wm deiconify .\n"
    "raise .\n"
    "wm focusmodel . active\n"
    "text .tx -relief flat -state disabled -font ${dfont} -wrap word -cursor hand2 -fg black -bg white\n"
    "place .tx -x 5 -y 5 -width ${dpwid} -height ${dpht} -anchor nw -bordermode ignore\n"
    ".tx tag configure choice -underline yes\n"
    "proc ProgQuit {} {destroy .}\n";

std::string window_name(const CommandLine &cl) { return "(" + cl.title + ") KALDOR"; }

}  // namespace

int InitViewerWindow(Tcl_Interp *interp, Viewer &viewer, const CommandLine &cl) {
  if (Tcl_Init(interp) == TCL_ERROR) return TCL_ERROR;
  if (Tk_Init(interp) == TCL_ERROR) return TCL_ERROR;
  Tcl_StaticPackage(interp, "Tk", Tk_Init, Tk_SafeInit);
  viewer.RegisterCommands();

  Tcl_Eval(interp, "set dfont {Helvetica -18 bold}");
  if (cl.caller_mode()) {
    Tcl_Eval(interp,
             "set dwoff 481\n        set dhoff 550\n        set dwid 600\n        set dht  400\n"
             "        set dpwid 590\n        set dpht 390");
  } else {
    Tcl_Eval(interp, "set dscrheight [winfo screenheight .]");
    int height = 0;
    const char *value = Tcl_GetVar(interp, "dscrheight", TCL_GLOBAL_ONLY);
    if (!value || Tcl_GetInt(interp, value, &height) != TCL_OK) height = 0;
    Tcl_SetVar(interp, "dhoff", height < 1024 ? "395" : "550", TCL_GLOBAL_ONLY);
    Tcl_Eval(interp, "set dwoff [expr ([winfo screenwidth .] - 600)/2]");
    Tcl_Eval(interp, "set dwid 600\n        set dht  400\n        set dpwid 590\n        set dpht 390");
  }
  const std::string title = cl.caller_mode() ? window_name(cl) : std::string("KALDOR");
  Tcl_SetVar(interp, "dtitle", title.c_str(), TCL_GLOBAL_ONLY);
  if (Tcl_Eval(interp, kWindowScript) != TCL_OK) return TCL_ERROR;

  if (!cl.study.empty()) {
    // The result is not looked at: after a read failure the window stays empty.
    Tcl_Obj *objv[2] = {Tcl_NewStringObj("start", -1), Tcl_NewStringObj(cl.study.c_str(), -1)};
    for (Tcl_Obj *obj : objv) Tcl_IncrRefCount(obj);
    Tcl_EvalObjv(interp, 2, objv, TCL_EVAL_GLOBAL);
    for (Tcl_Obj *obj : objv) Tcl_DecrRefCount(obj);
  }
  if (cl.caller_mode()) AnnounceWindow(interp, cl, 30, 1000);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

bool AnnounceWindow(Tcl_Interp *interp, const CommandLine &cl, int retries, int retry_wait_ms) {
  const std::string name = window_name(cl);
  // On X11 the top-level window carries the application's class (Tk's own
  // choice), where Windows gives it "TkTopLevel".
  std::string cls;
  if (Tcl_Eval(interp, "winfo class .") == TCL_OK) cls = Tcl_GetStringResult(interp);
  for (int attempt = 0;; ++attempt) {
    // Tk creates and maps the top-level window when it is idle; the event
    // loop has not started yet, so let it do that before each search.
    Tcl_Eval(interp, "update idletasks");
    if (const win::HWND found = win::FindWindow(cls.c_str(), name.c_str())) {
      win::PostMessage(cl.caller, WM_REPORT_VIEWER_READY, found, 0);
      return true;
    }
    if (attempt >= retries) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(retry_wait_ms));
  }
}

}  // namespace reportview
