#include "BrondiDir.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "AgeInDays.h"
#include "BrondiException.h"
#include "PathUtils.h"
#include "PtDirBase.h"
#include "PtStdy.h"
#include "Registry.h"
#include "TextUtils.h"

namespace {

// The transfer folders this process's fetches are filling.  One still looks
// empty while its fetch stages hidden work files, or before it writes at all,
// and a fetch left running after its dialog gave up on it (Ignore) goes on
// filling it: the next fetch must take another.
std::mutex g_transferFoldersLock;
std::set<std::string> g_transferFoldersInUse;

// Claims folder for a fetch; false when a fetch of this process has it.
bool ClaimTransferFolder(const std::string &folder)
{
    std::lock_guard<std::mutex> guard(g_transferFoldersLock);
    return g_transferFoldersInUse.insert(folder).second;
}
[[noreturn]] void NotAvailable(const char *where)
{
    ThrowBrondiException(where, __LINE__, "This location does not have this function not available",
                         "Programming error");
}

// Sums into 64 bits and keeps the result within what 32 bits hold.
std::uint32_t SaturatedTotal(std::int64_t total)
{
    if (total < 0)
        return 0;
    return total > static_cast<std::int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<std::uint32_t>(total);
}
}  // namespace

// One fetch's staged set, from its start to its end: a set not published
// by then (a failure, a Stop, an exception) is abandoned with every work
// file in it.
class CBrondiDir::FetchScope {
public:
    FetchScope(CBrondiDir &dir, const std::string &folder) : m_dir(dir)
    {
        m_dir.m_pFetchSet = std::make_unique<fileio::StagedFiles>();
        m_dir.m_FetchFolder = folder;
    }
    ~FetchScope() { m_dir.m_pFetchSet.reset(); }
    FetchScope(const FetchScope &) = delete;
    FetchScope &operator=(const FetchScope &) = delete;

private:
    CBrondiDir &m_dir;
};

CBrondiDir::~CBrondiDir() = default;

bool CBrondiDir::StopRequested() const { return m_pTransferStatus && m_pTransferStatus->IsStopRequested(); }

int CBrondiDir::FetchUnlessStopped(const std::function<int()> &fetch, const std::function<int()> &stopped)
{
    try {
        return fetch();
    } catch (CBrondiException *e) {
        if (!StopRequested())
            throw;
        e->Delete();
        return stopped();
    }
}

fileio::StagedFiles &CBrondiDir::FetchSet()
{
    if (!m_pFetchSet)
        ThrowBrondiException("CBrondiDir::FetchSet", __LINE__, "No transfer is running", "Programming error");
    return *m_pFetchSet;
}

void CBrondiDir::PublishFetched()
{
    const int err = FetchSet().Publish();
    // The next row stages into a set of its own.
    m_pFetchSet = std::make_unique<fileio::StagedFiles>();
    if (err)
        ThrowBrondiException("CBrondiDir::PublishFetched", __LINE__, "Can't put the fetched files in place",
                             (m_FetchFolder + ": " + GetWindowsErrorText(err).GetString()).c_str());
}

void CBrondiDir::Age(int, int) { NotAvailable("CBrondiDir::Age"); }
bool CBrondiDir::CanDeleteOpened() { return true; }
bool CBrondiDir::CanAge() { return false; }
bool CBrondiDir::CanDeleteRemote() { return false; }
bool CBrondiDir::ReservedCapability() { return false; }

CMatch CBrondiDir::CreateMatch()
{
    CDirCapability caps;
    GetCapabilities(caps);
    CMatch row;
    row.Clear();
    row.SetNumFields(caps.GetNumFields());
    for (int n = 0; n < caps.GetNumFields(); ++n) {
        CMatchValue value;
        value.SetType(caps.GetField(n).GetType());
        value.Clear();
        row.SetField(n, value);
    }
    return row;
}

void CBrondiDir::Delete(std::vector<CMatch> &)
{
    ThrowBrondiException("CBrondiDir::Delete", __LINE__, "This location does not have this function.",
                         "Programming error");
}

void CBrondiDir::DumpRow(const CMatch &row, std::ostream &out)
{
    CDirCapability caps;
    GetCapabilities(caps);
    for (int n = 0; n < caps.GetNumFields(); ++n) {
        CDirField field = caps.GetField(n);
        std::string typeName;
        field.GetTypeName(typeName);
        out << n + 1 << ". " << field.GetName() << " [" << typeName << "]: ";
        // A row shorter than the capabilities has no value for the missing fields.
        if (n < row.GetNumFields() && row.GetField(n).IsSet())
            out << row.GetField(n).GetText();
        else
            out << "<no value>";
        out << std::endl;
    }
}

