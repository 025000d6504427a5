// Starts the report viewer as the application does: as a process in the
// study's folder with the study number, a window title and the handle of a
// window of the caller, then waits for the viewer's ready message.  The text
// the viewer shows (findings and impression pages) is read back through Tk's
// send command.
#pragma once

#include <string>

namespace road {

struct ViewerRun {
  bool ready = false;       // WM_REPORT_VIEWER_READY arrived
  unsigned long window = 0; // the viewer's top-level window (wParam)
  std::string text;         // findings page, a blank line, impression page
};

// viewer: the program file; folder: where the study's files and "trans_rules"
// lie.  keep_open leaves the window for the user; otherwise the viewer is
// closed once its text is read.  Needs $DISPLAY.
bool show_report(const std::string &viewer, const std::string &folder, const std::string &study,
                 const std::string &title, bool keep_open, ViewerRun &run, std::string &error);

}  // namespace road
