#include "UnpackStudyArchive.h"
#include "ListingLag.h"

#include <algorithm>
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
#include "FolderEntries.h"
#include "PathUtils.h"
#include "StagedFiles.h"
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

void NoteNotPut(CStringArray *notes, const std::string &archive, const std::string &folder, int error)
{
    CString text;
    text.Format("%s: the members could not be put in %s (%s); the archive is kept.", archive.c_str(), folder.c_str(),
                std::strerror(error));
    Note(notes, text);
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
    // it reads the archive through a descriptor we opened (as /dev/stdin,
    // no link, which the disks of shares and sticks lack) and unpacks into
    // an empty private folder.  The folder's work name tells the next
    // reader whose it is: a killed scan's is cleared like its work files.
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

    std::string out = scratch + "/out";
    // Opened without blocking on a pipe of that name, and closed before the
    // archive may go: a share refuses to remove a file still open.
    const int input = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (input < 0 || ::mkdir(out.c_str(), 0700) != 0) {
        text.Format("Cannot unpack %s: %s; the archive is kept.", archive.c_str(), std::strerror(errno));
        Note(notes, text);
        if (input >= 0)
            ::close(input);
        added.whole = false;
        return false;
    }

    CString message;
    int exitCode = -1;
    int run = RunProgramAndWait({unzip, "-jo", "/dev/stdin"}, false, -1, &message, &exitCode, out.c_str(), input);
    ::close(input);
    if (run != 0 || exitCode != 0) {
        if (run != 0)
            text.Format("Unpacking %s failed: %s; the archive is kept.", archive.c_str(), message.GetString());
        else
            text.Format("Unpacking %s failed: unzip exit code %d; the archive is kept.", archive.c_str(), exitCode);
        Note(notes, text);
        added.whole = false;
        return false;
    }

    // The members as unzip left them; a folder that cannot be listed is no
    // archive without members.
    std::vector<std::string> members;
    int listing = 0;
    if (const fileio::FolderListing dir = fileio::OpenFolderListing(out.c_str())) {
        listing = fileio::ReadFolderEntries(dir.get(), [&](const char *name) {
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                members.emplace_back(name);
            return true;
        });
    } else {
        listing = errno;
    }
    if (listing) {
        text.Format("Cannot unpack %s: its members cannot be listed (%s); the archive is kept.", archive.c_str(),
                    std::strerror(listing));
        Note(notes, text);
        added.whole = false;
        return false;
    }
    for (const std::string &name : members) {
        const std::string from = out + "/" + name;
        struct stat st;
        if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            text.Format("%s: member %s is not a plain file: nothing of the archive is unpacked, and it is kept.",
                        archive.c_str(), name.c_str());
            Note(notes, text);
            added.whole = false;
            continue;
        }
        added.members.push_back(name);
    }
    return true;
}

