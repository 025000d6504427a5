// The names of the library's work files (a file written under a temporary
// name before it takes its own, a staged set's journal) and who wrote them.
// A study folder may lie on a network disk that other computers write too,
// so a work file's name carries its writer's computer as well as its process
// (and that process's start time, so that a reused process id is told
// apart): ".<stem>~qtx.<host>.<pid>.<start>.<n><suffix>".  Only the library
// makes names of that form; a reader never takes another file for one.
#pragma once

#include <string>

namespace fileio {

// Who wrote a work file, read from its name.
struct WorkFileWriter {
    std::string host;
    long pid = 0;
    long long start = 0;  // the process's start, seconds since the epoch; 0 unknown
};

// This computer as work file names carry it: its short host name (letters,
// digits and '-' only) and the first digits of its machine id.
std::string ThisHost();

// The nth work file name of this process for stem (a bare file name, cut
// short where it is long so that the name stays within the system's limit).
std::string WorkFileName(const std::string &stem, int n, const std::string &suffix);
// The same name for the given writer.
std::string WorkFileName(const std::string &stem, int n, const std::string &suffix, const WorkFileWriter &writer);
// This process as the writer of its work files.
WorkFileWriter ThisWriter();
// How every work file name for stem begins, whoever wrote it.
std::string WorkFileNamePrefix(const std::string &stem);


// True, with the writer, when name (a bare file name) is a work file name
// ending with suffix.
bool ParseWorkFileName(const std::string &name, const std::string &suffix, WorkFileWriter *writer = nullptr);

// How long another computer's work file must have lain untouched before a
// reader here takes its writer for gone: that computer's processes cannot be
// seen from here, and a slow copy over a network disk can take hours.
constexpr long kForeignWorkFileSeconds = 36L * 3600;

// True when writer, a process of this computer, has ended, or its process id
// now belongs to a later process (another start).  False for this process.
bool IsGoneWriterOfThisComputer(const WorkFileWriter &writer);

// True when the work file at path (whose name ends with suffix) was left by
// a writer that is gone: one of this computer whose process has ended (or
// whose process id now belongs to a later process), or one of another
// computer that nobody has touched for kForeignWorkFileSeconds.  False for
// any other name, for a live writer's file and for this process's own.
bool IsAbandonedWorkFile(const std::string &path, const std::string &suffix);

// True when the file at path is a regular file of this user that nobody
// else could have changed, or only those who may remove any file in its
// folder anyway: only such a journal is acted on, since a study folder may
// be shared and a planted journal must not remove files.
bool IsTrustedWorkFile(const std::string &path);

// The last part of a path: the file's own name.
std::string FileNameOf(const std::string &path);

namespace testing {
// Makes this process believe it runs on host (as ThisHost gives it), so that
// a test plays another computer; an empty host restores the real one.
void SetThisHost(const std::string &host);
// Makes readers believe the clock is seconds ahead (0 restores it), so that
// a test sees a young file as an old one.
void SetClockAhead(long seconds);
}  // namespace testing

}  // namespace fileio
