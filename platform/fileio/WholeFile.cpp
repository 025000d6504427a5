/*
 * Reads a file in 4096-byte pieces until read returns 0, so the size need not be known beforehand.
 */
#include "WholeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fileio {

bool ReadWholeFile(const std::string &path, std::string *text, int extraOpenFlags)
{
    text->clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extraOpenFlags);
    if (fd < 0)
        return false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // The close may change errno, so the read's error is saved across it; text keeps the
            // bytes read before the failure.
            const int err = errno;
            ::close(fd);
            errno = err;
            return false;
        }
        text->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace fileio