namespace {
std::string LowerCase(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::map<std::string, std::string> NamesIn(const std::string &folder)
{
    std::map<std::string, std::string> names;
    if (const fileio::FolderListing dir = fileio::OpenFolderListing(folder.c_str())) {
        while (const dirent *entry = ::readdir(dir.get()))
            names.emplace(LowerCase(entry->d_name), entry->d_name);
    }
    return names;
}
}  // namespace

StudyArchiveUnpacking::Fit StudyArchiveUnpacking::FitInto(const Archive &archive, const std::string &folder,
                                                          const FolderNames &names, const FolderNames &claims,
                                                          std::vector<std::string> *free, std::string *clash)
{
    free->clear();
    for (const std::string &name : archive.members) {
        const std::string member = archive.scratch + "/out/" + name;
        const std::string key = LowerCase(name);
        if (auto claimed = claims.find(LowerCase(folder) + key); claimed != claims.end()) {
            if (fileio::SameBytes(member, claimed->second))
                continue;  // the same file again
            *clash = name;
            return Fit::Clash;
        }
        if (auto held = names.find(key); held != names.end()) {
            // Held under this name, or under another spelling of it, which a
            // saver's entry would name as well.
            struct stat st;
            const std::string there = folder + held->second;
            if (held->second == name && ::lstat(there.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                fileio::SameBytes(member, there))
                continue;  // unpacked by an earlier scan
            *clash = name;
            return Fit::Clash;
        }
        free->push_back(name);
    }
    return free->empty() ? Fit::Present : Fit::Free;
}

int StudyArchiveUnpacking::PublishTogether(const Members &members, const std::string &folder)
{
    fileio::StagedFiles set;
    for (const auto &[archive, free] : members)
        for (const std::string &name : free)
            if (const int error = set.StageLinkOrCopy(archive->scratch + "/out/" + name, folder + name))
                return error;  // the set takes what it staged away again
    if (set.Size() == 0)
        return 0;
    const int error = set.Publish();
    // This process named them whole: no other computer's set in part.
    if (!error)
        for (const std::string &path : set.FinalPaths())
            NoteNamedByThisProcess(path);
    return error;
}

void StudyArchiveUnpacking::NoteClash(CStringArray *notes, const Archive &archive, const std::string &folder,
                                      const std::string &member)
{
    CString text;
    text.Format("%s: member %s was not unpacked: a different file of that name is in %s; no member of the archive "
                "was put there, and the archive is kept.",
                archive.path.c_str(), member.c_str(), folder.c_str());
    Note(notes, text);
}

const StudyArchiveUnpacking::Archive *StudyArchiveUnpacking::Find(const std::string &archivePath) const
{
    for (const Archive &archive : m_archives)
        if (archive.path == archivePath)
            return &archive;
    return nullptr;
}

std::vector<std::string> StudyArchiveUnpacking::Finish(CStringArray *notes, std::vector<std::string> *clashed)
{
    // The archives by the folder they go into, in the order given.
    std::vector<std::pair<std::string, std::vector<const Archive *>>> folders;
    for (const Archive &archive : m_archives) {
        if (!archive.whole)
            continue;
        auto group = std::find_if(folders.begin(), folders.end(),
                                  [&](const auto &g) { return g.first == archive.folder; });
        if (group == folders.end())
            group = folders.insert(folders.end(), {archive.folder, {}});
        group->second.push_back(&archive);
    }

    std::vector<std::string> whole;
    auto clash = [&](const Archive &archive, const std::string &folder, const std::string &member) {
        NoteClash(notes, archive, folder, member);
        if (clashed)
            clashed->push_back(archive.path);
    };
    for (const auto &[folder, archives] : folders) {
        // Every archive that fits goes in with the others of its folder, as
        // one set: synced side by side, the folder once.
        const FolderNames names = NamesIn(folder);
        FolderNames claims;
        Members fitting;
        for (const Archive *archive : archives) {
            std::vector<std::string> free;
            std::string member;
            if (FitInto(*archive, folder, names, claims, &free, &member) == Fit::Clash) {
                clash(*archive, folder, member);
                continue;
            }
            for (const std::string &name : free)
                claims.emplace(LowerCase(folder + name), archive->scratch + "/out/" + name);
            fitting.emplace_back(archive, std::move(free));
        }
        if (PublishTogether(fitting, folder) == 0) {
            for (const auto &[archive, free] : fitting)
                whole.push_back(archive->path);
            continue;
        }
        // A file put there meanwhile, or a failing disk: one archive at a
        // time, so that each keeps out only itself.
        for (const auto &[archive, ignored] : fitting) {
            std::vector<std::string> free;
            std::string member;
            if (FitInto(*archive, folder, NamesIn(folder), {}, &free, &member) == Fit::Clash) {
                clash(*archive, folder, member);
                continue;
            }
            if (const int error = PublishTogether({{archive, free}}, folder)) {
                NoteNotPut(notes, archive->path, folder, error);
                continue;
            }
            whole.push_back(archive->path);
        }
    }
    return whole;
}

bool StudyArchiveUnpacking::PlaceWholeInto(const std::string &archivePath, const std::string &folder,
                                           CStringArray *notes)
{
    const Archive *archive = Find(archivePath);
    if (!archive || !archive->whole)
        return false;
    const std::string into = EnsureDirSuffix(ToSlashPath(folder));
    std::vector<std::string> free;
    std::string member;
    if (FitInto(*archive, into, NamesIn(into), {}, &free, &member) == Fit::Clash) {
        NoteClash(notes, *archive, into, member);
        return false;
    }
    if (const int error = PublishTogether({{archive, free}}, into)) {
        NoteNotPut(notes, archivePath, into, error);
        return false;
    }
    return true;
}

int UnpackStudyArchive(const std::string &archivePath, const std::string &workingFolder, CStringArray *notes)
{
    StudyArchiveUnpacking unpacking;
    if (!unpacking.Add(archivePath, workingFolder, notes))
        return 1;
    return unpacking.Finish(notes).empty() ? 1 : 0;
}
