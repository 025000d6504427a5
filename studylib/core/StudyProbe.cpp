#include "StudyProbe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "FDS.h"
#include "FormatGuess.h"
#include "PtStdy.h"
#include "StudyFactory.h"

namespace {

// The errno of a read of the first bytes of path that fails once the file
// is open; 0 when they read, or when it cannot be opened (gone since it was
// listed, or not this user's to read: such a file is passed over as before).
int FirstReadError(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char bytes[4096];
    ssize_t n;
    while ((n = ::read(fd, bytes, sizeof bytes)) < 0 && errno == EINTR) {
    }
    const int err = n < 0 ? errno : 0;
    ::close(fd);
    return err;
}

}  // namespace

bool ProbeStudyFile(CFDS *file, bool acceptSMV, int *readError)
{
    if (readError)
        *readError = 0;
    file->m_Kind = probe::kUnknown;
    int type = GuessFormatFromName(file->m_Name);
    for (int tries = 0; tries < probe::kMaxProbes; ++tries, type = NextProbeType(type)) {
        if (type == probe::kSMV && !acceptSMV)
            continue;
        const char *className = StudyClassName(type);
        if (!className || !CRuntimeClass::FromName(className))
            continue;
        CPtStdy *study = nullptr;
        bool accepted = false;
        try {
            study = MakeStudyOfType(type);
            accepted = study && study->OpenStdyFile(file->m_Path.c_str()) == 0
                       && study->SetPathAndGetHead(file->m_Path.c_str(), file->m_Size) == 0;
        } catch (CException *e) {
            e->Delete();
        } catch (...) {
        }
        if (!accepted) {
            delete study;
            continue;
        }
        file->m_Kind = type;
        file->m_Owner = study;
        // The study keeps its own copy: the listed record stays the caller's.
        CFDS *copy = new CFDS(*file);
        copy->m_Owner = study;
        study->AddFile(copy);
        study->m_NumSourceFiles = 1;
        return true;
    }
    if (readError)
        *readError = FirstReadError(file->m_Path);
    return false;
}
