/*
 * Keeps studies on an FTP server as pairs of enciphered files, an index (.qvx) and an archive
 * (.qvz) with a common base name, in one store folder. A cookie file marks that folder as a store,
 * and searching, fetching, sending and deleting refuse to work without it. Search pairs the listed
 * files by base name and reads each index to fill and filter the rows; FetchRow brings one
 * archive. PutStudy reserves a base with a claim folder, sends archive and index, then gives the
 * claim back; Age clears what is too old or too much.
 */
#include "BrondiDir_FTPSrvr.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AgeInDays.h"
#include "ArrivingArchive.h"
#include "Buffer.h"
#include "BrondiException.h"
#include "FileCipher.h"
#include "FileSteps.h"
#include "FtpConnection.h"
#include "FtpControlClient.h"
#include "FtpFileFind.h"
#include "InternetSession.h"
#include "LocationKinds.h"
#include "RowFields.h"
#include "NetworkSettings.h"
#include "PathUtils.h"
#include "PatternMatch.h"
#include "PtStdy.h"
#include "PublishWritten.h"
#include "StudySaver.h"
#include "TextUtils.h"
#include "Utf8Text.h"

REGISTER_LOCATION_KIND(CONTYPE_BRONDI_FTP_SERVER, CBrondiDir_FTPSrvr)

namespace {
using locations::ExceptionText;
using locations::FieldOf;
using locations::ListingTimeText;
using locations::TextValue;

const char kWhereConstruct[] = "CBrondiDir_FTPSrvr::CBrondiDir_FTPSrvr";
const char kWhereSearch[] = "CBrondiDir_FTPSrvr::Search";
const char kWhereTransfer[] = "CBrondiDir_FTPSrvr::TransferOne";
const char kWherePut[] = "CBrondiDir_FTPSrvr::Put";
const char kCanceled[] = "Canceled";
const char kStoreSub[] = "brondi_srvr/";
const char kCookie[] = "Brondi.cookie";
constexpr unsigned kChunk = 16384;

// Fields 0 to 7 are filled from a study's index, 8 to 10 and 15 from the store's listing. Fields
// 11 to 14 are the search terms, read from the key row only.
enum : int { kFileName = 8, kSize = 9, kUploadDate = 10, kTermName = 11, kTermStudy, kTermStudyAge, kTermUploadAge,
             kKind = 15, kNumFields = 16 };

// Base name and extension of a listing entry (from its URL, escapes decoded).
void EntryName(const CFtpFileFind &finder, std::string &base, std::string &extension)
{
    CString server, object;
    int port = 0;
    // The listed name is the fallback for a URL that cannot be taken apart. "Brondi_0007.qvz"
    // gives the base "Brondi_0007" and the extension "qvz", without the dot.
    std::string path = finder.GetFileName().GetString();
    if (AfxParseURL(finder.GetFileURL().GetString(), server, object, port))
        path = object.GetString();
    SplitPath(path, nullptr, &base, &extension, nullptr);
}

bool Exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// AddContext takes no line number here, so the line is put into the text and each call can still
// be told apart.
std::string WherePut(int line) { return std::string(kWherePut) + "::" + std::to_string(line); }

// Progress numbers are 32 bits wide: a negative count becomes 0, and one beyond 4294967295 stays
// at that value.
std::uint32_t Clamp32(std::int64_t n) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, 0xFFFFFFFF)); }

