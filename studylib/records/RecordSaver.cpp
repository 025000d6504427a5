#include "RecordSaver.h"

#include <cerrno>
#include <dirent.h>
#include <unistd.h>

#include "CaseFolding.h"
#include "FileSteps.h"
#include "FolderDisk.h"
#include "FolderEntries.h"
#include "PublishWritten.h"
#include "RefusedNames.h"
#include "StagedFiles.h"
#include "WriterNames.h"

namespace {

// How often a numbered name taken by another writer meanwhile is followed
// by the next free one before the write gives up.
constexpr int kNameAttempts = 100;

// Stages the finished record (temp) for name in set, with the records it
// replaces to go once its name is on disk, and publishes the set: a writer
// killed in between leaves the journal, by which the next reader passes
// them over and removes them.  0 or the errno (temp is gone whatever fails).
int PublishWithReplaced(fileio::StagedFiles &set, const std::string &temp, const std::string &name,
                        const std::vector<std::string> &replaces, fileio::IfTaken ifTaken)
{
    if (const int err = set.StageWritten(temp, name, ifTaken)) {
        ::unlink(temp.c_str());
        return err;
    }
    for (const std::string &old : replaces)
        set.RemoveOnPublish(old);
    return set.Publish();
}

// A numbered record under its new name: should the records it replaces not
// go, it goes again, so that it never stands beside them.  0 or the errno.
int PublishNumbered(const std::string &temp, const std::string &name, const std::vector<std::string> &replaces)
{
    fileio::StagedFiles set;
    if (const int err = PublishWithReplaced(set, temp, name, replaces, fileio::IfTaken::Fail))
        return err;
    const int err = set.SourceRemovalError();
    if (err)
        set.TakeBack();
    return err;
}

// A record over the file of its own name, in one rename: should a later
// step fail, it stays (the old file is gone) and *placed says so, the
// journal hiding the records it replaces while it lasts.  0 or the errno.
int PublishOverOwnName(const std::string &temp, const std::string &name, const std::vector<std::string> &replaces,
                       bool *placed)
{
    // The journal never names the file the new one takes the place of
    // under its own name (in any spelling), for no reader to pass it over.
    std::vector<std::string> others;
    for (const std::string &old : replaces)
        if (!fileio::SameEntry(name, old))
            others.push_back(old);
    if (others.empty()) {
        if (const int err = fileio::PlaceWrittenFile(temp, name, fileio::Placement::Replace)) {
            ::unlink(temp.c_str());
            return err;
        }
        *placed = true;
        return fileio::SyncFolder(fileio::FolderPart(name));
    }
    fileio::StagedFiles set;
    if (const int err = PublishWithReplaced(set, temp, name, others, fileio::IfTaken::Replace))
        return err;
    *placed = true;
    return set.SourceRemovalError();
}

// A disk that renames names as Windows does may list a file saved there
// under a name other than the one it was given, where the next reader does
// not look for it: the save must not read as a success then.  The file is
// left (which name the disk gave it cannot be told for sure).  A folder
// that cannot be listed to its end proves nothing either way.
void RequireListedUnderItsName(const std::string &path)
{
    const std::string folder = fileio::FolderPart(path), name = fileio::FileNameOf(path);
    if (!fileio::DiskOfFolder(folder).windowsNames)
        return;
    const fileio::FolderListing dir = fileio::OpenFolderListing(folder.c_str());
    if (!dir)
        return;
    bool listed = false;
    const int err = fileio::ReadFolderEntries(dir.get(), [&](const char *entry) {
        listed = entry == name || fileio::FoldAlike(entry, name);
        return !listed;
    });
    if (err || listed)
        return;
    CString message;
    message.Format("The record was written as %s, but the disk lists it under another name, where it will not be "
                   "found again.  Choose another name.",
                   path.c_str());
    ThrowBrondiException("RequireListedUnderItsName", __LINE__, message, "Writing file");
}

}  // namespace

std::string WriteNumberedRecord(CKeyValueFile &saver, const std::string &base, const char *extension,
                                const std::function<void(const std::string &path)> &prepare,
                                const std::vector<std::string> &replaces)
{
    RefuseNameBeforeAsking("WriteNumberedRecord", __LINE__, base + "_00." + extension);
    for (int attempt = 1;; ++attempt) {
        saver.SetFileName(base.c_str());
        saver.CreateNumberedFile(base.c_str(), extension);
        saver.SetNewFileSetup(prepare);
        int published = 0;
        if (!replaces.empty())
            saver.SetPublisher([&](const std::string &temp, const std::string &name) {
                return published = PublishNumbered(temp, name, replaces);
            });
        try {
            saver.WriteAll();
        } catch (CException *e) {
            saver.SetPublisher(nullptr);
            // Another writer took the number since it was chosen: the next one.
            if (published != EEXIST || attempt == kNameAttempts)
                throw;
            e->Delete();
            continue;
        }
        saver.SetPublisher(nullptr);
        RequireListedUnderItsName(saver.GetFileName().str());
        return saver.GetFileName().str();
    }
}

void WriteRecordReplacing(CKeyValueFile &saver, const std::string &path,
                          const std::function<void(const std::string &path)> &prepare,
                          const std::vector<std::string> &replaces)
{
    RefuseNameBeforeAsking("WriteRecordReplacing", __LINE__, path);
    saver.Create(path.c_str());
    saver.SetNewFileSetup(prepare);
    saver.SetPublisher([&](const std::string &temp, const std::string &name) {
        bool placed = false;
        const int err = PublishOverOwnName(temp, name, replaces, &placed);
        // The old record under this name is gone: the failure must not
        // read as a save that did not happen.
        if (err && placed) {
            CString message;
            message.Format("The record is saved as %s, but the save could not be completed (%s): it may not last "
                           "a power cut, and a file it replaces may stay.",
                           name.c_str(), GetWindowsErrorText(err).GetString());
            ThrowBrondiException("WriteRecordReplacing", __LINE__, message, "Writing file");
        }
        return err;
    });
    try {
        saver.WriteAll();
    } catch (...) {
        saver.SetPublisher(nullptr);
        throw;
    }
    saver.SetPublisher(nullptr);
    RequireListedUnderItsName(path);
}
