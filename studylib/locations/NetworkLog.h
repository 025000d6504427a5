// The DICOM network diagnostics: what DCMTK logs (warnings and worse) and
// what the network client writes itself, gathered into one process-wide
// text until the next collection.  Failures of the network code carry that
// text as their category.
#pragma once

#include <string>

#include <dcmtk/dcmnet/assoc.h>

// Installs the capture on DCMTK's logger (once per process; later calls do nothing).
void InstallNetworkLogCapture();

// Appends one line of the client's own diagnostics.
void WriteNetworkLog(const std::string &line);

// Destroys the association and drops the network when they exist (both
// pointers are cleared), then hands over everything written since the last
// collection and empties the store.
void CollectNetworkLog(std::string &text, T_ASC_Network **network, T_ASC_Association **association);