// The file's size, or -1 when it cannot be read.
std::int64_t LocalFileSize(const std::string &path)
{
    // A file that cannot be read gives -1 and an empty one 0; PutStudy refuses both as an archive
    // and counts both as nothing in its total.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// Leading decimal digits as strtol reads them; empty gives 0.
long TermNumber(const std::string &text) { return std::strtol(text.c_str(), nullptr, 10); }

// "Brondi_" and four digits: only such a base's claim folder is ours.
bool IsStoreBase(const std::string &base)
{
    // 11 is the length of the prefix plus four digits: "Brondi_0042" passes, "Brondi_42" does not.
    // Age removes folders found through this test, so a folder of another form with the claim
    // extension is left alone.
    return base.size() == 11 && base.compare(0, 7, "Brondi_") == 0
           && std::all_of(base.begin() + 7, base.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A claim is stale once its sender has had a day: no put takes that long.
constexpr std::time_t kStaleClaimSeconds = 86400;

}  // namespace

// As long as one of these exists, the network waits ignore a stop request. Cleaning up often
// follows a stop, and the same request would otherwise end the removals too. It is a count and not
// a flag, so holds may nest.
class CBrondiDir_FTPSrvr::StopHold {
public:
    explicit StopHold(CBrondiDir_FTPSrvr &dir) : m_dir(dir) { ++m_dir.m_nStopHeld; }
    ~StopHold() { --m_dir.m_nStopHeld; }
    // A copy would lower the count once more than it was raised.
    StopHold(const StopHold &) = delete;
    StopHold &operator=(const StopHold &) = delete;

private:
    CBrondiDir_FTPSrvr &m_dir;
};

std::function<bool()> CBrondiDir_FTPSrvr::NetworkStopCheck()
{
    // Only the waits that use this check are held. Code that asks StopRequested or the status
    // object directly still sees the stop while a hold is in force.
    return [this] { return m_nStopHeld.load() == 0 && StopRequested(); };
}

CBrondiDir_FTPSrvr::CBrondiDir_FTPSrvr(const CLocation &location, CTransferStatus *status, bool testMode)
{
    m_Location = location;
    LoadUserConfig();
    if (m_Location.GetConnectionType().m_value != CONTYPE_BRONDI_FTP_SERVER)
        ThrowBrondiExceptionStr(kWhereConstruct, __LINE__, "Location is not Brondi FTP server type", "Sanity check");
    // Ports from 1 to 65000 are taken as given; 0 or 65001 falls back to 21.
    m_nPort = m_Location.m_nPort >= 1 && m_Location.m_nPort <= 65000 ? m_Location.m_nPort : 21;
    if (!status)
        ThrowBrondiExceptionStr(kWhereConstruct, __LINE__, "NULL status object passed", "Sanity check");
    m_pTransferStatus = status;
    m_pTransferStatus->SetStatusText("IDLE");
    // After construction in test mode there is no connection, and methods that use it at once,
    // such as PutFile and GetFile, throw until GetConnection has run.
    if (!testMode)
        GetConnection();
}

CBrondiDir_FTPSrvr::~CBrondiDir_FTPSrvr() { CloseConnection(); }

// "studies" and "studies/" both give "studies/brondi_srvr/". Callers append names directly and so
// rely on the trailing slash.
std::string CBrondiDir_FTPSrvr::StoreFolder() const
{
    std::string folder = m_Location.GetPath();
    NormalizeDirPath(folder);
    return folder + kStoreSub;
}

void CBrondiDir_FTPSrvr::GetConnection()
{
    // An open connection is kept, so a call costs nothing once connected. The fetch, put and
    // delete paths can each call this without upsetting the others.
    if (m_pConnection)
        return;
    try {
        m_pSession = std::make_unique<CInternetSession>("Brondi_FTPSrvr");
        const int timeout = NetworkTimeoutMs();
        m_pSession->SetTimeouts(timeout, timeout);
        m_pSession->SetStopCheck(NetworkStopCheck());
        if (IsOffline() && !InternetGoOnline(("ftp://" + m_Location.GetHostName()).c_str()))
            ThrowBrondiExceptionStr("CBrondiDir_FTPSrvr::GetConnection", __LINE__,
                                    "Internet is offline", "Connecting to Server");
        m_pConnection.reset(m_pSession->GetFtpConnection(m_Location.GetHostName().c_str(),
                                                         m_Location.GetUser().c_str(),
                                                         m_Location.GetPassword().c_str(), m_nPort, FALSE));
    } catch (CInternetException *e) {
        std::string text = ExceptionText(e, 1024, "unknown cause");
        e->Delete();
        // A null pointer lets the next call try again instead of returning early above.
        m_pConnection.reset();
        ThrowBrondiExceptionStr("CBrondiDir_FTPSrvr::GetConnection", __LINE__,
                                "Can't create InternetSession.  " + text, "Connecting to server");
    }
}

// The connection is closed before its session, and the resets stand outside the try block so that
// they also run when a Close throws. The control client goes too; the next index search logs it on
// again.
void CBrondiDir_FTPSrvr::CloseConnection()
{
    try {
        if (m_pConnection)
            m_pConnection->Close();
        if (m_pSession)
            m_pSession->Close();
    } catch (CException *e) {
        e->Delete();
    } catch (...) {
    }
    m_pConnection.reset();
    m_pSession.reset();
    m_pControl.reset();
}

// Reads a whole small file, named relative to the location's folder, into the buffer. The result
// is 0 for success, kFileTooLarge beyond the limit, else the platform's error code or -1. A stop
// also gives 0, with an empty buffer and no error text, so a caller that must tell the two apart
// has to ask for the stop itself.
int CBrondiDir_FTPSrvr::GetFile(std::string name, CBuffer *buffer, std::string *error, int maxBytes)
{
    error->clear();
    buffer->Reset();
    if (!m_pConnection)
        ThrowBrondiExceptionStr("CBrondiDir_FTPSrvr::GetFile", __LINE__,
                                "Called without valid connection", "Sanity check");
    const std::string remote = m_Location.GetPath() + "/" + name;
    std::unique_ptr<CInternetFile> file;
    int result = 0;
    try {
        file.reset(m_pConnection->OpenFile(remote.c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 1));
    } catch (CInternetException *e) {
        // A stop gives what a stop between the blocks gives: nothing, no failure.
        if (e->IsStop()) {
            e->Delete();
            return 0;
        }
        result = static_cast<int>(e->m_dwError);
        // A platform error without a code must not read as success, which is 0.
        if (result == 0)
            result = -1;
        *error = "CInternetException on OpenFile: " + name + " - " + ExceptionText(e, 1024, "unknown cause");
        e->Delete();
        return result;
    } catch (...) {
        *error = "Unknown exception type on OpenFile:" + name;
        return -1;
    }
    // The whole file is read: the transfer itself tells its end, and a
    // connection that breaks off is a failure, never a short success.  One
    // byte more than the limit tells a file that is too large; the rest of it
    // is never fetched.
    const std::int64_t limit = std::max(0, maxBytes);
    std::unique_ptr<char[]> block(new char[kChunk]);
    std::int64_t total = 0;
    bool stopped = false;
    try {
        for (;;) {
            // With a limit of 20000 the first read asks for 16384 bytes and the second for up to
            // 3617. The total never exceeds the limit at this point, so at least one byte is
            // always asked for and a read of 0 can only mean the end.
            const UINT wanted = static_cast<UINT>(std::min<std::int64_t>(kChunk, limit + 1 - total));
            const UINT got = file->Read(block.get(), wanted);
            if (got == 0)
                break;
            total += got;
            if (total > limit) {
                // Leaves the loop with a nonzero result, so the part already collected is cleared
                // below.
                result = kFileTooLarge;
                *error = "The file is larger than " + std::to_string(limit) + " bytes: " + name;
                break;
            }
            buffer->Append(block.get(), static_cast<int>(got));
            m_pTransferStatus->SetBytesDone(static_cast<std::uint32_t>(std::min<std::int64_t>(total, 0xFFFFFFFF)));
            if (m_pTransferStatus->IsStopRequested()) {
                stopped = true;
                break;
            }
        }
        // A download left before its end is abandoned.
        file->Close();
    } catch (CInternetException *e) {
        stopped = e->IsStop();
        result = stopped ? 0 : static_cast<int>(e->m_dwError);
        if (result == 0 && !stopped)
            result = -1;
        if (!stopped)
            *error = "CInternetException on Read: " + name + " - " + ExceptionText(e, 1024, "unknown cause");
        e->Delete();
    } catch (...) {
        *error = "Unknown exception type on Read:" + name;
        result = -1;
    }
    // The caller gets the whole file or an empty buffer, never a part of one.
    if (result != 0 || stopped)
        buffer->Reset();
    return result;
}

// Fetches an index over the control client, or over the platform connection when there is none.
// The result is 0 with the bytes in buffer, kIndexTooLarge, or 1 with the reason in why.
int CBrondiDir_FTPSrvr::GetFileThroughControl(std::string name, CBuffer *buffer, std::string *why)
{
    const std::string remote = m_Location.GetPath() + "/" + name;
    why->clear();
    // A control connection the server has ended (its idle time-out between
    // two searches: a 421 met at the next command, or the connection closed
    // or reset) is logged on afresh and the file asked for once more; a
    // second end is the failure, with what the server or the system said.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Renews only a client that once was logged on and has lost its connection. If the new
        // log-on fails the pointer is null, the loop ends and the platform connection takes over.
        if (m_pControl && !m_pControl->IsConnected()) {
            m_pControl.reset();
            ConnectControlClient();
        }
        if (!m_pControl)
            break;
        if (m_pControl->RetrieveFile(remote, false, *buffer, kIndexCap))
            return 0;
        if (m_pControl->RetrievalTooLarge())
            return kIndexTooLarge;
        *why = m_pControl->GetReplyText();
        // A server that is still connected has given its answer, such as a missing file, and
        // asking again would not change it; a stop is final as well. In the other case the loop
        // goes round and logs on anew.
        if (m_pControl->IsConnected() || m_pControl->WasStopped())
            return 1;
    }
    if (m_pControl)
        return 1;
    // Without a control client the index is read over the platform connection.
    CBuffer index;
    // Read into a buffer of its own, so that the caller's buffer receives bytes only after the
    // whole file has arrived.
    const int result = GetFile(name, &index, why, kIndexCap);
    if (result != 0)
        return result == kFileTooLarge ? kIndexTooLarge : 1;
    const int n = index.Remaining();
    std::string bytes(static_cast<size_t>(n), '\0');
    if (n > 0)
        index.GetBytes(bytes.data(), n);
    buffer->Append(bytes.data(), n);
    return 0;
}

// True only when this call logged on a new client. False covers both a failed log-on and a client
// that was there already, so callers look at m_pControl to learn whether there is one.
bool CBrondiDir_FTPSrvr::ConnectControlClient()
{
    if (m_pControl)
        return false;
    m_pControl = std::make_unique<CFtpControlClient>();
    // Set before the log-on, so that a stop can end that wait too.
    m_pControl->SetStopCheck(NetworkStopCheck());
    FtpLogOnParams params;
    params.host = m_Location.GetHostName();
    params.port = m_nPort;
    params.user = m_Location.GetUser();
    params.password = m_Location.GetPassword();
    params.firewallPort = 0;
    params.logOnType = 0;
    // A refused log-on is not thrown: the indexes can still be read over the platform connection.
    if (!m_pControl->LogOn(params)) {
        m_pControl.reset();
        return false;
    }
    return true;
}

bool CBrondiDir_FTPSrvr::IsStoreVerified()
{
    // Only a positive answer is remembered. A store that was not verified is asked for its cookie
    // again at the next call, so one that Initialize has made since is found.
    if (m_bStoreVerified)
        return true;
    CBuffer buffer;
    std::string error;
    const std::string name = std::string(kStoreSub) + kCookie;
    // The second GetFile runs only when the first failed, which gives one retry. GetFile throws
    // when there is no connection, so connecting has to come before the first verification.
    if (GetFile(name, &buffer, &error, kCookieCap) != 0 && GetFile(name, &buffer, &error, kCookieCap) != 0)
        return false;
    std::string line;
    if (buffer.GetLine(line) != 0)
        return false;
    // The whole first line must be exactly this word; what follows the line end in the cookie does
    // not count.
    m_bStoreVerified = line == "Brondi";
    return m_bStoreVerified;
}

void CBrondiDir_FTPSrvr::Initialize()
{
    const char *where = "CBrondiDir_FTPSrvr::Initialize";
    if (IsStoreVerified())
        return;
    const std::string folder = StoreFolder();
    {
        CFtpFileFind finder(m_pConnection.get());
        if (finder.FindFile(folder.c_str(), INTERNET_FLAG_RELOAD)) {
            finder.FindNextFile();
            const bool directory = finder.IsDirectory();
            finder.Close();
            if (!directory)
                ThrowBrondiExceptionStr(where, __LINE__, "Invalid path on remote server", "Sanity check");
            return;
        }
        finder.Close();
    }
    // Made without its trailing "/", which some servers refuse; a failure
    // shows when the cookie is written.
    m_pConnection->CreateDirectory(folder.substr(0, folder.size() - 1).c_str());
    const std::string cookie = folder + kCookie;
    std::unique_ptr<CInternetFile> file;
    std::string error;
    try {
        file.reset(m_pConnection->OpenFile(cookie.c_str(), GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 1));
    } catch (CInternetException *e) {
        error = "CInternetException on OpenFile:  - " + ExceptionText(e, 1024, "unknown cause");
        e->Delete();
    } catch (...) {
        error = "Unknown exception type on OpenFile:";
    }
    // Failures are collected in error and thrown once at the end, so the removal of a cookie that
    // was not written whole is not skipped.
    if (error.empty()) {
        try {
            // The 8 bytes are the six letters and the two line-end characters; the terminating
            // zero is not sent.
            file->Write("Brondi\n\r", 8);
            file->Close();
        } catch (CInternetException *e) {
            error = "CInternetException on Write: " + ExceptionText(e, 1024, "unknown cause");
            e->Delete();
        } catch (...) {
            error = "Unknown exception type on Put File:";
        }
        // The upload's handle goes before the removal, since an FTP connection serves one open
        // transfer at a time.
        file.reset();
        // A half-written cookie would make a store that is never verified.
        if (!error.empty())
            m_pConnection->Remove(cookie.c_str());
    }
    if (!error.empty())
        ThrowBrondiExceptionStr(where, __LINE__, error, "");
}

// Walks the store's listing once and hands each file to visit with its base and extension. Claim
// folders go to visitClaim when one is given; other folders are passed over. A failed listing
// throws, while an empty store simply causes no visits. The visitors here only collect: transfers
// and removals wait until the listing is closed.
void CBrondiDir_FTPSrvr::ForEachStoreFile(
    const char *where, const char *category,
    const std::function<void(const CFtpFileFind &, const std::string &, const std::string &)> &visit,
    const std::function<void(const CFtpFileFind &, const std::string &)> &visitClaim)
{
    CFtpFileFind finder(m_pConnection.get());
    BOOL more = finder.FindFile((StoreFolder() + "*").c_str(), INTERNET_FLAG_RELOAD);
    if (!more && !finder.GetLastFailure().empty())
        ThrowBrondiExceptionStr(where, __LINE__, "Can't list the store folder: " + finder.GetLastFailure(), category);
    while (more) {
        // Must run before an entry is read, and tells whether another follows, so the last entry
        // is handled with more already zero.
        more = finder.FindNextFile();
        if (finder.IsDots())
            continue;
        std::string base, extension;
        EntryName(finder, base, extension);
        if (!finder.IsDirectory())
            visit(finder, base, extension);
        else if (visitClaim && extension == kClaimExtension && IsStoreBase(base))
            visitClaim(finder, base);
    }
    finder.Close();
}

// Collects the bases in use, files and claims apart, because ClaimBase has to tell a base that
// holds files from one that is only reserved. Files of any extension count, so a stray
// "Brondi_0003.tmp" also keeps its base from being given out.
CBrondiDir_FTPSrvr::StoreNames CBrondiDir_FTPSrvr::ListStoreNames()
{
    // A listing that failed is no empty store: its first base may be taken.
    StoreNames names;
    ForEachStoreFile(
        "CBrondiDir_FTPSrvr::GetServerUniqueBase", "Sending file",
        [&](const CFtpFileFind &, const std::string &base, const std::string &) { names.files.insert(base); },
        [&](const CFtpFileFind &, const std::string &base) { names.claims.insert(base); });
    return names;
}

// Gives the lowest base that is not taken, so gaps are used again: with 0000 and 0002 in use the
// result is "Brondi_0001". All 10000 names taken is an error.
std::string CBrondiDir_FTPSrvr::FirstFreeBase(const StoreNames &names)
{
    for (int n = 0; n <= 9999; ++n) {
        char candidate[32];
        std::snprintf(candidate, sizeof candidate, "%s_%04d", "Brondi", n);
        if (!names.Taken(candidate))
            return candidate;
    }
    ThrowBrondiExceptionStr("CBrondiDir_FTPSrvr::GetServerUniqueBase", __LINE__,
                            "Too many files on server", "Sanity check");
}

// Only a look at the store. The base is not reserved, and another sender may take it right after;
// PutStudy uses ClaimBase for that reason.
std::string CBrondiDir_FTPSrvr::GetServerUniqueBase() { return FirstFreeBase(ListStoreNames()); }

std::string CBrondiDir_FTPSrvr::ClaimPath(const std::string &base) const
{
    return StoreFolder() + base + "." + kClaimExtension;
}

// Reserves a base by making a folder for it, which only one of several senders can do, since the
// server refuses a folder that exists. It returns with the claim in place, and the caller must
// give it back with ReleaseClaim. The store is listed again after each attempt, and that listing
// and not the reply alone decides how to go on.
std::string CBrondiDir_FTPSrvr::ClaimBase()
{
    const char *where = "CBrondiDir_FTPSrvr::ClaimBase";
    StoreNames names = ListStoreNames();
    std::string refusedOnce;
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        const std::string base = FirstFreeBase(names);
        const std::string claim = ClaimPath(base);
        const bool made = m_pConnection->CreateDirectory(claim.c_str()) != FALSE;
        // Kept at once, before the new listing can replace the connection's last failure.
        const std::string failure = made ? std::string() : m_pConnection->GetLastFailure();
        // The store as it is now decides.  A sender that listed before
        // another's pair appeared can still make the claim once that sender
        // has removed its own; and servers refuse an existing folder and a
        // folder they do not allow with the same 550.
        try {
            names = ListStoreNames();
        } catch (CBrondiException *) {
            // The caller learns no base when this throws, so a claim made here has to be removed
            // here.
            if (made)
                ReleaseClaim(base);
            throw;
        }
        if (made) {
            // Sender A stores the pair 0007 and drops its claim while B still works from an older
            // listing. B's folder for 0007 is then made without trouble, but the new listing shows
            // A's files, so B gives it back and goes on to 0008.
            if (!names.files.count(base))
                return base;
            // The pair stays its sender's; a claim that cannot be removed
            // now only marks a base its files take anyway.
            ReleaseClaim(base);
            continue;
        }
        // Another sender holds the base. The fresh names include it, so the next round picks a
        // later one.
        if (names.Taken(base))
            continue;
        // Its holder may have given it up between our MKD and the listing:
        // one more try, then the refusal is the server's answer.
        if (refusedOnce == base)
            ThrowBrondiExceptionStr(where, __LINE__, "The server refused the claim folder " + claim + ": " + failure,
                                    "Sending file");
        // A second refusal in a row of the same base, although the listing shows it free, is
        // reported as the server's own refusal.
        refusedOnce = base;
    }
    ThrowBrondiExceptionStr(where, __LINE__,
                            "No name could be claimed on the server in " + std::to_string(kClaimAttempts) + " tries",
                            "Sending file");
}

