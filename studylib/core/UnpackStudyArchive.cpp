#include "UnpackStudyArchive.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "BrondiException.h"
#include "PathUtils.h"
#include "PublishWritten.h"
#include "RunProgram.h"
#include "FileCopy.h"
#include "ScratchFolders.h"
#include "TextUtils.h"
#include "UserConfig.h"
#include "WriterNames.h"

namespace {

void Note(CStringArray *notes, const CString &text)
{
    if (notes)
        notes->Add(text);
}

std::string Absolute(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? path : (cwd / path).string();
}

}  // namespace

bool IsStudyArchive(const std::string &path)
{
    std::string extension;
    SplitPath(path, nullptr, nullptr, &extension, nullptr);
    return StrCmpNoCase(extension, std::string(kStudyArchiveExtension)) == 0;
}

StudyArchiveUnpacking::~StudyArchiveUnpacking()
{
    for (const Archive &archive : m_archives)
        fileio::RemoveScratchFolder(archive.scratch);
}

bool StudyArchiveUnpacking::Add(const std::string &archivePath, const std::string &workingFolder, CStringArray *notes)
{
    std::string unzip = FindProgram("unzip");
    if (unzip.empty())
        ThrowBrondiException("CPtDirBase::ProcZipFile", __LINE__, "Unzip not found", "External program check");
    if (!IsStudyArchive(archivePath))
        return false;

    std::string archive = Absolute(ToSlashPath(archivePath));
    std::string folder = ToSlashPath(workingFolder);
    if (folder.empty())
        SplitPath(archive, &folder, nullptr, nullptr, nullptr);
    folder = Absolute(EnsureDirSuffix(folder));

    CString text;
    // The unzip program sees neither the archive's real name (it would read
    // wildcards in it and could match other archives) nor the study folder:
    // it unpacks a link with a plain name into an empty private folder.  The
    // folder's work name tells the next reader whose it is: a killed scan's
    // is cleared like its work files.
    std::string scratch;
    if (const int err = fileio::CreateScratchFolder(folder, fileio::FileNameOf(archive), &scratch)) {
        text.Format("Cannot unpack %s: no private folder in %s (%s); the archive is kept.", archive.c_str(),
                    folder.c_str(), std::strerror(err));
        Note(notes, text);
        return false;
    }
    // Removed with this object, or at once when the archive fails here.
    m_archives.push_back({archivePath, folder, scratch, true, {}});
    Archive &added = m_archives.back();

    std::string link = scratch + "/archive.zip";
    std::string out = scratch + "/out";
    if (::symlink(archive.c_str(), link.c_str()) != 0 || ::mkdir(out.c_str(), 0700) != 0) {
        text.Format("Cannot unpack %s: %s; the archive is kept.", archive.c_str(), std::strerror(errno));
        Note(notes, text);
        added.whole = false;
        return false;
    }

    CString message;
    int exitCode = -1;
    int run = RunProgramAndWait({unzip, "-jo", "../archive.zip"}, false, -1, &message, &exitCode, out.c_str());
    if (run != 0 || exitCode != 0) {
        if (run != 0)
            text.Format("Unpacking %s failed: %s; the archive is kept.", archive.c_str(), message.GetString());
        else
            text.Format("Unpacking %s failed: unzip exit code %d; the archive is kept.", archive.c_str(), exitCode);
        Note(notes, text);
        added.whole = false;
        return false;
    }

    std::vector<std::string> members;
    if (DIR *dir = ::opendir(out.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                members.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    for (const std::string &name : members) {
        const std::string from = out + "/" + name;
        struct stat st;
        if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            text.Format("%s: member %s is not a plain file and was not unpacked; the archive is kept.",
                        archive.c_str(), name.c_str());
            Note(notes, text);
            added.whole = false;
            continue;
        }
        added.members.push_back(name);
    }
    return true;
}

std::vector<std::string> StudyArchiveUnpacking::Finish(CStringArray *notes)
{
    // Every member's bytes reach the disk before it takes its name (all of
    // them side by side), and each study folder once after the last: only
    // then may an archive go.
    std::vector<fileio::Placing> placings;
    for (const Archive &archive : m_archives)
        for (const std::string &name : archive.members)
            placings.push_back({archive.scratch + "/out/" + name, archive.folder + name});
    fileio::PublishedFolders published;
    published.PlaceAll(placings, fileio::Placement::NoReplace);
    const int synced = published.SyncAll();

    CString text;
    std::vector<std::string> whole;
    auto placing = placings.begin();
    for (Archive &archive : m_archives) {
        for (const std::string &name : archive.members) {
            const fileio::Placing &placed = *placing++;
            const int error = placed.error;
            if (error == 0)
                continue;
            if (error == EEXIST && fileio::SameBytes(placed.written, placed.finalPath))
                continue;  // already unpacked by an earlier scan
            if (error == EEXIST)
                text.Format("%s: member %s was not unpacked: a different file of that name is in %s; the archive "
                            "is kept.",
                            archive.path.c_str(), name.c_str(), archive.folder.c_str());
            else
                text.Format("%s: member %s was not unpacked (%s); the archive is kept.", archive.path.c_str(),
                            name.c_str(), std::strerror(error));
            Note(notes, text);
            archive.whole = false;
        }
        if (archive.whole && synced) {
            text.Format("%s: the unpacked members could not be made safe on disk in %s (%s); the archive is kept.",
                        archive.path.c_str(), archive.folder.c_str(), std::strerror(synced));
            Note(notes, text);
            archive.whole = false;
        }
        if (archive.whole)
            whole.push_back(archive.path);
    }
    return whole;
}

int UnpackStudyArchive(const std::string &archivePath, const std::string &workingFolder, CStringArray *notes)
{
    StudyArchiveUnpacking unpacking;
    if (!unpacking.Add(archivePath, workingFolder, notes))
        return 1;
    return unpacking.Finish(notes).empty() ? 1 : 0;
}
