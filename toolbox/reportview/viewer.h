// The viewer's Tcl commands: start (load a study and show its first page) and
// UITEXT (follow a clickable choice).
#pragma once

#include <tcl.h>

#include "findings_model.h"
#include "page_builder.h"

namespace reportview {

class Viewer {
 public:
  explicit Viewer(Tcl_Interp *interp) : interp_(interp), pages_(interp, model_) {}
  Viewer(const Viewer &) = delete;
  Viewer &operator=(const Viewer &) = delete;

  // Creates the commands start and UITEXT in the interpreter.
  void RegisterCommands();

  // What start does; false (with the interpreter's result set) on failure.
  bool Start(const char *study);

  ReportModel &model() { return model_; }
  PageBuilder &pages() { return pages_; }

 private:
  static int StartCommand(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
  static int UitextCommand(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

  Tcl_Interp *interp_;
  ReportModel model_;
  PageBuilder pages_;
};

}  // namespace reportview