// True only when the folder was removed. Failures of the MFC kind end here and become text, so
// this can be called while another exception is pending. The stop is held off, because a claim
// left behind blocks its base until Age clears it.
bool CBrondiDir_FTPSrvr::ReleaseClaim(const std::string &base, std::string *failure)
{
    StopHold cleaning(*this);
    std::string why = "no connection";
    try {
        if (m_pConnection) {
            if (m_pConnection->RemoveDirectory(ClaimPath(base).c_str()))
                return true;
            why = m_pConnection->GetLastFailure();
        }
    } catch (CException *e) {
        why = ExceptionText(e, 1024, "unknown cause");
        e->Delete();
    }
    if (failure)
        *failure = why;
    return false;
}

void CBrondiDir_FTPSrvr::GetCapabilities(CDirCapability &out)
{
    struct FieldRow {
        const char *name, *type;
        int width;
        bool searchable, visible, key;
    };
    // The position in this table is the field number, so it has to stay in step with the field
    // enum at the top. "Pt. Name" appears twice on purpose of form: field 0 is shown in the
    // results, field 11 is a term to search by.
    static const FieldRow fields[kNumFields] = {
        {"Pt. Name", "string", 64, false, true, false},          {"Pt. ID", "string", 64, false, true, false},
        {"Stdy ID", "string", 64, false, true, false},           {"StdyDate", "date", 12, false, true, false},
        {"Fmt", "string", 4, false, true, false},                {"Dim", "string", 14, false, true, false},
        {"Imgs", "string", 8, false, true, false},               {"CmpSiz", "integer", 8, false, false, false},
        {"File Name", "string", 64, false, false, false},        {"Size", "integer", 12, false, true, false},
        {"Upload Date", "string", 12, false, true, false},       {"Pt. Name", "string", 32, true, false, true},
        {"Study ID", "string", 64, true, false, true},           {"Study Age (days)", "string", 12, true, false, true},
        {"Upload Age (days)", "string", 12, true, false, true},  {"Indx/Data", "string", 2, false, false, false},
    };
    m_OwnCapability.Clear();
    m_OwnCapability.SetNumLevels(2);
    m_OwnCapability.SetNumFields(kNumFields);
    for (int n = 0; n < kNumFields; ++n)
        m_OwnCapability.SetField(n, CDirField(fields[n].searchable, fields[n].name, fields[n].width, fields[n].visible,
                                              fields[n].key, fields[n].type));
    CDirLevelCapability pre;
    pre.SetName("Pre-search Brondi FTP site");
    pre.SetLimitLevel(true);
    pre.SetTerm('N');
    for (int n = kTermName; n <= kTermUploadAge; ++n)
        pre.AddFieldWithFlags(n, true, true, false);
    m_OwnCapability.SetLevelCap(0, pre);
    CDirLevelCapability studies;
    studies.SetName("Brondi FTP Server Studies");
    studies.SetLimitLevel(false);
    studies.SetTerm('Y');
    // This is the order the columns are added in, with the upload date before the size. Fields 7
    // and 15 are left out, so the compressed size and the kind of files travel in the rows without
    // belonging to the level.
    for (int n : {0, 1, 2, 3, 4, 5, 6, 8, 10, 9})
        studies.AddFieldWithFlags(n, false, n == kFileName, n != kFileName);
    m_OwnCapability.SetLevelCap(1, studies);
    out = m_OwnCapability;
}

