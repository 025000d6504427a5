#include "InflatedDataSet.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
constexpr std::size_t kChunk = 1 << 16;

std::string TemporaryFolder()
{
    const char *dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// An unnamed file that nobody else can open and that goes when it is closed;
// where the file system has no O_TMPFILE, a named one removed at once.
int NewUnnamedFile(std::string &error)
{
    const std::string folder = TemporaryFolder();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string name = folder + "/inflatedXXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "no temporary file in " + folder + ": " + std::strerror(errno);
        return -1;
    }
    ::unlink(name.c_str());
    return fd;
}

bool WriteAll(int fd, const unsigned char *data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Inflates into fd; empty when the stream ended where it should.
std::string InflateInto(std::FILE *from, int fd, std::int64_t maxBytes)
{
    z_stream z{};
    // Negative window bits: a raw deflate stream, without zlib's header.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return "zlib could not start";
    std::vector<unsigned char> in(kChunk), out(kChunk);
    std::int64_t written = 0;
    std::string error;
    for (int status = Z_OK; status != Z_STREAM_END && error.empty();) {
        if (z.avail_in == 0) {
            const std::size_t got = std::fread(in.data(), 1, in.size(), from);
            if (got == 0) {
                error = std::ferror(from) ? std::string("read failed: ") + std::strerror(errno)
                                          : "the deflated data set is cut short";
                break;
            }
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        const std::size_t made = out.size() - z.avail_out;
        if (written + static_cast<std::int64_t>(made) > maxBytes) {
            error = "the data set inflates to more than " + std::to_string(maxBytes) + " bytes";
            break;
        }
        // What inflated before a fault is kept: the header may lie in it.
        if (!WriteAll(fd, out.data(), made)) {
            error = std::string("the temporary file could not be written: ") + std::strerror(errno ? errno : EIO);
            break;
        }
        written += static_cast<std::int64_t>(made);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            error = std::string("the deflated data set is corrupt (") + (z.msg ? z.msg : "zlib error") + ")";
    }
    // Bytes after the stream's end (a pad to an even length) are no data.
    inflateEnd(&z);
    return error;
}
}  // namespace

std::FILE *InflateToTemporaryFile(std::FILE *from, std::int64_t maxBytes, std::string &error)
{
    error.clear();
    const int fd = NewUnnamedFile(error);
    if (fd < 0)
        return nullptr;
    error = InflateInto(from, fd, maxBytes);
    std::FILE *file = ::lseek(fd, 0, SEEK_SET) == 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!file) {
        if (error.empty())
            error = std::string("the temporary file could not be read: ") + std::strerror(errno);
        ::close(fd);
    }
    return file;
}

std::string DeflatedDataSetError(const std::string &path, const std::string &reason)
{
    return path + ": " + reason;
}

InflatedDataSet::InflatedDataSet(std::string path, std::int64_t start) : m_Path(std::move(path)), m_Start(start) {}

InflatedDataSet::~InflatedDataSet()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
}

std::FILE *InflatedDataSet::Open(std::string &error)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Tried) {
        m_Tried = true;
        std::FILE *source = std::fopen(m_Path.c_str(), "rb");
        if (!source) {
            // Not kept: the file may be back by the next load.
            m_Tried = false;
            error = DeflatedDataSetError(m_Path, std::strerror(errno));
            return nullptr;
        }
        std::string reason;
        std::FILE *inflated = std::fseek(source, static_cast<long>(m_Start), SEEK_SET) == 0
                                  ? InflateToTemporaryFile(source, kMaxInflatedDataSet, reason)
                                  : nullptr;
        std::fclose(source);
        if (inflated && reason.empty())
            m_Fd = ::dup(fileno(inflated));
        if (inflated)
            std::fclose(inflated);
        if (reason.empty() && m_Fd < 0)
            reason = std::string("the inflated data set could not be kept: ") + std::strerror(errno);
        if (!reason.empty())
            m_Error = DeflatedDataSetError(m_Path, reason);
    }
    if (m_Fd < 0) {
        error = m_Error;
        return nullptr;
    }
    // An open file of its own (its own position) for each reader, through the
    // process's link to the unnamed file.
    const std::string link = "/proc/self/fd/" + std::to_string(m_Fd);
    std::FILE *stream = std::fopen(link.c_str(), "rb");
    if (stream)
        return stream;
    // Without /proc: a copy of the descriptor, whose position the readers
    // share (each seeks before it reads).
    const int copy = ::dup(m_Fd);
    stream = copy >= 0 ? ::fdopen(copy, "rb") : nullptr;
    if (!stream) {
        error = DeflatedDataSetError(m_Path, std::string("the inflated data set could not be opened: ") + std::strerror(errno));
        if (copy >= 0)
            ::close(copy);
    }
    return stream;
}
