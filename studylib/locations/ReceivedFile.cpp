#include "ReceivedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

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
    out.explicitLittle = dataset->getOriginalXfer() == EXS_LittleEndianExplicit;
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

int WriteFailureReason(int err)
{
    switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EFBIG:
    case EROFS:
    case EACCES:
    case EPERM:
    case ENOENT:
    case ENOTDIR:
    case EMFILE:
    case ENFILE:
        return err;
    default:
        return 0;
    }
}

void DiscardReceivedFile(const std::string &tempName)
{
    std::error_code ec;
    if (!tempName.empty())
        std::filesystem::remove(tempName, ec);
}