// Joins the level's name, the host and the path with " -- " and leaves out the empty ones.
std::string CBrondiDir_FTPSrvr::GetWindowTitle(int level)
{
    CDirCapability capability;
    GetCapabilities(capability);
    std::string title = capability.GetLevelCap(level).GetName();
    if (!m_Location.GetHostName().empty())
        title += " -- " + m_Location.GetHostName();
    if (!m_Location.GetPath().empty())
        title += " -- " + m_Location.GetPath();
    return title;
}

void CBrondiDir_FTPSrvr::Search(int level, std::vector<CMatch> &keys, std::vector<CMatch> &result)
{
    const std::int64_t started = std::clock();
    // Comes before the result is cleared, so a store that is not verified leaves the caller's rows
    // as they were.
    if (!IsStoreVerified())
        ThrowBrondiExceptionStr(kWhereSearch, __LINE__,
                                "Server not initialized properly", "Verifying it's a Brondi FTP server");
    result.clear();
    m_pTransferStatus->SetStatusText("GetList of Files");
    if (level <= 0)
        return;
    // Several key rows: each is searched on its own and the studies any of
    // them keeps are returned once (a union), in the order first found.
    std::vector<CMatch> blank;
    // No keys means one blank row without terms, which keeps each study whose index can be read.
    if (keys.empty())
        blank.push_back(CreateMatch());
    for (const CMatch &key : keys.empty() ? blank : keys) {
        std::vector<CMatch> rows;
        // Lists the store and reads the indexes anew for each key row, so the cost of a search
        // grows with the number of keys.
        SearchOneKey(key, rows);
        for (const CMatch &row : rows) {
            // The base name identifies a study within the store, so two rows with the same one are
            // the same study found by two keys.
            const std::string name = FieldOf(row, kFileName).GetText();
            bool seen = false;
            for (const CMatch &had : result)
                seen = seen || FieldOf(had, kFileName).GetText() == name;
            if (!seen)
                result.push_back(row);
        }
    }
    CountSearch(started);
}

// Works in two passes: the listing gives one row for each base, then ReadIndexes completes the
// rows and drops those that do not fit the key. The second pass needs the first to be finished,
// since only then is it known which bases have both files.
void CBrondiDir_FTPSrvr::SearchOneKey(const CMatch &key, std::vector<CMatch> &result)
{
    // A listing that failed is no empty store: it is not shown as "no studies".
    ForEachStoreFile(kWhereSearch, "Listing the store", [&](const CFtpFileFind &finder, const std::string &base,
                                                           const std::string &extension) {
        // X is an index, Z an archive, U any other file, which is passed over. A base seen as both
        // becomes B below, and only those rows survive the second pass.
        std::string kind = extension == "qvx" ? "X" : extension == "qvz" ? "Z" : "U";
        if (kind == "U")
            return;
        auto found = result.end();
        for (auto it = result.begin(); it != result.end(); ++it)
            if (FieldOf(*it, kFileName).GetText() == base) {
                found = it;
                break;
            }
        if (found != result.end()) {
            // An index and an archive make a pair whichever is listed first. A second file of the
            // same kind, or a third for a base that is already a pair, cannot come from a store of
            // this form and ends the search.
            const std::string before = FieldOf(*found, kKind).GetText();
            if ((before == "X" && kind == "Z") || (before == "Z" && kind == "X"))
                kind = "B";
            else
                ThrowBrondiExceptionStr(kWhereSearch, __LINE__, "Impossible extension conflict", "Sanity check");
        }
        CMatch row = CreateMatch();
        row.SetNumFields(kNumFields);
        row.SetTermCode(20);
        row.SetField(kFileName, TextValue(base));
        row.SetField(kKind, TextValue(kind));
        // Size and date are read from the archive's entry, since the archive is the file a
        // transfer fetches.
        if (extension == "qvz") {
            char size[40];
            const std::uint64_t length = finder.GetLength();
            if (length <= 0x7FFFFFFFu) {
                FormatIntThousands(static_cast<std::int32_t>(length), size);
            } else {
                // Beyond 31 bits the groups are made here, in the same form.
                std::string digits = std::to_string(length), text;
                // A comma goes before each digit that has a multiple of three digits left, itself
                // included: 3000000000 has ten digits, so commas come after 1, 4 and 7 of them,
                // giving "3,000,000,000". The longest 64-bit number needs 26 characters and fits
                // the 40.
                for (size_t i = 0; i < digits.size(); ++i) {
                    if (i && (digits.size() - i) % 3 == 0)
                        text += ',';
                    text += digits[i];
                }
                std::snprintf(size, sizeof size, "%s", text.c_str());
            }
            row.SetField(kSize, TextValue(size));
            row.SetField(kUploadDate, TextValue(ListingTimeText(finder, "%Y%m%d-%H:%M")));
        }
        if (found != result.end())
            *found = row;
        else
            result.push_back(row);
    });
    ReadIndexes(key, result);
}

