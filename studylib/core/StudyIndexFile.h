// Writing a study folder's index file "Brondi.qvi" from a scan of the folder,
// for the folder's indexer: the next opening of the folder is served from it.
#pragma once

#include <string>

class CPtDirBase;

// The index file's text for the directory's studies: the header line, then
// one record per study that has a saver, in the directory's order.
std::string StudyIndexText(CPtDirBase &dir);

// Writes the folder's index file from the directory's studies.  The file is
// replaced whole (a temporary file beside it, flushed, renamed into place):
// a failure leaves the old index as it was, or none, and throws the
// library's exception ("Cannot write [path]: ...", "File error").
void WriteStudyIndexFile(CPtDirBase &dir, const std::string &folder);
