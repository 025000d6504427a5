#include "RecordSaver.h"

#include <cerrno>
#include <unistd.h>

#include "StagedFiles.h"

namespace {

// How often a numbered name taken by another writer meanwhile is followed
// by the next free one before the write gives up.
constexpr int kNameAttempts = 100;

// Puts the finished record (temp) under name as a staged set whose journal
// names the records it replaces: they go once the new name is on disk, and
// a writer killed in between leaves the journal, by which the next reader
// passes them over and removes them.  Should they not go, the new record
// goes again, so that it never stands beside them.  0 or the errno.
int PublishReplacing(const std::string &temp, const std::string &name, const std::vector<std::string> &replaces)
{
    fileio::StagedFiles set;
    if (const int err = set.StageWritten(temp, name)) {
        ::unlink(temp.c_str());
        return err;
    }
    for (const std::string &old : replaces)
        set.RemoveOnPublish(old);
    if (const int err = set.Publish())
        return err;
    const int err = set.SourceRemovalError();
    if (err)
        set.TakeBack();
    return err;
}

}  // namespace

std::string WriteNumberedRecord(CKeyValueFile &saver, const std::string &base, const char *extension,
                                const std::function<void(const std::string &path)> &prepare,
                                const std::vector<std::string> &replaces)
{
    for (int attempt = 1;; ++attempt) {
        saver.SetFileName(base.c_str());
        saver.CreateNumberedFile(base.c_str(), extension);
        saver.SetNewFileSetup(prepare);
        int published = 0;
        if (!replaces.empty())
            saver.SetPublisher([&](const std::string &temp, const std::string &name) {
                return published = PublishReplacing(temp, name, replaces);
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
        return saver.GetFileName().str();
    }
}