// Fetches and deciphers the index of each paired row, tests it against the key's terms and fills
// fields 0 to 7. Rows without a pair, with an unusable index or outside the terms are erased; an
// index that cannot be transferred ends the whole search, so that a network failure does not look
// like a missing study.
void CBrondiDir_FTPSrvr::ReadIndexes(const CMatch &key, std::vector<CMatch> &result)
{
    CFileCipher cipher;
    m_pTransferStatus->SetStatusText("Get Index Files");
    m_pTransferStatus->SetFileCount(static_cast<int>(result.size()));
    m_pTransferStatus->SetCurrentFile(0);
    // One log-on serves all the indexes of this search. The result is not needed, because
    // GetFileThroughControl finds another way when no client is there.
    ConnectControlClient();
    // Runs from the last row to the first, so erasing row i does not move the rows still to be
    // visited.
    for (int i = static_cast<int>(result.size()) - 1; i >= 0; --i) {
        m_pTransferStatus->SetCurrentFile(static_cast<int>(result.size()) - 1);
        CMatch row = result[i];
        auto drop = [&] { result.erase(result.begin() + i); };
        // PutStudy sends the archive before the index, so a base with an archive alone may be an
        // upload still under way; it is not shown.
        if (FieldOf(row, kKind).GetText() != "B") {
            drop();
            continue;
        }
        CBuffer buffer;
        const std::string name = std::string(kStoreSub) + FieldOf(row, kFileName).GetText() + ".qvx";
        std::string why;
        const int fetched = GetFileThroughControl(name, &buffer, &why);
        if (fetched == kIndexTooLarge) {
            // An index beyond the cap is no index of ours: its study is dropped.
            drop();
            continue;
        }
        if (fetched != 0)
            ThrowBrondiExceptionStr(kWhereSearch, __LINE__, "Can't transfer an index file " + name + ": " + why,
                                    "Reading the store's indexes");
        const int n = buffer.Remaining();
        // Accepts 33 bytes up to one below the cap. An empty or barely begun index is dropped
        // here, before it is deciphered and read.
        if (!(32 < n && n < kIndexCap)) {
            drop();
            continue;
        }
        std::string block(static_cast<size_t>(n), '\0');
        buffer.GetBytes(block.data(), n);
        // Deciphers in place; the length stays the same, and the block must not be read before
        // this.
        cipher.CryptBuffer(block.data(), n, CFileCipher::Decipher);
        CStudySaver saver;
        bool read = false;
        try {
            read = saver.ReadIndex(block.data(), block.size());
        } catch (CBrondiException *e) {
            // One study's broken index drops that study, not the whole search.
            e->Delete();
        }
        if (!read) {
            drop();
            continue;
        }
        // Refers into the saver of this round and is valid only until the round ends; what the row
        // keeps is turned into field values below.
        const StudyInfo &info = saver.GetIndexInfo();
        auto isSet = [&](int f) { return FieldOf(key, f).IsSet(); };
        auto term = [&](int f) { return FieldOf(key, f).GetText(); };
        bool keep = true;
        // The name has to begin with the term, whatever the case: "smi" keeps "Smith". An unset or
        // empty term lets each name pass, and once one test fails the later ones are skipped.
        if (keep && isSet(kTermName) && !term(kTermName).empty())
            keep = StartsWithNoCase(info.patientName, term(kTermName));
        if (keep && isSet(kTermStudy) && !term(kTermStudy).empty())
            keep = MatchTermList(info.description, term(kTermStudy).c_str()) != 0;
        // Unlike the two text terms above, an age term that is set but empty is not switched off:
        // it counts as 0.
        if (keep && isSet(kTermStudyAge))
            keep = TermNumber(term(kTermStudyAge)) >= ParseDateTime(info.date);
        // The term is the highest age to keep: 7 keeps a study uploaded 7 days ago and drops one
        // of 8 days.
        if (keep && isSet(kTermUploadAge))
            // The upload date is a UTC time: its age counts the days of its local date.
            keep = TermNumber(term(kTermUploadAge)) >= ages::DaysSinceUtcText(FieldOf(row, kUploadDate).GetText().c_str());
        if (!keep) {
            drop();
            continue;
        }
        char text[64];
        row.SetField(0, TextValue(info.patientName));
        row.SetField(1, TextValue(info.patientId));
        row.SetField(2, TextValue(info.description));
        row.SetField(3, TextValue(info.date));
        // Cut to four characters, the width given to the "Fmt" column.
        row.SetField(4, TextValue(std::string(info.typeCode).substr(0, 4)));
        // A 512 by 512 image of 16 bits is shown as "512x512,16".
        std::snprintf(text, sizeof text, "%dx%d,%d", info.width, info.height, info.bitsPerPixel);
        row.SetField(5, TextValue(text));
        // 24 images in 3 time slots are shown as "  24/ 3"; with one slot or none only the image
        // count is written, padded to four places.
        if (info.numTimeSlots > 1)
            std::snprintf(text, sizeof text, "%4d/%2d", info.numImages, info.numTimeSlots);
        else
            std::snprintf(text, sizeof text, "%4d", info.numImages);
        row.SetField(6, TextValue(text));
        CMatchValue compressed;
        compressed.SetType(FIELD_TYPE_INTEGER);
        compressed.SetFromText(std::to_string(saver.GetCompressedSize()));
        row.SetField(7, compressed);
        // The row was a copy until now, so a study dropped on the way never leaves a half-filled
        // row behind.
        result[i] = row;
    }
}

// Turns the path below the location's folder into one file name: "brondi_srvr/Brondi_0007.qvz"
// becomes "brondi_srvr_Brondi_0007.qvz". Letters, digits, "." and "_" are kept, an inner "/"
// becomes "_" and other characters are dropped.
std::string CBrondiDir_FTPSrvr::MakeLocalFileName(std::string remotePath, std::string localFolder)
{
    if (!localFolder.empty())
        NormalizeDirPath(localFolder);
    std::string name = localFolder;
    const std::string rel = MyRelPath(remotePath);
    for (size_t i = 0; i < rel.size(); ++i) {
        const char c = rel[i];
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_')
            name += c;
        else if (c == '/' && i != 0)
            name += '_';
    }
    NormalizePath(name);
    // Each round extends the name just found taken, so counters add up: "a.qvz", "a_0000.qvz",
    // "a_0000_0001.qvz". The free name is not reserved, as no file is created here.
    for (int count = 0; Exists(name); ++count) {
        std::string base, extension;
        SplitPath(name, nullptr, &base, &extension, nullptr);
        char counter[16];
        std::snprintf(counter, sizeof counter, "_%04d", count);
        name = localFolder + base + counter;
        if (!extension.empty())
            name += "." + extension;
    }
    return name;
}

// A stop that ends a network wait inside FetchRow gives 0 through the second function, the same as
// a stop noticed between two blocks.
int CBrondiDir_FTPSrvr::TransferOne(CMatch row, const char *destination)
{
    return FetchUnlessStopped([&] { return FetchRow(row, destination); }, [] { return 0; });
}

