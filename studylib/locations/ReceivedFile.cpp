#include "ReceivedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

namespace {

// Values longer than this stay in the file until asked for.
constexpr Uint32 kLazyValueBytes = 4096;

std::string TextOf(DcmDataset *dataset, const DcmTagKey &tag)
{
    OFString value;
    if (dataset->findAndGetOFString(tag, value).bad())
        return "";
    return value.c_str();
}

}  // namespace

bool ReadReceivedIdentity(const std::string &path, ReceivedIdentity &out)
{
    out = ReceivedIdentity();
    DcmFileFormat file;
    // Large values (the pixel data) are passed over, not read.
    if (file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, kLazyValueBytes, ERM_fileOnly).bad())
        return false;
    DcmDataset *dataset = file.getDataset();
    out.sopClass = TextOf(dataset, DCM_SOPClassUID);
    out.sopInstance = TextOf(dataset, DCM_SOPInstanceUID);
    const E_TransferSyntax xfer = dataset->getOriginalXfer();
    out.otherNative = xfer == EXS_LittleEndianImplicit || xfer == EXS_BigEndianExplicit;
    return true;
}

bool RewriteAsExplicitLittle(const std::string &path)
{
    DcmFileFormat file;
    if (file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_fileOnly).bad())
        return false;
    // Every value into memory before the file is written over.
    if (file.loadAllDataIntoMemory().bad())
        return false;
    return file.saveFile(path.c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength, EGL_recalcGL, EPD_noChange)
        .good();
}

int OpenReceivedFile(const std::string &tempName)
{
    return ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

int ReceivedWriteFailure(int workFd, std::uint64_t receivedBytes)
{
    struct stat st;
    if (workFd < 0 || ::fstat(workFd, &st) != 0)
        return 0;
    const std::uint64_t inFile = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t missing = receivedBytes > inFile ? receivedBytes - inFile : 0;
    // A disk that reports no blocks (a share's FUSE client may answer zeros)
    // has told nothing of its free space: the write below asks it instead.
    struct statvfs disk;
    if (::fstatvfs(workFd, &disk) == 0 && disk.f_blocks > 0) {
        // The superuser may use the blocks kept back for it.
        const std::uint64_t blocks = ::geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
        if (blocks * disk.f_frsize < missing)
            return ENOSPC;
    }
    // As much as is missing, one block at least and 1 MB at most.
    constexpr std::size_t kMaxProbe = std::size_t(1) << 20;
    const std::size_t probe = static_cast<std::size_t>(std::clamp<std::uint64_t>(missing, 4096, kMaxProbe));
    const std::vector<char> zeros(probe, 0);
    int err = 0;
    std::size_t done = 0;
    while (!err && done < probe) {
        const ssize_t n = ::pwrite(workFd, zeros.data() + done, probe - done, static_cast<off_t>(inFile + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            err = n < 0 ? errno : ENOSPC;
        else
            done += static_cast<std::size_t>(n);
    }
    if (::ftruncate(workFd, static_cast<off_t>(inFile)) != 0 && !err)
        err = errno;
    return err;
}

void DiscardReceivedFile(const std::string &tempName)
{
    std::error_code ec;
    if (!tempName.empty())
        std::filesystem::remove(tempName, ec);
}
