#include "StudyArchive.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "BrondiException.h"
#include "FileSteps.h"
#include "PublishWritten.h"

namespace {
// zip adds ".zip" to an archive name without an extension: that is the file
// it makes, so that is the one to replace.
std::string ArchiveZipWrites(const std::string &archive)
{
    const std::size_t slash = archive.find_last_of('/');
    const std::size_t dot = archive.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return hasExtension ? archive : archive + ".zip";
}

std::string WorkingCopyName(const std::string &target)
{
    static std::atomic<int> counter{0};
    return fileio::TemporaryName(target, counter++);
}
}  // namespace

void BuildStudyArchive(const char *archive, const char *context, const std::function<void(const char *work)> &add)
{
    // A missing or unusable name gets the zip step's own sanity failure.
    if (!archive || std::strlen(archive) < 3) {
        add(archive);
        return;
    }
    const std::string target = ArchiveZipWrites(archive);
    const std::string work = WorkingCopyName(target);
    std::error_code error;
    const bool exists = std::filesystem::exists(target, error);
    if (!error && exists)
        std::filesystem::copy_file(target, work, std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        const std::string text = GetWindowsErrorText(error.value()).str();
        std::filesystem::remove(work, error);
        ThrowBrondiExceptionStr(context, __LINE__, "Can't copy the archive " + target + ": " + text, "Archiving");
    }
    try {
        add(work.c_str());
    } catch (...) {
        std::filesystem::remove(work, error);
        throw;
    }
    if (!std::filesystem::exists(work, error))
        return;  // nothing was added (a combined study without parts)
    // zip's bytes reach the disk before the archive takes its name, and the
    // name before the call returns.
    if (const int err = fileio::PublishWrittenFile(work, target)) {
        std::filesystem::remove(work, error);
        ThrowBrondiExceptionStr(context, __LINE__,
                                "Can't replace the archive " + target + ": " + GetWindowsErrorText(err).str(),
                                "Archiving");
    }
}

void RequireArchived(int result, const std::string &member, const char *context, int line)
{
    if (result == 0)
        return;
    const std::string why = result == -1   ? "the zip program could not be started"
                            : result == -2 ? "the zip program's exit status could not be collected"
                                           : "zip exit code " + std::to_string(result);
    ThrowBrondiExceptionStr(context, line, "Can't add file to archive: " + member + " (" + why + ")", "Archiving");
}
