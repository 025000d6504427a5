/*
 * Moves file contents between open descriptors through a 64 KB buffer, then stamps and flushes the
 * copy, returning errno values instead of throwing.
 */
#include "FileBytes.h"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

#include "FileSteps.h"

int CopyDescriptorBytes(int in, int out)
{
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : 0;
        if (int err = fileio::WriteAll(out, buffer, static_cast<size_t>(n)))
            return err;
    }
}

int FinishCopiedFile(int out, const struct stat &source)
{
    // Set after the last write, which would itself move the modification time.
    struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::futimens(out, times);
    return fileio::Sync(out);
}
