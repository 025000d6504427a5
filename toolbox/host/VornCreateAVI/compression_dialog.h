// The compression options dialog shown when a movie is created with the
// options flag: the compressor and its quality.
#pragma once

#include "avifile.h"

namespace vornavi {

// Whether a dialog can be seen: the process has its Qt application, or a
// display or Qt platform is named (DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM).
bool compression_dialog_can_show();

// Shows the dialog modally, without owner, on the host's Qt application or one
// made here.  OK fills options (handler 0 for full frames, else the chosen
// compressor with quality x 100, at least 1); Cancel returns false.
bool choose_compression(avi::AVICOMPRESSOPTIONS &options);

}  // namespace vornavi