std::int64_t CBrondiDir::ParseDateTime(const char *text)
{
    // Whole days by the local calendar, so that a daylight-saving change
    // between the date and today never adds or takes one.
    const ages::DateDigits date = ages::ReadDateDigits(text);
    return ages::DaysSinceLocalDate(date.year, date.month, date.day);
}

int CBrondiDir::ParseInt(const std::string &text)
{
    // The magnitude stops growing at the largest 32-bit value.
    std::int64_t magnitude = 0;
    bool negative = false;
    for (char c : text) {
        if (c == '-')
            negative = true;
        else if (c >= '0' && c <= '9')
            magnitude = std::min<std::int64_t>(magnitude * 10 + (c - '0'), INT_MAX);
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

void CBrondiDir::GetSearchStats(int &count, float &seconds)
{
    count = m_nSearchCount;
    seconds = m_fSearchSeconds;
}

std::string CBrondiDir::GetWindowTitle(int level)
{
    CDirCapability caps;
    GetCapabilities(caps);
    std::string title = caps.GetLevelCap(level).GetName();
    if (!m_Location.GetHostName().empty())
        title += " -- " + m_Location.GetHostName();
    return title;
}

void CBrondiDir::Initialize() { NotAvailable("CBrondiDir::Initialize"); }

bool CBrondiDir::IsOffline()
{
    using namespace win;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kInternetSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    ScopedKey hold{key};
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueEx(key, kGlobalUserOffline, &type, reinterpret_cast<BYTE *>(&value), &size) != ERROR_SUCCESS
        || type != REG_DWORD)
        return false;
    return value != 0;
}

std::string CBrondiDir::MyRelPath(const std::string &path)
{
    const std::string base = m_Location.GetPath();
    std::string head = path.substr(0, base.size());
    if (head != base) {
        head = ToSlashPath(head);
        if (head != base)
            ThrowBrondiException("CBrondiDir::MyRelPath", __LINE__, "Bad path returned.", "Sanity check");
    }
    return path.substr(base.size());
}

void CBrondiDir::Open(std::vector<CMatch> &rows, const char *tempRoot)
{
    if (!m_pTransferStatus)
        ThrowBrondiException("CBrondiDir::Open", __LINE__, "No transfer status object", "programming error");
    CTransferStatus &status = *m_pTransferStatus;
    const int n = static_cast<int>(rows.size());
    // The caller started the record before this worker: a stop asked since
    // then still counts.
    status.Restart(0);
    status.SetStatusText("Preparing to transfer");
    status.SetFileCount(n);

    CDirCapability caps;
    GetCapabilities(caps);
    std::int64_t total = 0;
    for (const CMatch &row : rows)
        for (int f = 0; f < row.GetNumFields() && f < caps.GetNumFields(); ++f)
            if (StrCmpNoCase(caps.GetField(f).GetName().c_str(), "size") == 0)
                total += ParseInt(row.GetField(f).GetText());
    status.SetTotalBytes(SaturatedTotal(total));

    for (int i = 0; i < n; ++i) {
        CMatch copy = rows[static_cast<std::size_t>(i)];
        status.SetCurrentFile(i);
        char text[64];
        std::snprintf(text, sizeof text, "Transferring %d of %d", i + 1, n);
        status.SetStatusText(text);
        if (status.IsStopRequested())
            break;
        CString folder;
        if (OpenOne(copy, tempRoot, folder) == 0)
            rows[static_cast<std::size_t>(i)] = copy;
    }
}

std::string CBrondiDir::MakeTransferFolder(const char *root)
{
    const std::string rootText = root ? root : "";
    // No root is no folder (not the file system's root).
    if (rootText.empty())
        ThrowBrondiException("CBrondiDir::OpenOne", __LINE__, "Can't create the temp directory for transfer",
                             " is an invalid path");
    const std::string prefix = EndsWithSeparator(rootText) ? rootText : rootText + "/";
    // A left folder that cannot be listed is not taken for an empty one; it
    // is named when no folder can be had.
    std::string unlisted;
    for (int k = 0; k < kMaxTempFolders; ++k) {
        const std::string folder = prefix + "xfer_" + std::to_string(k);
        if (!ClaimTransferFolder(folder))
            continue;
        if (::mkdir(folder.c_str(), 0777) == 0)
            return folder;
        const int err = errno;
        if (err == EEXIST) {
            struct stat st;
            int listing = 0;
            if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
                && CountDirEntries(folder, nullptr, nullptr, &listing))
                return folder;
            if (listing && unlisted.empty())
                unlisted = folder + " cannot be listed (" + SystemErrorText(listing) + ")";
            ReleaseTransferFolder(folder);
            continue;
        }
        ReleaseTransferFolder(folder);
        CString detail;
        if (err == ENOENT || err == ENOTDIR)
            detail.Format("%s is an invalid path", rootText.c_str());
        else
            detail.Format("%s: %s", rootText.c_str(), GetWindowsErrorText(err).GetString());
        ThrowBrondiException("CBrondiDir::OpenOne", __LINE__, "Can't create the temp directory for transfer", detail);
    }
    ThrowBrondiExceptionStr("CBrondiDir::OpenOne", __LINE__, "Can't create temp directory for transfer",
                            unlisted.empty() ? std::string("Too many temp subdirs") : unlisted);
}

