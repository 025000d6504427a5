// Which study format a directory scan probes first for a file, and the fixed
// cycle of formats it walks when a probe fails.  Formats are named by their
// study-type numbers.
#pragma once

#include <string>

namespace probe {
inline constexpr int kADAC = 1, kAVI = 3, kDicom = 4, kGIF = 6, kGE = 7, kICON = 9, kIfile = 10, kJPEG = 13,
                     kPicker = 19, kPict = 21, kSMV = 24, kTransfer = 25, kTiff = 27, kToshiba = 28;
// A file that no format accepted, and a saver file that was used.
inline constexpr int kUnknown = 29, kUsedSaver = 23;
// Probes of one walk: the cycle once round, and its first format again.
inline constexpr int kMaxProbes = 15;
}  // namespace probe

// The study-type number of the format probed first for a file name (name and
// extension, with an optional "#suffix").
int GuessFormatFromName(const std::string &fileName);
// The format probed after type when type declines the file; 0 for a number
// outside the cycle.
int NextProbeType(int type);
