#include "FileBytes.h"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

int CopyDescriptorBytes(int in, int out)
{
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : 0;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return w < 0 ? errno : ENOSPC;
            done += w;
        }
    }
}

int FinishCopiedFile(int out, const struct stat &source)
{
    struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::futimens(out, times);
    return ::fsync(out) != 0 ? errno : 0;
}
