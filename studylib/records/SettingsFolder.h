// Listing the settings files of one folder, making a missing settings folder,
// and the ownership rule for files and folders whose contents decide what the
// library does.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The names of the visible regular files of the folder whose name ends in
// "." + extension (letter case ignored), sorted by name without letter case
// (names equal that way in byte order), as the original file system listed them.  A folder that
// does not exist gives none; one that cannot be listed throws the class
// library's file exception (its cause, errno and folder): its records are
// not taken for none.  Every folder reader of the records lists
// through here, so this is also where the temporary files of writers that
// died in the folder are removed, and a replaced record whose writer died
// before removing it goes; a writer's work file is never listed, nor a
// record that a record already in place replaces (WriteNumberedRecord),
// unless withReplaced asks for those too (a writer replacing a record must
// remove them as well: the journal that hides them may go first).
std::vector<std::string> ListSettingsFiles(const std::string &folder, const std::string &extension,
                                           bool withReplaced = false);

// The paths of the folder's settings files (ListSettingsFiles) for which
// bearsName answers true: every file that defines the record of one name,
// for a writer that replaces that record.
std::vector<std::string> SettingsFilesNamed(const std::string &folder, const std::string &extension,
                                            const std::function<bool(const std::string &path)> &bearsName);

// Adds path to the files a save replaces, unless it is empty or named
// already: the file the user chose to overwrite, or the edited record's own,
// beside those SettingsFilesNamed found.
void AddReplacedFile(std::vector<std::string> &files, const std::string &path);

// True when a user other than the current one (or root) can change the file
// or folder: it belongs to another user, or its group or everyone may write
// it.  A path that cannot be examined counts as changeable.
bool OthersCanWrite(const std::string &path);

// Makes the folder and every missing folder above it, each with mode 0700:
// a fresh settings root has none of the folders its records go to.  Folders
// that exist are left as they are.  Failure throws the library's exception
// (category "Creating folder") naming the folder; context names the caller.
void MakeSettingsFolder(const std::string &folder, const char *context);
