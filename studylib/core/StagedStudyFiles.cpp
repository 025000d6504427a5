#include "StagedStudyFiles.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "BrondiException.h"
#include "FDS.h"
#include "PathUtils.h"
#include "PublishWritten.h"
#include "StandInFolders.h"
#include "StudySaver.h"
#include "SystemErrorText.h"
#include "WorkRemoval.h"

CStagedStudyFiles::CStagedStudyFiles(const std::string &folder) : m_folder(EnsureDirSuffix(ToSlashPath(folder))) {}

std::string CStagedStudyFiles::FinalFor(const std::string &source) const { return m_folder + BareName(source); }

void CStagedStudyFiles::Note(const std::string &finalPath)
{
    m_finals.insert(finalPath);
    m_arriving.insert(BareName(finalPath));
}

int CStagedStudyFiles::Copy(const std::string &source, const std::string &finalPath)
{
    const int err = m_set.StageCopy(source, finalPath);
    if (!err)
        Note(finalPath);
    return err;
}

int CStagedStudyFiles::LinkOrCopy(const std::string &source, const std::string &finalPath)
{
    const int err = m_set.StageLinkOrCopy(source, finalPath);
    if (!err)
        Note(finalPath);
    return err;
}

int CStagedStudyFiles::TextFor(const std::string &text, const std::string &source, const std::string &finalPath)
{
    struct stat st;
    const mode_t mode = ::stat(source.c_str(), &st) == 0 ? ((st.st_mode & 0777) | S_IRUSR | S_IWUSR) : 0644;
    const int err = m_set.StageText(text, finalPath, mode);
    if (!err)
        Note(finalPath);
    return err;
}

std::string CStagedStudyFiles::FreePathLike(const std::string &source) const
{
    std::string name, extension;
    SplitPath(source, nullptr, &name, &extension, nullptr);
    const std::string own = m_folder + name + (extension.empty() ? "" : "." + extension);
    struct stat st;
    if (::lstat(own.c_str(), &st) != 0 && errno == ENOENT && !m_finals.count(own))
        return own;
    const std::string made = MakeUniqueFileName(
        m_folder, name.substr(0, 16), extension, [this](const std::string &candidate) { return m_finals.count(candidate) > 0; });
    if (made.empty())
        ThrowBrondiException("CopyOurFileUnique", __LINE__, "No free file name in the folder.", "Consistency check");
    return made;
}

CFDS *CStagedStudyFiles::RecordOf(const std::string &finalPath, const std::string &source)
{
    struct stat st;
    const long long size = ::stat(source.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y%m%d", &tm);
    auto *record = new CFDS;
    record->SetFields(finalPath.c_str(), BareName(finalPath).c_str(), date,
                      static_cast<int>(size > INT_MAX ? INT_MAX : size));
    return record;
}

int CStagedStudyFiles::Publish() { return m_set.Publish(); }

void CStagedStudyFiles::Withdraw()
{
    if (!m_set.Published()) {
        m_set.Abandon();
        return;
    }
    // The saver goes first, so that what a failure here leaves is no study.
    const std::vector<std::string> &finals = m_set.FinalPaths();
    for (auto it = finals.rbegin(); it != finals.rend(); ++it)
        fileio::RemoveWorkFile(*it, false);
}

void CStagedStudyFiles::RemoveOnPublish(const std::string &source) { m_set.RemoveOnPublish(source); }

namespace {
thread_local std::string t_moveFailure;

bool Exists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// True when path is a file that can be staged.
bool Movable(const std::string &path)
{
    struct stat st;
    return !path.empty() && path.size() < PATH_MAX && ::stat(path.c_str(), &st) == 0;
}
}  // namespace

const std::string &LastMoveFailure() { return t_moveFailure; }

void ForgetMoveFailure() { t_moveFailure.clear(); }

namespace {
// Records why the move failed at file: the file and the system's reason.
int MoveFailed(const std::string &file, const std::string &reason, int result)
{
    t_moveFailure = "The file " + file + " cannot be moved (" + reason + "); the study stays whole where it was.";
    return result;
}

int MoveFailed(const std::string &file, int err, int result) { return MoveFailed(file, SystemErrorText(err), result); }

// Why a source cannot be staged: the system's answer of looking at it.
int NotMovable(const std::string &path, int result)
{
    struct stat st;
    if (path.empty() || path.size() >= PATH_MAX)
        return MoveFailed(path, SystemErrorText(ENAMETOOLONG), result);
    return MoveFailed(path, ::stat(path.c_str(), &st) != 0 ? errno : EINVAL, result);
}

// Why a file could not be staged into folder: the folder when it cannot
// be reached, else the file.
int NotStaged(const std::string &folder, const std::string &file, int err, int result)
{
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) {
        t_moveFailure = "The study's files cannot be put in " + folder + " (" + SystemErrorText(errno) +
                        "); the study stays whole where it was.";
        return result;
    }
    return MoveFailed(file, err, result);
}

int NameTaken(const std::string &destination, int result)
{
    return MoveFailed(destination, destination.size() >= PATH_MAX ? SystemErrorText(ENAMETOOLONG)
                                                                  : std::string("the name is taken in the folder"),
                      result);
}
}  // namespace