// Brings one study's archive into the destination folder and deciphers it on the way. It returns 0
// both when the archive is in place and when a stop left nothing behind; failures are thrown.
int CBrondiDir_FTPSrvr::FetchRow(CMatch row, const char *destination)
{
    CFileCipher cipher;
    if (!IsStoreVerified())
        ThrowBrondiExceptionStr(kWhereTransfer, __LINE__,
                                "Server not initialized properly", "Verifying it's a Brondi FTP server");
    CTransferStatus &status = *m_pTransferStatus;
    status.SetStatusText("Preparing to Transfer");
    if (status.IsStopRequested())
        return 0;
    const CMatchValue nameValue = FieldOf(row, kFileName);
    if (!nameValue.IsSet())
        ThrowBrondiExceptionStr(kWhereTransfer, __LINE__, "Invalid file for transfer (path but no name)", "");
    std::string remote = m_Location.GetPath();
    NormalizeDirPath(remote);
    // The row's base "Brondi_0007" gives "brondi_srvr/Brondi_0007.qvz" below the location's
    // folder. The index is not fetched.
    if (!nameValue.GetText().empty())
        remote += kStoreSub + nameValue.GetText() + ".qvz";
    NormalizePath(remote);
    const std::string local = MakeLocalFileName(remote, destination ? destination : "");
    const CMatchValue sizeValue = FieldOf(row, kSize);
    std::int64_t expected = -1;  // unknown: the whole remote file is taken
    if (sizeValue.IsSet() && !sizeValue.GetText().empty()) {
        // Reads "1,234,567" as 1234567 by skipping the separators. The bound keeps the
        // multiplication within 63 bits for a text with too many digits.
        expected = 0;
        for (char c : sizeValue.GetText())
            if (c >= '0' && c <= '9' && expected < (std::int64_t(1) << 58))
                expected = expected * 10 + (c - '0');
    }

    std::unique_ptr<CInternetFile> file;
    try {
        GetConnection();
        file.reset(m_pConnection->OpenFile(remote.c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 1));
    } catch (CInternetException *e) {
        std::string text = ExceptionText(e, 1024, "unknown cause");
        e->Delete();
        ThrowBrondiExceptionStr(kWhereTransfer, __LINE__,
                                "CInternetException on OpenFile: " + remote + " - " + text, "");
    } catch (CBrondiException *e) {
        e->Delete();
        ThrowBrondiExceptionStr(kWhereTransfer, __LINE__, "Unknown exception type on OpenFile:" + remote, "");
    }
    // Fetched and deciphered under a work name beside the archive's own, which
    // it takes once its bytes are on disk: never a cut archive under that name.
    // The bytes are deciphered as they arrive and their write-back starts on
    // the way, so that the sync before the name has little left to wait for.
    std::string temp;
    const int fd = fileio::CreateTemporaryBeside(local, 0666, &temp);
    if (fd < 0) {
        // Taken before the remote file is closed, which may change errno.
        const int err = errno;
        file->Close();
        ThrowBrondiExceptionStr(kWhereTransfer, __LINE__,
                                "Can't create output file: " + local + ": " + std::strerror(err), "");
    }
    status.SetStatusText("Transfer file:");
    std::string error;
    bool stopped = false;
    std::int64_t done = 0;
    CArrivingArchive arriving(fd, cipher);
    try {
        for (;;) {
            // The network writes straight into the archive object's own space, so no read may ask
            // for more than its chunk size, and Arrived must take each block before the next read.
            const UINT got = file->Read(arriving.Space(), CArrivingArchive::kChunk);
            if (got == 0)
                break;
            if (const int err = arriving.Arrived(got)) {
                error = std::string("file write error. ") + std::strerror(err);
                break;
            }
            done += got;
            status.SetBytesDone(static_cast<std::uint32_t>(std::min<std::int64_t>(done, 0xFFFFFFFF)));
            if (status.IsStopRequested()) {
                stopped = true;
                break;
            }
        }
        file->Close();
    } catch (CInternetException *e) {
        // A stop is no error: it leaves error empty and is told apart by the flag alone, which all
        // the steps below test.
        stopped = e->IsStop();
        if (!stopped)
            error = "CInternetException on Read: " + remote + " - " + ExceptionText(e, 1024, "unknown cause");
        e->Delete();
    }
    file.reset();
    // Runs only for a stream that came to its end, and before the descriptor it writes to is
    // closed.
    if (error.empty() && !stopped)
        if (const int err = arriving.Finish())
            error = std::string("file write error. ") + std::strerror(err);
    // The descriptor is closed on each path. A failure here counts only when no earlier one is
    // noted, so the first cause is reported.
    if (::close(fd) != 0 && error.empty())
        error = std::string("file write error. ") + std::strerror(errno);
    // An archive is never empty, and one of another size than listed is not
    // the study the row shows.
    if (error.empty() && !stopped && (done == 0 || (expected >= 0 && done != expected)))
        error = "buffer count error";
    // A stop and a failure both remove the work file; only the failure throws.
    if (!error.empty() || stopped) {
        ::unlink(temp.c_str());
        if (!error.empty())
            ThrowBrondiExceptionStr(kWhereTransfer, __LINE__, error, "");
        return 0;
    }
    // Until this succeeds the final name does not appear, so when it fails the work file is all
    // there is to remove.
    if (const int err = fileio::PublishWrittenFile(temp, local)) {
        ::unlink(temp.c_str());
        ThrowBrondiExceptionStr(kWhereTransfer, __LINE__, std::string("file write error. ") + std::strerror(err), "");
    }
    return 0;
}

// Takes the full remote path, not one relative to the store. Network failures and refusals leave
// as the library's own exception, the kind Delete, Age and RemoveSentFiles catch.
void CBrondiDir_FTPSrvr::DeleteFile(std::string remotePath)
{
    std::string error;
    try {
        GetConnection();
        if (!m_pConnection->Remove(remotePath.c_str()))
            error = m_pConnection->GetLastFailure();
    } catch (CInternetException *e) {
        error = "CInternetException on DeleteFile: " + remotePath + " - " + ExceptionText(e, 1024, "unknown cause");
        e->Delete();
    } catch (CBrondiException *e) {
        e->Delete();
        error = "Unknown exception type on DeleteFile:" + remotePath;
    }
    if (!error.empty())
        ThrowBrondiExceptionStr("CBrondiDir_FTPSrvr::DeleteFileA", __LINE__, error, "");
}

// Gives 1 with the size when the file is listed, 0 when it is not, and -1 when the listing itself
// failed. The cleaning steps need the difference: only a 0 shows that a file is gone.
int CBrondiDir_FTPSrvr::RemoteFileSize(const std::string &remotePath, std::uint64_t &size)
{
    std::string name, extension;
    SplitPath(remotePath, nullptr, &name, &extension, nullptr);
    if (!extension.empty())
        name += "." + extension;
    size = 0;
    CFtpFileFind finder(m_pConnection.get());
    BOOL more = finder.FindFile(remotePath.c_str(), INTERNET_FLAG_RELOAD);
    if (!more && !finder.GetLastFailure().empty())
        return -1;
    int found = 0;
    // The name may hold pattern characters: only the exact name counts.
    while (more && !found) {
        more = finder.FindNextFile();
        if (!finder.IsDirectory() && std::string(finder.GetFileName().GetString()) == name) {
            size = finder.GetLength();
            found = 1;
        }
    }
    finder.Close();
    return found;
}

// Sends one local file into the store under its own name, checks the size the server lists
// afterwards and takes the file back if anything went wrong. A plain return means the file is
// stored whole; a stop is thrown as "Canceled".
void CBrondiDir_FTPSrvr::PutFile(const char *path)
{
    if (!m_pConnection)
        ThrowBrondiExceptionStr(kWherePut, __LINE__, "Called without valid connection", "Sending file");
    if (!IsStoreVerified())
        ThrowBrondiExceptionStr(kWherePut, __LINE__, "Server not initialized properly",
                                "Verifying it's a Brondi FTP server");
    const std::string local = path ? path : "";
    std::string name, extension;
    SplitPath(local, nullptr, &name, &extension, nullptr);
    std::string remote = m_Location.GetPath() + "/" + kStoreSub + name;
    if (!extension.empty())
        remote += "." + extension;
    CTransferStatus &status = *m_pTransferStatus;

    // The local file first: one that cannot be read leaves the server untouched.
    CFile in(local.c_str(), CFile::modeRead | CFile::typeBinary | CFile::shareDenyWrite);
    // Fixed before the upload begins: the loop counts down from it and the server's listing is
    // compared with it at the end.
    const std::uint64_t size = in.GetLength();

    std::string error;
    std::unique_ptr<CInternetFile> file;
    try {
        file.reset(m_pConnection->OpenFile(remote.c_str(), GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 1));
    } catch (CInternetException *e) {
        error = "CInternetException on OpenFile: " + local + " - " + ExceptionText(e, 1024, "unknown cause");
        e->Delete();
    } catch (CException *e) {
        e->Delete();
        error = "Unknown exception type on OpenFile:" + local;
    }
    // A stop that ends a wait of the upload is the same stop as one between its blocks.
    bool stopped = false;
    bool accepted = false;  // the server took the STOR: the name holds our bytes now
    if (file) {
        std::unique_ptr<char[]> block(new char[kChunk]);
        std::uint64_t remaining = size;
        try {
            while (error.empty() && !stopped && remaining > 0) {
                // A file of 20000 bytes goes out as 16384 and 3616. An empty file sends no block
                // but is still opened, closed and checked.
                const UINT chunk = static_cast<UINT>(std::min<std::uint64_t>(remaining, kChunk));
                // A short read means the local file gives fewer bytes than it had at the start; it
                // is thrown as a pointer and caught by the file handler below.
                if (in.Read(block.get(), chunk) != chunk)
                    throw new CFileException(CFileException::endOfFile, 0, local.c_str());
                file->Write(block.get(), chunk);
                // Runs on across calls, so the progress of a put covers archive and index
                // together. PutStudy sets it back to 0 before the pair is sent.
                m_nBytesSent += chunk;
                status.SetBytesDone(Clamp32(m_nBytesSent));
                stopped = status.IsStopRequested();
                remaining -= chunk;
            }
            // A stopped upload is abandoned at once rather than finished.
            if (!stopped)
                file->Close();
        } catch (CInternetException *e) {
            stopped = e->IsStop();
            if (!stopped)
                error = "CInternetException on Put File: " + local + " - " + ExceptionText(e, 1024, "unknown cause");
            e->Delete();
        } catch (CFileException *e) {
            error = "CFileException on Put File: " + local + " - " + ExceptionText(e, 1024, "unknown cause");
            e->Delete();
        } catch (CException *e) {
            e->Delete();
            error = "Unknown exception type on Put File:" + local;
        }
        // Asked before the file object is destroyed in the next line. That has to come before the
        // size check, because the listing needs the connection free.
        accepted = file->UploadAccepted();
        file.reset();
        // The whole size, 64 bits wide, as the server lists it.
        if (error.empty() && !stopped) {
            std::uint64_t listed = 0;
            if (RemoteFileSize(remote, listed) < 0)
                error = "Unknown error,Can't open file to check uploaded size\n " + local;
            else if (listed != size)
                error = "Remote size is not correct after transfer.  File: " + local;
        }
    }
    // Abort closes the local file without throwing, so it cannot cover up the error collected so
    // far.
    in.Abort();
    if (error.empty() && !stopped)
        return;
    // Nothing half-sent stays on the server; a refused upload sent nothing,
    // and what the name held before it is not ours to remove.
    StopHold cleaning(*this);
    if (accepted) {
        bool removed = false;
        try {
            removed = m_pConnection->Remove(remote.c_str());
        } catch (CException *e) {
            e->Delete();
        }
        // A removal reported as failed is checked against the listing: if the name is gone after
        // all, nothing is wrong. An earlier error text is kept, since it tells the cause.
        std::uint64_t listed = 0;
        if (!removed && RemoteFileSize(remote, listed) != 0 && error.empty())
            error = "Can't remove the partly sent file " + remote;
    }
    // PutStudy recognises a canceled put by exactly this message, so the text has to stay the
    // shared constant.
    if (stopped && error.empty()) {
        status.SetStatusText(kCanceled);
        ThrowBrondiExceptionStr(kWherePut, __LINE__, kCanceled, "Sending file");
    }
    ThrowBrondiExceptionStr(kWherePut, __LINE__, error, "");
}

