// What a reader of a shared study folder meets: a file name that may or may
// not be one of the library's work files (the bytes up to the first zero),
// and a staged set's journal that another computer may have written (the
// bytes after it), read for the files still in flight.  A name that parses
// is one the library could have made, and a name the library makes for any
// stem parses back to this process; reading a journal removes nothing.
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FileSteps.h"
#include "StagedFiles.h"
#include "WriterNames.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 8192)
        return 0;
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::size_t split = bytes.find('\0');
    const std::string name = bytes.substr(0, split);
    const std::string journal = split == std::string::npos ? std::string() : bytes.substr(split + 1);

    for (const char *suffix : {".tmp", ".journal", ".scratch"}) {
        fileio::WorkFileWriter writer;
        if (fileio::ParseWorkFileName(name, suffix, &writer)) {
            FUZZ_CHECK(name[0] == '.' && writer.pid > 0 && !writer.host.empty());
            FUZZ_CHECK(fileio::IsWritersWorkFile(name));
        }
    }
    if (!name.empty() && name.find('/') == std::string::npos) {
        fileio::WorkFileWriter writer;
        const std::string made = fileio::WorkFileName(name, 7, ".tmp");
        FUZZ_CHECK(made.size() <= 255);
        FUZZ_CHECK(fileio::ParseWorkFileName(made, ".tmp", &writer));
        FUZZ_CHECK(writer.pid == ::getpid() && writer.host == fileio::ThisHost());
    }

    // This process's own journal: live, so only read.
    const std::string folder = fuzz::ScratchFolder() + "/journal";
    ::mkdir(folder.c_str(), 0700);
    const std::string path =
        fuzz::WriteScratchFile("journal/" + fileio::WorkFileName("staged", 0, ".journal"),
                               reinterpret_cast<const std::uint8_t *>(journal.data()), journal.size());
    ::chmod(path.c_str(), 0600);
    for (const std::string &inFlight : fileio::FilesInFlight(folder))
        FUZZ_CHECK(inFlight.find('/') == std::string::npos);
    fileio::RecoverFolder(folder);
    FUZZ_CHECK(::access(path.c_str(), F_OK) == 0);
    ::unlink(path.c_str());
    return 0;
}
