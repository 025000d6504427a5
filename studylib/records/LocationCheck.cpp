// The record check and the per-type defaults of a location, and the removal
// of its stored file.
#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BrondiException.h"
#include "FileSteps.h"
#include "Location.h"

namespace {

// The host's IPv4 address in dotted form, by name or as a dotted address; empty when neither works.
std::string ResolveHost(const std::string &host)
{
    in_addr address{};
    addrinfo hints{};
    // Limits the answers to IPv4, which is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
        // Only the first address of the list is used. It is copied out before the list is freed.
        address = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
        ::freeaddrinfo(found);
    } else {
        if (found)
            ::freeaddrinfo(found);
        // Reached when the look-up gave nothing; inet_pton returns 1 only for a well-formed dotted
        // address.
        if (::inet_pton(AF_INET, host.c_str(), &address) != 1)
            return std::string();
    }
    // INET_ADDRSTRLEN has room for the longest dotted form, 15 characters, and the closing zero.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

}  // namespace

// Collects all findings instead of stopping at the first, so the user sees them together. With an
// empty name and type 0 the report is "Fail:" followed by the name line and the type line. The
// host look-up can block while the resolver waits, and no connection to the host is tried.
bool CLocation::Check(std::string &report) const
{
    bool ok = true;
    std::string lines;
    if (m_strName.empty()) {
        ok = false;
        lines += "Location name missing.\r\n";
    }
    const int type = m_ConnectionType.m_value;
    // Relies on the order of the enum: types 1 to 4 need a host, 5 is a disk folder, and any other
    // value ends in the unknown branch.
    if (type >= CONTYPE_BRONDI_SERVER && type <= CONTYPE_DICOM_QR) {
        if (m_strHostName.empty()) {
            ok = false;
            lines += "Missing hostname.\r\n";
        } else {
            const std::string address = ResolveHost(m_strHostName);
            if (address.empty()) {
                ok = false;
                lines += "    Unable to resolve hostname (" + m_strHostName + "). \r\n";
            } else {
                lines += "    Hostname looks valid: " + m_strHostName + ".\r\n    IP address is: " + address + "\r\n";
            }
        }
        // A DICOM Q/R location needs no login user, so an empty one is not a finding there.
        if (type != CONTYPE_DICOM_QR) {
            if (m_strUser.empty()) {
                ok = false;
                lines += "    Login user name missing. \r\n";
            } else {
                lines += "    Necessary user name found.\r\n";
            }
        }
    } else if (type == CONTYPE_DISK_DIRECTORY) {
        // A disk folder has neither host nor user: its folder must be there.
        struct stat st;
        // Reading a folder takes two rights: R_OK to list its entries and X_OK to reach the files
        // in it.
        if (!m_strPath.empty() && ::stat(m_strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
            && ::access(m_strPath.c_str(), R_OK | X_OK) == 0) {
            lines += "    Folder found: " + m_strPath + "\r\n";
        } else {
            ok = false;
            lines += "    Folder missing or not readable (" + m_strPath + "). \r\n";
        }
    } else {
        ok = false;
        lines += "Location type unknown.\r\n";
    }
    // Put together last because the verdict stands first but depends on all the checks; earlier
    // text in report is replaced.
    report = std::string(ok ? "OK" : "Fail:") + "\r\n" + lines;
    return ok;
}

// Overwrites only the fields its case names; the others keep what the record held. For example,
// changing to DICOM Q/R sets port 104 and both AE titles but leaves host and user alone. An empty
// name is filled in before the type is looked at, so this happens even when the type is then
// refused.
void CLocation::FillDefault(int connectionType)
{
    if (m_strName.empty())
        m_strName = kNewLocationName;
    switch (connectionType) {
    case CONTYPE_UNKNOWN:
        break;
    case CONTYPE_BRONDI_SERVER:
        m_strPath = "/cgi-bin/qtxp";
        // The usual port of HTTP; the cases below use 21 for FTP and 104 for DICOM.
        m_nPort = 80;
        m_nAgeDays = m_nAgeMBytes = 0;
        m_Compression.m_value = COMPTYPE_UNKNOWN;
        m_CompressionQuality.m_value = COMPQUAL_MED_HIGH;
        m_LosslessFactor.m_value = LOSSLESS_MAX_SLOW;
        break;
    case CONTYPE_FTP_SERVER:
        m_strPath.clear();
        m_nPort = 21;
        m_nAgeDays = m_nAgeMBytes = 0;
        m_Compression.m_value = COMPTYPE_UNKNOWN;
        break;
    case CONTYPE_BRONDI_FTP_SERVER:
        m_strPath.clear();
        // Unlike the plain FTP case, this one leaves the two age limits as they are.
        m_nPort = 21;
        m_Compression.m_value = COMPTYPE_UNKNOWN;
        break;
    case CONTYPE_DICOM_QR:
        m_nPort = 104;
        m_nAgeDays = m_nAgeMBytes = 0;
        m_strMyAET = "BRONDI";
        m_strTheirAET = "ANYSCP";
        m_QueryRoot.m_value = QRROOT_STUDY;
        break;
    case CONTYPE_DISK_DIRECTORY:
        m_strPath = "e:\\";
        break;
    default:
        ThrowBrondiException("CLocation::FillDefault", __LINE__, "Unknown Location type", "Location Edit defaults");
    }
}

// Does nothing for a record without a file, so a second call after a successful one is harmless.
void CLocation::DeleteFile()
{
    if (m_strFilePath.empty())
        return;
    const int err = fileio::Unlink(m_strFilePath.c_str());
    // A file that is already gone counts as deleted. Any other error throws before the path is
    // cleared, so the record still knows its file and the call can be repeated.
    if (err != 0 && err != ENOENT)
        ThrowWindowsError("CLocation::DeleteFile", __LINE__, err, "Deleting a location file");
    m_strFilePath.clear();
}
