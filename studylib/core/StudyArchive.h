// A study's zip archive is built one member per run of the zip program: a
// member that fails part way would leave an archive that lacks files.  These
// build it on a working copy beside it and put it in place only when every
// member went in, so a failure leaves the archive as it was (or none).
#pragma once

#include <functional>
#include <string>

// Runs add on a working copy of archive (a copy of the existing archive, or
// none yet) and then puts the copy in place of archive.  Whatever add throws
// is thrown on, and the working copy goes.
void BuildStudyArchive(const char *archive, const char *context, const std::function<void(const char *work)> &add);

// Throws the library's exception when the zip program's result for a member
// was not 0 (its exit code, -1 when it could not be started, -2 when it ran
// but its exit status could not be collected).
void RequireArchived(int result, const std::string &member, const char *context, int line);
