// File names a disk refuses.  FAT, exFAT and most network (SMB) shares do
// not take some characters in a name that Linux's own disks take, and say
// so with an error that reads as a missing file or a bad argument: a record
// named "Lab: Nuclear" saved there must say that the name is the trouble.
#pragma once

#include <string>

// The characters those disks refuse in a file name.
inline constexpr char kRefusedNameCharacters[] = ":?*\"\\|<>";

// True when making the file at path failed with err because its disk
// refuses the name: the name holds a refused character (or a control
// character), the error is one such a disk gives (ENOENT, EINVAL, EILSEQ)
// and the folder is there.
bool DiskRefusesName(const std::string &path, int err);

// Throws the library's exception saying that the disk does not accept the
// file name of path, naming it and the refused characters.
[[noreturn]] void ThrowRefusedName(const char *function, int line, const std::string &path);
