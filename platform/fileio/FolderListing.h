// An open folder listing that is closed however the reading ends: a name
// that cannot be copied for want of memory must not leave the folder open.
#pragma once

#include <dirent.h>

#include <memory>

namespace fileio {

struct CloseListing {
    void operator()(DIR *dir) const { ::closedir(dir); }
};
using FolderListing = std::unique_ptr<DIR, CloseListing>;

}  // namespace fileio