// Removes what a failed put had already stored. Failures are added to the pending exception and
// not thrown, so each file is tried even when one cannot be removed; the caller keeps the
// exception and throws it later.
void CBrondiDir_FTPSrvr::RemoveSentFiles(const std::vector<std::string> &remotePaths, CBrondiException *pending)
{
    StopHold cleaning(*this);
    for (const std::string &remote : remotePaths) {
        std::uint64_t listed = 0;
        // Only a file known to be absent is skipped. When the listing failed, the removal is tried
        // all the same.
        if (RemoteFileSize(remote, listed) == 0)
            continue;
        try {
            DeleteFile(remote);
        } catch (CBrondiException *e) {
            // The first failure's texts stay the ones the caller reads first.
            e->Delete();
            pending->AddContext(WherePut(__LINE__).c_str(), "Can't remove Compressed Image File or Index",
                                "Cleaning up after error on Put.");
        }
    }
}

// Stores a study in fixed steps: claim a base, write and encipher archive and index in the
// temporary folder, send both, then release the claim and remove the local files. Once the claim
// is made, failures are kept in pending and thrown only at the end, because an early throw would
// leave the claim and the files behind.
void CBrondiDir_FTPSrvr::PutStudy(CPtStdy *study)
{
    if (!study || !study->m_Saver)
        ThrowBrondiExceptionStr(kWherePut, __LINE__, "Study object has no saver.", "Sanity check");
    CTransferStatus &status = *m_pTransferStatus;
    status.SetStatusText("Preparing to Transfer");
    // A stop asked for already sends and claims nothing (the log-on and the
    // claim's listings would end at once); one that ends them cancels the
    // put as well.
    const auto cancel = [&status] {
        // Always throws, so the code after a call of cancel is not reached.
        status.SetStatusText(kCanceled);
        ThrowBrondiExceptionStr(kWherePut, __LINE__, kCanceled, "Sending file");
    };
    if (StopRequested())
        cancel();
    try {
        GetConnection();
    } catch (CBrondiException *e) {
        // A log-on ended by the user's stop would look like a network failure; its exception is
        // replaced by the plain cancel.
        if (StopRequested()) {
            e->Delete();
            cancel();
        }
        e->AddContext(WherePut(__LINE__).c_str(), "Can't write Compressed Image File or Index", "Sending file");
        throw;
    }
    if (!IsStoreVerified())
        ThrowBrondiExceptionStr(kWherePut, __LINE__, "Server not initialized properly",
                                "Verifying it's a Brondi FTP server");
    // From here until the claim is removed the base is this put's alone.
    std::string base;
    try {
        base = ClaimBase();
    } catch (CBrondiException *e) {
        if (!StopRequested())
            throw;
        e->Delete();
        cancel();
    }
    const std::string temp = EnsureDirSuffix(ToSlashPath(m_UserConfig.m_strTempDir.str()));
    // PutFile takes the remote name from the local one, so these files must carry the claimed
    // base. The remote stem below has to match, as it is used to remove what was sent.
    const std::string archive = temp + base + ".qvz", index = temp + base + ".qvx";
    const std::string remoteStem = m_Location.GetPath() + "/" + kStoreSub + base;

    // Holds the first failure and owns it until the throw at the end; each step below is skipped
    // or turned into cleaning when it is set.
    CBrondiException *pending = nullptr;
    try {
        CFileCipher cipher;
        // The configured folder may not have been made yet.
        std::error_code ignored;
        // A folder that cannot be made is not reported here; the missing archive shows it below.
        std::filesystem::create_directories(temp, ignored);
        // The archiver adds to an existing archive: none may be left over.
        ::unlink(archive.c_str());
        ::unlink(index.c_str());
        study->AddToQVZ(archive.c_str());
        // Measured before enciphering and before the index is written, since the index is to carry
        // this number. An archive beyond 2147483647 bytes is recorded with that value.
        const std::int64_t archiveSize = LocalFileSize(archive);
        if (archiveSize <= 0)
            ThrowBrondiExceptionStr(kWherePut, __LINE__, "No archive was made: " + archive, "Sending file");
        // The index keeps a 32-bit count.
        study->m_Saver->m_nCompressedSize = static_cast<std::int32_t>(std::min<std::int64_t>(archiveSize, INT32_MAX));
        study->m_Saver->PutIndxInfo(index.c_str());
        // Only now, when both files are complete, are they enciphered in place. Searching and
        // fetching decipher them again with the same class.
        cipher.CryptFile(archive.c_str(), CFileCipher::Encipher);
        cipher.CryptFile(index.c_str(), CFileCipher::Encipher);
    } catch (CBrondiException *e) {
        e->AddContext(WherePut(__LINE__).c_str(), "Can't write Compressed Image File or Index", "Sending file");
        pending = e;
    } catch (CException *e) {
        pending = MakeBrondiExceptionFrom(kWherePut, __LINE__, e, "Can't write Compressed Image File");
    } catch (...) {
        pending = MakeBrondiException(kWherePut, __LINE__, "Unknown error writing compressed files\n", "Sending file");
    }

    status.SetStatusText("Sending");
    // The sizes of both files make up the total for the progress display; a file that was not made
    // counts as 0.
    const std::int64_t total = std::max<std::int64_t>(0, LocalFileSize(archive))
                               + std::max<std::int64_t>(0, LocalFileSize(index));
    // A stop asked for while the files were made, or right now, still counts.
    status.Restart(Clamp32(total));
    m_nBytesSent = 0;
    bool canceled = false;
    // The files this put stored whole; PutFile itself takes back a file it
    // failed to send, and leaves alone a name the server refused.
    std::vector<std::string> sent;
    if (!pending) {
        try {
            // The archive goes first and the index last. A search shows only bases that have both
            // files, so the study does not appear before its archive is stored whole.
            for (const char *extension : {".qvz", ".qvx"}) {
                if (status.IsStopRequested())
                    ThrowBrondiExceptionStr(kWherePut, __LINE__, kCanceled, "Sending file");
                PutFile((temp + base + extension).c_str());
                sent.push_back(remoteStem + extension);
            }
        } catch (CBrondiException *e) {
            // A stop has no exception type of its own here: it is told by its first message, which
            // decides between "Canceled" and "Transfer Failed" below.
            canceled = e->GetMessageList().GetSize() > 0 && e->GetMessageList()[0].str() == kCanceled;
            e->AddContext(WherePut(__LINE__).c_str(), "Can't write Compressed Image File or Index", "Sending file");
            pending = e;
        } catch (CException *e) {
            pending = MakeBrondiExceptionFrom(kWherePut, __LINE__, e, "Can't sending Compressed Image File");
        } catch (...) {
            pending = MakeBrondiException(kWherePut, __LINE__, "Unknown error sending compressed files\n",
                                          "Sending file");
        }
    }
    if (pending) {
        status.SetStatusText(canceled ? kCanceled : "Transfer Failed");
        // Whatever the cleaning throws is ended here and only noted, so that the claim is still
        // released and the original failure is the one thrown.
        bool cleaned = true;
        try {
            RemoveSentFiles(sent, pending);
        } catch (CException *e) {
            e->Delete();
            cleaned = false;
        } catch (...) {
            cleaned = false;
        }
        if (!cleaned)
            pending->AddContext(WherePut(__LINE__).c_str(), "Can't remove Compressed Image File or Index",
                                "Cleaning up after error on Put.");
    }
    // The claim goes last, once the pair is whole or its files are gone.  A
    // stored study whose claim stays is still stored: Age clears the claim.
    std::string failure;
    // When the study is stored, a claim that stays is not reported as a failure of the put.
    if (!ReleaseClaim(base, &failure) && pending)
        pending->AddContext(WherePut(__LINE__).c_str(),
                            ("Can't remove the claim folder " + ClaimPath(base) + ": " + failure).c_str(),
                            "Cleaning up after error on Put.");
    ::unlink(archive.c_str());
    ::unlink(index.c_str());
    // The exception is a pointer, and throwing it hands it over to whoever catches it.
    if (pending)
        throw pending;
    status.SetStatusText("Complete");
}