void CBrondiDir::ReleaseTransferFolder(const std::string &folder)
{
    std::lock_guard<std::mutex> guard(g_transferFoldersLock);
    g_transferFoldersInUse.erase(folder);
}

int CBrondiDir::OpenOne(CMatch &row, const char *tempRoot, CString &folder)
{
    const std::string taken = MakeTransferFolder(tempRoot);
    // Once its fetch is over the folder holds the study, or is gone.
    struct Release {
        const std::string &folder;
        ~Release() { ReleaseTransferFolder(folder); }
    } release{taken};
    folder = taken.c_str();
    bool fetched = false;
    try {
        FetchScope scope(*this, taken);
        fetched = TransferOne(row, taken.c_str()) == 0 && !StopRequested();
        if (fetched)
            PublishFetched();
    } catch (...) {
        // Nothing of a failed fetch is left: its work files went with its
        // set, and the folder made for it goes too.
        ::rmdir(taken.c_str());
        throw;
    }
    if (!fetched) {
        ::rmdir(taken.c_str());
        return 0;
    }

    CPtDirBase dir;
    dir.SetAcceptSMV(TRUE);
    dir.ScanDir(taken.c_str(), taken.c_str());
    dir.ThrowIfUnlisted("CBrondiDir::OpenOne", "Can't list the studies fetched into");
    for (int i = 0; i < dir.GetNumStudies(); ++i) {
        CPtStdy *study = dir.GetStudyAt(i);
        if (!study)
            continue;
        if (const char *saver = study->GetSaverName())
            row.AddStdy(saver);
        delete study;
    }
    return 0;
}

void CBrondiDir::PutFile(const char *) { NotAvailable("CBrondiDir::Put"); }
void CBrondiDir::PutStudy(CPtStdy *) { NotAvailable("CBrondiDir::Put"); }

void CBrondiDir::Search(int, std::vector<CMatch> &, std::vector<CMatch> &) { NotAvailable("CBrondiDir::Search"); }

void CBrondiDir::Transfer(std::vector<CMatch> &rows, const char *destination)
{
    // The dialog waits for the finished flag, so every way out sets it; a
    // failing row's exception goes on to the caller.
    struct FinishOnExit {
        CTransferStatus *status;
        ~FinishOnExit()
        {
            if (status)
                status->SetFinished();
        }
    } finish{m_pTransferStatus};

    const int n = static_cast<int>(rows.size());
    FetchScope scope(*this, destination ? destination : "");
    for (int i = 0; i < n; ++i) {
        CMatch copy = rows[static_cast<std::size_t>(i)];
        if (m_pTransferStatus) {
            m_pTransferStatus->SetCurrentFile(i);
            char text[64];
            std::snprintf(text, sizeof text, "Transferring %d of %d", i + 1, n);
            m_pTransferStatus->SetStatusText(text);
        }
        // A stopped or refused row ends the call with nothing of it named.
        if (StopRequested() || TransferOne(copy, destination) != 0)
            return;
    }
    if (!StopRequested())
        PublishFetched();
}

int CBrondiDir::TransferOne(CMatch, const char *)
{
    ThrowBrondiException("CBrondiDir::TransferOne", __LINE__, "This method must be overriden", "programming error");
}

int CBrondiDir::Login() { return 0; }

void CBrondiDir::AttachLocation(const CLocation &location, CTransferStatus *status, std::int32_t connectionType,
                                const char *where, const char *wrongTypeMessage)
{
    m_Location = location;
    m_pTransferStatus = status;
    if (m_Location.GetConnectionType().m_value != connectionType)
        ThrowBrondiException(where, __LINE__, wrongTypeMessage, "Parameter check");
    if (!m_pTransferStatus)
        ThrowBrondiException(where, __LINE__, "NULL status object passed", "Parameter check");
    m_pTransferStatus->SetStatusText("IDLE");
}

void CBrondiDir::LoadUserConfig()
{
    m_UserConfig.Clear();
    m_UserConfig.SetDefaults();
    m_UserConfig.SetDefaultsFromBaseDir();
    m_UserConfig.LoadFromRegistry();
}

void CBrondiDir::CountSearch(std::int64_t startClock)
{
    ++m_nSearchCount;
    m_fSearchSeconds += static_cast<float>(static_cast<double>(std::clock() - startClock) / CLOCKS_PER_SEC);
}
