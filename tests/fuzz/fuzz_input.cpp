/*
 * Gives the fuzz programs a scratch folder, file writing and a fatal failure report. The first
 * ScratchFolder call makes the folder, points QTX_SETTINGS_DIR into it and registers its removal
 * at exit; WriteScratchFile goes through that same call. A failed check or an unwritable scratch
 * file aborts, which skips the exit handler and leaves the folder behind.
 */
#include "fuzz_input.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fuzz {

namespace {

void RemoveScratch();

std::string MakeScratch()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-fuzz-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with its own
    // terminator.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    std::string folder = name.data();
    std::filesystem::create_directories(folder + "/settings");
    ::setenv("QTX_SETTINGS_DIR", (folder + "/settings").c_str(), 1);
    std::atexit(RemoveScratch);
    return folder;
}

void RemoveScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(ScratchFolder(), ignored);
}

}  // namespace

const std::string &ScratchFolder()
{
    // Never destroyed: the exit handler still needs it.
    static const std::string *folder = new std::string(MakeScratch());
    return *folder;
}

std::string WriteScratchFile(const std::string &name, const std::uint8_t *data, std::size_t size)
{
    std::string path = ScratchFolder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    out.close();
    // Tested after close, because buffered bytes may fail only when they are flushed.
    if (!out) {
        std::fprintf(stderr, "cannot write the scratch file %s\n", path.c_str());
        std::abort();
    }
    return path;
}

void Fail(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}

}  // namespace fuzz
