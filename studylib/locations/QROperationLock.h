// The one lock of the DICOM network client: every client operation holds it
// from its start until its association is gone, so that operations of
// different threads (and their use of DCMTK's process-wide settings and the
// collected network log) never interleave.  Recursive: an operation calls the
// public association routines, which take it too.
#pragma once

#include <mutex>

std::recursive_mutex &QROperationMutex();
