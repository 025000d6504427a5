#include "StoreFileNames.h"

#include <atomic>
#include <cstring>

#include <dcmtk/dcmdata/dcuid.h>

#include "FileSteps.h"
#include "PathUtils.h"

bool IsSafeInstanceUID(const char *uid)
{
    if (!uid)
        return false;
    const size_t length = std::strlen(uid);
    if (length < 1 || length > 64)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (!((uid[i] >= '0' && uid[i] <= '9') || uid[i] == '.'))
            return false;
    return true;
}

bool MakeStoreFileNames(const std::string &folder, const char *sopClassUID, const char *sopInstanceUID,
                        StoreFileNames &out)
{
    out = StoreFileNames();
    if (!IsSafeInstanceUID(sopInstanceUID))
        return false;
    const char *modality = dcmSOPClassUIDToModality(sopClassUID ? sopClassUID : "", "OT");
    std::string name = PathInFolder(folder, std::string(modality) + "." + sopInstanceUID);
    if (name.size() > kMaxStoreFileName)
        return false;
    // A name of its own each time: an object sent twice is never written
    // over a copy still waiting to be put in place.
    static std::atomic<int> made{0};
    out.tempName = fileio::TemporaryName(name, made++ & 0x3fffffff);
    out.finalName = std::move(name);
    return true;
}