int MoveStudyFiles(const std::string &folder, const std::vector<std::string> &files,
                   const std::vector<MovedSaver> &savers)
{
    ForgetMoveFailure();
    CStagedStudyFiles set(folder);
    // What a killed writer left there takes no name from this study.
    fileio::RecoverFolder(set.Folder());
    // A taken name fails the move before anything is made.
    for (const std::string &file : files)
        if (set.FinalFor(file).size() >= PATH_MAX || Exists(set.FinalFor(file)))
            return NameTaken(set.FinalFor(file), 1);
    for (const MovedSaver &moved : savers)
        if (Exists(set.FinalFor(moved.saver->GetFileName().str())))
            return NameTaken(set.FinalFor(moved.saver->GetFileName().str()), moved.failure);

    // A file moves by a hard link (else a copy) and its source is taken from
    // its place before anything is published.  A read-only file goes along
    // as any other: left behind, it would be listed there as a study of its
    // own.  Only a file in a folder that refuses writes (a disc), which no
    // move can take, is copied and stays, as a read-only file always did.
    auto moveFile = [&set](const std::string &path, const std::string &destination) {
        if (FolderRefusesWrites(fileio::FolderPart(path)))
            return set.Copy(path, destination);
        const int err = set.LinkOrCopy(path, destination);
        if (!err)
            set.TakeOnPublish(path);
        return err;
    };
    for (const std::string &file : files) {
        if (!Movable(file))
            return NotMovable(file, 1);
        if (const int err = moveFile(file, set.FinalFor(file)))
            return NotStaged(set.Folder(), file, err, 1);
    }
    for (const MovedSaver &moved : savers) {
        const std::string path = moved.saver->GetFileName().str();
        const std::string destination = set.FinalFor(path);
        if (!Movable(path))
            return NotMovable(path, moved.failure);
        int err = 0;
        if (moved.relist) {
            try {
                err = set.TextFor(moved.saver->RelistedMoveText(set.Folder().c_str(), set.Arriving()), path,
                                  destination);
            } catch (CBrondiException *e) {
                const std::string reason = FirstMessage(*e).str();
                e->Delete();
                return MoveFailed(path, reason, moved.failure);
            }
            if (!err && !FolderRefusesWrites(fileio::FolderPart(path)))
                set.TakeOnPublish(path);
        } else {
            err = moveFile(path, destination);
        }
        if (err)
            return NotStaged(set.Folder(), path, err, moved.failure);
    }
    if (const int err = set.Publish()) {
        if (!set.FailedSource().empty())
            t_moveFailure = "The file " + set.FailedSource() + " cannot leave its folder (" + SystemErrorText(err) +
                            "); the study stays whole where it was.";
        else
            t_moveFailure = "The study's files cannot be put in " + set.Folder() + " (" + SystemErrorText(err) +
                            "); the study stays whole where it was.";
        return 1;
    }
    return 0;
}
