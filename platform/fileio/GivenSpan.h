// Spans of time the environment may set shorter (a test's lease, a test's
// cache window), so that a test waits seconds where a workstation waits
// minutes.
#pragma once

namespace fileio {

// The seconds the environment variable gives (a decimal fraction allowed,
// read alike in every locale), in nanoseconds; defaultSeconds when it is
// unset or gives nothing above 0.
long long GivenNanoseconds(const char *variable, double defaultSeconds);

}  // namespace fileio
