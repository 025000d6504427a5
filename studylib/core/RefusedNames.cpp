#include "RefusedNames.h"

#include <cerrno>
#include <sys/stat.h>

#include "BrondiException.h"
#include "PublishWritten.h"
#include "WriterNames.h"

namespace {

bool HasRefusedCharacter(const std::string &name)
{
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || std::string(kRefusedNameCharacters).find(c) != std::string::npos)
            return true;
    return false;
}

// The refused characters as a message lists them: one blank between.
std::string RefusedCharacterList()
{
    std::string list;
    for (const char c : std::string(kRefusedNameCharacters))
        list += (list.empty() ? "" : " ") + std::string(1, c);
    return list;
}

}  // namespace

bool DiskRefusesName(const std::string &path, int err)
{
    if (err != ENOENT && err != EINVAL && err != EILSEQ)
        return false;
    struct stat st;
    return HasRefusedCharacter(fileio::FileNameOf(path)) && ::stat(fileio::FolderPart(path).c_str(), &st) == 0
           && S_ISDIR(st.st_mode);
}

void ThrowRefusedName(const char *function, int line, const std::string &path)
{
    CString message;
    message.Format("The disk does not accept the file name \"%s\" in %s: FAT, exFAT and network (SMB) disks refuse "
                   "the characters %s in names.  Choose a name without them.",
                   fileio::FileNameOf(path).c_str(), fileio::FolderPart(path).c_str(),
                   RefusedCharacterList().c_str());
    ThrowBrondiException(function, line, message, "Writing file");
}
