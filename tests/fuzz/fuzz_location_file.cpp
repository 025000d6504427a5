// The location-file reader on any file: only the library's exception comes
// out; a location read, written and read again is the same location, a
// refused write leaves no file, and the written file is its owner's alone.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "Location.h"
#include "library_calls.h"
#include "fuzz_input.h"

namespace {

bool Same(const CLocation &a, const CLocation &b)
{
    return a.m_strName == b.m_strName && a.m_strComment == b.m_strComment &&
           a.m_ConnectionType.m_value == b.m_ConnectionType.m_value && a.m_bUseDestPath == b.m_bUseDestPath &&
           a.m_strDestPath == b.m_strDestPath && a.m_ConnectionSpeed.m_value == b.m_ConnectionSpeed.m_value &&
           a.m_strHostName == b.m_strHostName && a.m_strUser == b.m_strUser && a.m_strPassword == b.m_strPassword &&
           a.m_strDBName == b.m_strDBName && a.m_Compression.m_value == b.m_Compression.m_value &&
           a.m_CompressionQuality.m_value == b.m_CompressionQuality.m_value &&
           a.m_LosslessFactor.m_value == b.m_LosslessFactor.m_value && a.m_QueryRoot.m_value == b.m_QueryRoot.m_value &&
           a.m_strPath == b.m_strPath && a.m_strMyAET == b.m_strMyAET && a.m_strTheirAET == b.m_strTheirAET &&
           a.m_nPort == b.m_nPort && a.m_strLevelStatus == b.m_strLevelStatus && a.m_nAgeDays == b.m_nAgeDays &&
           a.m_nAgeMBytes == b.m_nAgeMBytes && a.m_strSelProfileName == b.m_strSelProfileName;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string path = fuzz::WriteScratchFile("site.loc", data, size);
    CLocation first;
    bool read = false;
    if (!fuzz::CallAsLibraryCaller([&] { read = first.Read(path); }) || !read)
        return 0;
    FUZZ_CHECK(first.m_strFilePath == path);

    // Each write makes a new numbered file: a folder of its own, emptied after.
    const std::string folder = fuzz::ScratchFolder() + "/written";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (!fuzz::CallAsLibraryCaller([&] { first.WriteFile(folder + "/site"); })) {
        FUZZ_CHECK(std::filesystem::is_empty(folder));
        return 0;
    }
    const std::string written = first.m_strFilePath;
    struct stat st {};
    FUZZ_CHECK(::stat(written.c_str(), &st) == 0 && (st.st_mode & 077) == 0);
    CLocation second;
    FUZZ_CHECK(fuzz::CallAsLibraryCaller([&] { FUZZ_CHECK(second.Read(written)); }));
    FUZZ_CHECK(Same(first, second));
    return 0;
}