// Removes the index and archive of each given row. The rows are worked through in order, so a
// failure or a stop leaves the earlier ones deleted and the later ones in place.
void CBrondiDir_FTPSrvr::Delete(std::vector<CMatch> &rows)
{
    const char *where = "CBrondiDir_FTPSrvr::Delete";
    const int n = static_cast<int>(rows.size());
    if (!IsStoreVerified())
        ThrowBrondiExceptionStr(where, __LINE__, "Server not initialized properly", "Verifying it's a Brondi server");
    CTransferStatus &status = *m_pTransferStatus;
    status.SetStatusText("Preparing to Delete");
    bool nonTerminal = false;
    // All rows are looked at before the first removal, so a list with one unsuitable row deletes
    // nothing.
    for (const CMatch &row : rows)
        nonTerminal = nonTerminal || row.GetTerm() == 0;
    status.Start(n);
    if (nonTerminal)
        ThrowBrondiExceptionStr(where, __LINE__, "Attempt to delete a non-terminal: ", "");
    for (int k = 0; k < n; ++k) {
        char text[64];
        std::snprintf(text, sizeof text, "File %d of %d", k + 1, n);
        status.SetStatusText(text);
        // A stop between two rows returns without an exception; the caller is not told how many
        // rows were done.
        if (status.IsStopRequested())
            return;
        const CMatchValue name = FieldOf(rows[k], kFileName);
        if (!name.IsSet())
            ThrowBrondiExceptionStr(where, __LINE__, "Invalid file for Delete (path but no name)", "");
        std::string base = m_Location.GetPath();
        NormalizeDirPath(base);
        if (!name.GetText().empty())
            base += kStoreSub + name.GetText();
        std::string index = base + ".qvx", archive = base + ".qvz";
        NormalizePath(index);
        NormalizePath(archive);
        try {
            // The index goes first. If the archive then cannot be removed, the base is no longer a
            // pair: searches stop showing it, and Age treats the archive as a lone file.
            DeleteFile(index);
            DeleteFile(archive);
        } catch (CBrondiException *e) {
            // A stop that ended a removal ends the call as one between the rows does.
            if (!StopRequested())
                throw;
            e->Delete();
            return;
        }
    }
}

// Thins out the store by two limits, each switched off by 0 or less: studies of the given age in
// days go first, then those beyond the given space. The store is listed once and the removals work
// from that list, so files that arrive meanwhile are not touched. It needs an open connection.
void CBrondiDir_FTPSrvr::Age(int days, int megabytes)
{
    const char *where = "CBrondiDir_FTPSrvr::Age";
    const std::string folder = StoreFolder();
    std::vector<StoreFileEntry> entries;
    std::vector<std::string> staleClaims;
    const std::time_t now = std::time(nullptr);
    // Claims are no studies: they count toward neither limit.
    const auto visitClaim = [&](const CFtpFileFind &finder, const std::string &base) {
        // A claim whose time the listing does not give is taken as young.
        CTime written;
        if (finder.GetLastWriteTime(written) && now - written.GetTime() >= kStaleClaimSeconds)
            staleClaims.push_back(base);
    };
    ForEachStoreFile(where, "Aging", [&](const CFtpFileFind &finder, const std::string &base,
                                         const std::string &extension) {
        const std::string kind = extension == "qvx" ? "X" : extension == "qvz" ? "Z" : "";
        if (kind.empty())
            return;
        int age = 0;
        CTime written;
        // Whole days, rounded down: 47 hours give 1. A file without a listed time counts as age 0,
        // and so does one dated in the future.
        if (finder.GetLastWriteTime(written))
            age = static_cast<int>(std::max<std::int64_t>(0, (now - written.GetTime()) / 86400));
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const StoreFileEntry &e) { return e.base == base; });
        if (it == entries.end()) {
            entries.push_back({base, 0, 0, kind, false});
            it = entries.end() - 1;
        } else if ((it->kind == "X" && kind == "Z") || (it->kind == "Z" && kind == "X")) {
            // The two files of a study are joined into one entry, whichever is listed first; a
            // repeated kind ends the ageing before anything has been removed.
            it->kind = "B";
        } else {
            ThrowBrondiExceptionStr(where, __LINE__, "Impossible extension conflict", "");
        }
        // The pair is judged as a whole: read-only if either file is, as old as its older file,
        // and as large as both together.
        it->readOnly = it->readOnly || finder.IsReadOnly();
        it->age = std::max(it->age, age);
        it->totalSize += static_cast<std::int64_t>(finder.GetLength());
    }, visitClaim);
    // Youngest first. The space pass below counts from the front and therefore spends the
    // allowance on the newest studies.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const StoreFileEntry &a, const StoreFileEntry &b) { return a.age < b.age; });
    // Removes the files the entry has, so a lone file never meets a
    // missing partner.
    auto remove = [&](const StoreFileEntry &e, const char *why) {
        try {
            if (e.kind == "B" || e.kind == "X")
                DeleteFile(folder + e.base + ".qvx");
            if (e.kind == "B" || e.kind == "Z")
                DeleteFile(folder + e.base + ".qvz");
        } catch (CBrondiException *ex) {
            // Adds the reason and passes the same exception on, so the first removal that fails
            // ends the ageing.
            ex->AddContext("BrondiDir_FTPSrvr::Age", why, "");
            throw;
        }
    };
    if (days > 0) {
        for (int i = static_cast<int>(entries.size()) - 1; i >= 0; --i) {
            const StoreFileEntry &e = entries[i];
            if (e.readOnly)
                continue;
            // With a limit of 30, a pair goes at 30 days. A lone index or archive goes after one
            // day already, yet not sooner, because it may belong to a put still under way.
            if (e.kind == "B" ? e.age >= days : e.age >= 1) {
                remove(e, "File is older than expiration date, trying to delete it from server");
                // Erased so that the space pass no longer counts it. The reference e is invalid
                // from here on; going backwards keeps the remaining positions right.
                entries.erase(entries.begin() + i);
            }
        }
    }
    if (megabytes > 0) {
        // A megabyte is 1000000 bytes here, not 1048576.
        const std::int64_t limit = static_cast<std::int64_t>(megabytes) * 1000000;
        std::int64_t used = 0;
        for (const StoreFileEntry &e : entries) {
            used += e.totalSize;
            // With 100 MB allowed and studies of 60, 50 and 30 MB, each a day old or more, the
            // second would make 110 and is removed; the count returns to 60 and the third fits
            // with 90. Files of less than a day use up space but are not removed by this pass.
            if (used > limit && e.age >= 1) {
                remove(e, "Used more space than allowed");
                used -= e.totalSize;
            }
        }
    }
    // Left by senders that died; done after the studies, so that a claim
    // that cannot be removed stops no ageing.
    for (const std::string &base : staleClaims) {
        std::string failure;
        if (!ReleaseClaim(base, &failure))
            ThrowBrondiExceptionStr(where, __LINE__,
                                    "Can't remove the stale claim folder " + ClaimPath(base) + ": " + failure, "Aging");
    }
}
