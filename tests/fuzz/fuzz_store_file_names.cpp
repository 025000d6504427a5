// The store receiver's file names from what a peer sends: the SOP class and
// instance UIDs of a store request (the bytes up to the first zero and the
// bytes after it, as a request's fixed fields hold them) into a folder whose
// length the first byte picks.  An accepted name is the folder, one plain
// file name (no separator, never "." or "..") made of the modality
// abbreviation (letters, digits and underscores), a dot and the instance
// UID, and fits the longest name; the temporary name is a work file name
// beside it, in the same folder.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>

#include "FileSteps.h"
#include "StoreFileNames.h"
#include "fuzz_input.h"

namespace {

// What a request's UID field holds: at most 64 characters, ended by a zero.
std::string UidField(const std::string &bytes)
{
    return bytes.substr(0, std::min<std::size_t>(bytes.find('\0'), 64));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::size_t split = rest.find('\0');
    const std::string sopClass = UidField(rest);
    const std::string instance = split == std::string::npos ? std::string() : UidField(rest.substr(split + 1));
    // Folders from short to longer than any name may be.
    const std::string folder = "/data/in/" + std::string(static_cast<std::size_t>(data[0]) * 8, 'f') + "/";

    StoreFileNames names;
    const bool accepted = MakeStoreFileNames(folder, sopClass.c_str(), instance.c_str(), names);
    FUZZ_CHECK(!accepted || IsSafeInstanceUID(instance.c_str()));
    if (!accepted) {
        FUZZ_CHECK(names.finalName.empty() && names.tempName.empty());
        // A safe UID is refused only for a name past the longest (abbreviations are short).
        FUZZ_CHECK(!IsSafeInstanceUID(instance.c_str()) || folder.size() + 16 + 1 + instance.size() > kMaxStoreFileName);
        return 0;
    }
    FUZZ_CHECK(names.finalName.size() <= kMaxStoreFileName);
    FUZZ_CHECK(names.tempName.compare(0, folder.size(), folder) == 0);
    FUZZ_CHECK(names.tempName.find('/', folder.size()) == std::string::npos);
    FUZZ_CHECK(fileio::IsWritersWorkFile(names.tempName.substr(folder.size())));
    FUZZ_CHECK(names.finalName.compare(0, folder.size(), folder) == 0);
    const std::string file = names.finalName.substr(folder.size());
    FUZZ_CHECK(file.find('/') == std::string::npos && file.find('\\') == std::string::npos);
    FUZZ_CHECK(file != "." && file != "..");
    const std::size_t dot = file.find('.');
    FUZZ_CHECK(dot != std::string::npos && dot > 0 && file.substr(dot + 1) == instance);
    for (std::size_t i = 0; i < dot; ++i)
        FUZZ_CHECK(std::isalnum(static_cast<unsigned char>(file[i])) || file[i] == '_');  // DCMTK's "WV_d" and the like
    // The name stays in the folder however a path routine reads it.
    const std::filesystem::path path(names.finalName);
    FUZZ_CHECK(path.lexically_normal().parent_path() == std::filesystem::path(folder).lexically_normal().parent_path());
    return 0;
}
