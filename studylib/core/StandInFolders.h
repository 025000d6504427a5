// Folders of the library's own that stand in for a study folder the user
// cannot write (a disc, a write-protected stick, a share mounted read-only):
// the savers of its studies and the members of its study archives go there,
// under the library's temporary folder, so that listing, copying and opening
// its studies write nothing in it.  A folder that can be written sends there
// only an archive whose member names are taken in it, unpacked whole.  One pair of folders per study folder,
// named from its path, kept between scans so that a second scan finds the
// savers of the first.
#pragma once

#include <string>

// A name made from the text (FNV-1a) after prefix: the same text always
// finds its own name again.
std::string HashedName(const char *prefix, const std::string &text);

// True when the folder exists and this process may not make files in it (a
// read-only file system, or no write permission).
bool FolderRefusesWrites(const std::string &folder);

struct StandInFolders {
    std::string savers;    // saver files, naming the study files by full path
    std::string unpacked;  // members of the folder's study archives
};

// The stand-in folders of the study folder (each ending in '/'), made when
// missing: 0, or the errno when they cannot be made.
int MakeStandInFolders(const std::string &studyFolder, StandInFolders *out);
// Their names only, nothing made: 0, or ENOENT when the library has no
// temporary folder.
int NameStandInFolders(const std::string &studyFolder, StandInFolders *out);

// The folder below unpacked that takes the members of one archive, named
// from the archive's name, size and time, so that another archive put under
// the same name (another disc in the same drive) is unpacked anew; empty when
// the archive cannot be read.  Not made here.
std::string UnpackFolderFor(const StandInFolders &folders, const std::string &archivePath);
