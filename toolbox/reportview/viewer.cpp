#include "viewer.h"

#include <charconv>
#include <cstring>

namespace reportview {

void Viewer::RegisterCommands() {
  Tcl_CreateObjCommand(interp_, "start", StartCommand, this, nullptr);
  Tcl_CreateObjCommand(interp_, "UITEXT", UitextCommand, this, nullptr);
}

bool Viewer::Start(const char *study) {
  model_.Clear();
  pages_.ResetNavigation();
  pages_.ClearPage();
  // The study number becomes a file name: only a plain stem is accepted, so
  // no path outside the current folder can be named.
  if (!IsPlainStudyNumber(study)) {
    Tcl_SetObjResult(interp_, Tcl_NewStringObj("Invalid study number", -1));
    return false;
  }
  model_.study = study;
  bool ok = model_.ReadFindingsFile() == 0;
  ok = ok && model_.ReadTransRules() == 0;
  ok = ok && model_.ReadSegmentValues() == 0;
  model_.ClampCertainties();
  if (!ok) {
    Tcl_SetObjResult(interp_, Tcl_NewStringObj("File Read Error", -1));
    return false;
  }
  pages_.ResetNavigation();
  pages_.ShowPage(1, 0, 0);
  Tcl_ResetResult(interp_);
  return true;
}

int Viewer::StartCommand(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc < 2) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("Usage: start <study #>", -1));
    return TCL_ERROR;
  }
  return static_cast<Viewer *>(data)->Start(Tcl_GetString(objv[1])) ? TCL_OK : TCL_ERROR;
}

int Viewer::UitextCommand(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // Only the choice bindings call UITEXT; anything that is not a choice
  // number of the current page is ignored.
  Tcl_ResetResult(interp);
  if (objc < 2) return TCL_OK;
  const char *text = Tcl_GetString(objv[1]);
  const char *end = text + std::strlen(text);
  int n = 0;
  const auto [ptr, ec] = std::from_chars(text, end, n);
  if (ec != std::errc() || ptr != end) return TCL_OK;
  static_cast<Viewer *>(data)->pages_.FollowChoice(n);
  return TCL_OK;
}

}  // namespace reportview
