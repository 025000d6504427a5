/*
 * Browses a plain folder tree on an FTP server and copies chosen files into a local folder. Search
 * turns each listing into rows whose Directory and File Name are relative to the location's
 * folder. TransferOne takes such a row back, and FetchRow rebuilds the remote path from those two
 * fields, so both sides must build and read them alike. Session and connection are opened and
 * dropped as a pair; a search reuses an open pair, a fetch always opens a new one. Fetched bytes
 * wait in a work file until their final name is chosen and the running fetch's set takes them
 * over.
 */
#include "BrondiDir_FTPClient.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "BrondiException.h"
#include "FtpConnection.h"
#include "FtpFileFind.h"
#include "InternetSession.h"
#include "LocationKinds.h"
#include "RowFields.h"
#include "NetworkSettings.h"
#include "PathUtils.h"
#include "FileCopy.h"
#include "FileSteps.h"
#include "PublishWritten.h"
#include "StagedFiles.h"
#include "TextUtils.h"

REGISTER_LOCATION_KIND(CONTYPE_FTP_SERVER, CBrondiDir_FTPClient)

namespace {
using locations::ExceptionText;
using locations::FieldOf;
using locations::ListingTimeText;
using locations::ThrowDirect;
using locations::TextValue;

const char kWhereConstruct[] = "CBrondiDir_FTPClient()";
const char kWhereSearch[] = "CBrondiDir_FTPClient::Search";
const char kWhereTransfer[] = "CBrondiDir_FTPClient::Transfer";
// The most one read of a fetch asks for. The stop request is tested after each block, so this also
// bounds how much still arrives once a stop is asked for.
constexpr unsigned kBlock = 16384;


// The text of a set, non-empty value, else empty.
std::string SetText(const CMatch &row, int n)
{
    // Unset and empty come out alike, which suits the optional fields. FetchRow asks the File Name
    // field itself, because there an unset value is an error while an empty one is let through.
    CMatchValue v = FieldOf(row, n);
    return v.IsSet() ? v.GetText() : std::string();
}

// The "Size" text as a number ("1,234,567"); sizes beyond 32 bits included.
std::int64_t ListedSize(const std::string &text)
{
    // All characters but digits are skipped, so "1,234,567" gives 1234567 and a text without
    // digits gives 0. The bound is tested before each multiplication: a value below 2^58 times ten
    // plus nine still fits 63 bits, and digits after that are ignored instead of overflowing.
    std::int64_t value = 0;
    for (char c : text)
        if (c >= '0' && c <= '9' && value < (std::int64_t(1) << 58))
            value = value * 10 + (c - '0');
    return value;
}

// The folder a listing path names, for messages.
std::string ListedFolder(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("the log-on folder") : path.substr(0, slash + 1);
}

bool Exists(const std::string &path)
{
    // Each failure of stat reads as absent, also a folder that may not be entered. Links are
    // followed, so a link whose target is gone counts as absent too.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

CBrondiDir_FTPClient::CBrondiDir_FTPClient(const CLocation &location, CTransferStatus *status, bool testMode)
{
    m_Location = location;
    if (m_Location.GetConnectionType().m_value != CONTYPE_FTP_SERVER)
        ThrowDirect(kWhereConstruct, "Location is not FTP server type");
    if (!status)
        ThrowDirect(kWhereConstruct, "NULL status object passed");
    m_pTransferStatus = status;
    // Listing paths and the relative paths of the rows both start from the
    // folder in its normal form ("dicom" and "dicom/" name the same folder).
    NormalizeDirPath(m_Location.m_strPath);
    // 2121 is kept, while 0 and 65001 both become 21.
    m_nPort = m_Location.m_nPort >= 1 && m_Location.m_nPort <= 65000 ? m_Location.m_nPort : 21;
    m_pTransferStatus->SetStatusText("IDLE");
    // In test mode the object stays unconnected. Search then connects when it finds no connection,
    // and FetchRow connects in either case.
    if (!testMode)
        GetConnection();
}

// Disconnect lets no exception out, which a destructor depends on.
CBrondiDir_FTPClient::~CBrondiDir_FTPClient() { Disconnect(); }

void CBrondiDir_FTPClient::Disconnect()
{
    // The connection is closed before the session it was opened from. Exceptions here come as
    // pointers, so the handler that ends one must delete it.
    try {
        if (m_pConnection)
            m_pConnection->Close();
        m_pConnection.reset();
        if (m_pSession)
            m_pSession->Close();
        m_pSession.reset();
    } catch (CException *e) {
        e->Delete();
    } catch (...) {
    }
    // Needed when a Close above threw and skipped the resets inside the try block. On the normal
    // path both pointers are null already and nothing happens.
    m_pConnection.reset();
    m_pSession.reset();
}

void CBrondiDir_FTPClient::GetConnection()
{
    // The old pair goes first, so a failed attempt leaves m_pConnection null. Search tests just
    // that pointer and would otherwise go on with a dead connection.
    Disconnect();
    try {
        m_pSession = std::make_unique<CInternetSession>("Brondi_FTPClient");
        const int timeout = NetworkTimeoutMs();
        m_pSession->SetTimeouts(timeout, timeout);
        // The check captures this object, so the session must not outlive it; the destructor's
        // Disconnect sees to that.
        m_pSession->SetStopCheck([this] { return StopRequested(); });
        if (IsOffline() && !InternetGoOnline(("ftp://" + m_Location.GetHostName()).c_str()))
            ThrowBrondiException("CBrondiDir_FTPClient::GetConnection", __LINE__, "Internet is offline",
                                 "Connecting to Server");
        m_pConnection.reset(m_pSession->GetFtpConnection(m_Location.GetHostName().c_str(),
                                                         m_Location.GetUser().c_str(),
                                                         m_Location.GetPassword().c_str(), m_nPort, FALSE));
    } catch (CInternetException *e) {
        // The platform's text names the server and its answer, never the password.
        std::string text = ExceptionText(e, 1024, "unknown cause");
        // The text is taken before the exception is deleted, and the deletion comes before the new
        // throw, since no line after that throw runs.
        e->Delete();
        m_pConnection.reset();
        ThrowDirect(kWhereConstruct, "Can't create InternetSession.  " + text);
    }
}

void CBrondiDir_FTPClient::GetCapabilities(CDirCapability &out)
{
    // The description does not depend on the location, so it is built on the first call and copied
    // out on each one.
    if (!m_bCapabilityBuilt) {
        struct FieldRow {
            const char *name;
            int width;
            bool searchable, key;
        };
        // The position in this table is the field number of the Field enum. A new field must be
        // added at the same place in both.
        static const FieldRow fields[kNumFields] = {
            {"Directory", 64, false, true}, {"File Name", 64, false, true}, {"Type", 8, false, false},
            {"Size", 8, false, false},      {"Modified", 16, false, false}, {"ATTRIB", 8, false, false},
            {"Search Pattern", 64, true, true},
        };
        m_Capability.Clear();
        m_Capability.SetLocationFlag(true);
        // Level 0 and the ten levels of the loop below; the count must follow when the loop's
        // bound changes.
        m_Capability.SetNumLevels(11);
        m_Capability.SetNumFields(kNumFields);
        for (int n = 0; n < kNumFields; ++n)
            m_Capability.SetField(n, CDirField(fields[n].searchable, fields[n].name, fields[n].width, true,
                                               fields[n].key, "string"));
        CDirLevelCapability pre;
        pre.SetName("Pre-search FTP site");
        pre.SetLimitLevel(true);
        pre.SetTerm('N');
        pre.AddFieldWithFlags(kSearchPattern, true, true, false);
        m_Capability.SetLevelCap(0, pre);
        // Level 1 lists the location's folder and a deeper level lists the folder its key row
        // names, so all ten share one description. Only the pre-search level offers the Search
        // Pattern field.
        for (int level = 1; level <= 10; ++level) {
            CDirLevelCapability remote;
            remote.SetName("Remote FTP Server");
            remote.SetLimitLevel(true);
            remote.SetTerm('M');
            for (int n = kDirectory; n <= kAttrib; ++n)
                remote.AddFieldWithFlags(n, false, n <= kFileName, true);
            m_Capability.SetLevelCap(level, remote);
        }
        m_bCapabilityBuilt = true;
    }
    out = m_Capability;
}

std::string CBrondiDir_FTPClient::GetWindowTitle(int level)
{
    // The level's name and the host, then the folder.
    std::string title = CBrondiDir::GetWindowTitle(level);
    if (!m_Location.GetPath().empty())
        title += " -- " + m_Location.GetPath();
    return title;
}

std::string CBrondiDir_FTPClient::AttribText(std::uint32_t a)
{
    // One blank for each entry of the table below, so a letter always stands in its own column.
    // Read-only plus archive gives R, five blanks and A. The loop's bound, the table and this text
    // must keep the same length.
    std::string text = "       ";
    const struct {
        std::uint32_t bit;
        char letter;
    } letters[] = {{FILE_ATTRIBUTE_READONLY, 'R'}, {FILE_ATTRIBUTE_COMPRESSED, 'C'}, {FILE_ATTRIBUTE_SYSTEM, 'S'},
                   {FILE_ATTRIBUTE_HIDDEN, 'H'},   {FILE_ATTRIBUTE_TEMPORARY, 'T'},  {FILE_ATTRIBUTE_NORMAL, 'N'},
                   {FILE_ATTRIBUTE_ARCHIVE, 'A'}};
    for (size_t i = 0; i < 7; ++i)
        if (a & letters[i].bit)
            text[i] = letters[i].letter;
    return text;
}

// Lists one folder for each key row that stands for a folder and appends the entries to result. A
// key row with a nonzero term code stands for a file and is passed through, so a deeper level can
// be run on a mix of both.
void CBrondiDir_FTPClient::Search(int level, std::vector<CMatch> &keys, std::vector<CMatch> &result)
{
    if (level <= 0)
        return;  // the pre-search level lists nothing
    const std::int64_t started = std::clock();
    if (!m_pConnection)
        GetConnection();
    std::vector<CMatch> blank;
    // Without keys one blank row stands in, so that the location's own folder is still listed
    // once.
    if (keys.empty())
        blank.push_back(CreateMatch());
    const std::vector<CMatch> &keyRows = keys.empty() ? blank : keys;
    const std::string root = m_Location.GetPath();
    // Decides whether the leading "/" of a listed URL path belongs to the name. With the folder
    // "/pub/" it stays; with "dicom/" the path "/dicom/ct/a" must become "dicom/ct/a", or it would
    // not compare with the location's folder when made relative.
    const bool rootFromServer = !root.empty() && root[0] == '/';
    // A search that fails adds nothing: the rows wait here until every listing is made.
    std::vector<CMatch> rows;
    for (const CMatch &key : keyRows) {
        if (key.GetTerm() != 0) {
            rows.push_back(key);  // a file row stays as it is
            continue;
        }
        std::string path = root;
        // A pattern ending in a slash names a folder to list, as "ct/". One without is a prefix:
        // "ct" becomes "ct*" and finds "ct1" and "ct_old". Without a pattern the location's folder
        // is listed.
        if (level == 1) {
            std::string pattern = SetText(key, kSearchPattern);
            if (!pattern.empty()) {
                path += pattern;
                if (pattern.back() == '/' || pattern.back() == '\\') {
                    NormalizeDirPath(path);
                } else {
                    NormalizePath(path);
                    path += "*";
                }
            }
        } else {
            // A folder row carries its path in Directory and an empty File Name, so the path built
            // here ends with the folder and its contents are listed.
            std::string directory = SetText(key, kDirectory), name = SetText(key, kFileName);
            if (!directory.empty()) {
                path += directory;
                NormalizeDirPath(path);
            }
            path += name;
        }
        if (path.empty())
            path = "*";

        CFtpFileFind finder(m_pConnection.get());
        // The reload flag asks the server itself and not a cached listing.
        BOOL more = finder.FindFile(path.c_str(), INTERNET_FLAG_RELOAD);
        // A listing that could not be made is no empty folder.
        if (!more && !finder.GetLastFailure().empty())
            ThrowDirect(kWhereSearch, "Can't list " + ListedFolder(path) + ": " + finder.GetLastFailure(),
                        "Listing the FTP folder");
        while (more) {
            // FindNextFile must run before the first entry can be read, and its result tells
            // whether another entry follows this one. The current entry is therefore handled even
            // when more has just become zero.
            more = finder.FindNextFile();
            if (finder.IsDots())
                continue;
            CString server, object;
            int port = 0;
            if (!AfxParseURL(finder.GetFileURL().GetString(), server, object, port))
                continue;
            std::string full = object.GetString();
            if (!rootFromServer && !full.empty() && full[0] == '/')
                full.erase(0, 1);  // the URL shows the path from "/"; the location's is from the log-on folder
            // The folder part up to the last "/" (a leading "/" included, and
            // a ':' in a server's name is no drive separator).
            const std::string folder = full.substr(0, full.rfind('/') + 1);
            const std::string relative = MyRelPath(folder);
            const std::string name = finder.GetFileName().GetString();

            CMatch row = key;
            row.SetNumFields(kNumFields);
            const std::string modified = ListingTimeText(finder, "%Y%m%d - %H:%M");
            // The folder's own name goes into Directory and File Name stays empty, which is the
            // form the next level reads. Term code 0 marks the row as one that can be opened
            // further.
            if (finder.IsDirectory()) {
                std::string directory = relative + "/" + name;
                NormalizeDirPath(directory);
                row.SetField(kDirectory, TextValue(directory));
                row.SetField(kFileName, TextValue(""));
                row.SetField(kType, TextValue("DIR"));
                row.SetField(kSize, TextValue(""));
                row.SetField(kAttrib, TextValue(""));
                row.SetTermCode(0);
            } else {
                // Stays empty when the length is unknown, and FetchRow then skips its size check.
                // 2147483647 is still written with separators; 3000000000 is written as plain
                // digits, since the formatting routine is handed a 32-bit number. ListedSize reads
                // both forms.
                char size[32] = "";
                std::uint64_t length = finder.GetLength();
                // Unknown (a link whose target's size the server kept): no
                // "Size", and the transfer takes what arrives.
                if (finder.IsLengthKnown() && length <= 0x7FFFFFFFu)
                    FormatIntThousands(static_cast<std::int32_t>(length), size);
                else if (finder.IsLengthKnown())
                    std::snprintf(size, sizeof size, "%llu", static_cast<unsigned long long>(length));
                row.SetField(kDirectory, TextValue(relative));
                row.SetField(kFileName, TextValue(name));
                row.SetField(kType, TextValue("FILE"));
                row.SetField(kSize, TextValue(size));
                row.SetField(kAttrib, TextValue(AttribText(finder.GetAttributes())));
                // Nonzero marks a file: a later search with this row as a key returns it
                // unchanged.
                row.SetTermCode(20);
            }
            row.SetField(kModified, TextValue(modified));
            row.SetField(kSearchPattern, FieldOf(key, kSearchPattern));
            rows.push_back(row);
        }
    }
    // Rows are added behind what the caller's vector already holds; it is not cleared here.
    result.insert(result.end(), rows.begin(), rows.end());
    CountSearch(started);
}

// Flattens the path below the location's folder into one file name: letters, digits, "_" and "."
// stay, an inner "/" becomes "_", the rest is dropped. "ct/head 1.dcm" gives "ct_head1.dcm".
// Different remote paths can therefore give one name, which the numbering has to sort out.
std::string CBrondiDir_FTPClient::WalkLocalNames(const std::string &remotePath, const std::string &localFolder,
                                                 const std::function<bool(const std::string &)> &done)
{
    const std::string relative = MyRelPath(remotePath);
    std::string folder = localFolder;
    if (!folder.empty())
        NormalizeDirPath(folder);
    std::string name;
    for (size_t i = 0; i < relative.size(); ++i) {
        const char c = relative[i];
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')
            name += c;
        else if (c == '/' && i != 0)
            name += '_';
    }
    // A name of dots alone would name a folder, not a file.
    if (name.find_first_not_of('.') == std::string::npos)
        name = "_" + name;
    std::string local = folder + name;
    NormalizePath(local);
    // Each round splits the name just refused, so counters are appended to one another: "a.dcm",
    // "a_0000.dcm", "a_0000_0001.dcm". The loop ends only when done accepts a name.
    for (int k = 0; !done(local); ++k) {
        std::string base, extension, suffix;
        SplitPath(local, nullptr, &base, &extension, &suffix);
        char counter[16];
        std::snprintf(counter, sizeof counter, "_%04d", k);
        local = folder + base + counter;
        if (!extension.empty())
            local += "." + extension;
        if (!suffix.empty())
            local += ";" + suffix;
    }
    return local;
}

std::string CBrondiDir_FTPClient::MakeLocalName(const std::string &remotePath, const std::string &localFolder,
                                                const fileio::StagedFiles *claimed)
{
    // Two rows of one name each get their own file, also before either is in place.
    return WalkLocalNames(remotePath, localFolder, [claimed](const std::string &path) {
        // Without a set only the disk is asked. The answer holds for the moment of asking; no file
        // is created to keep the name.
        return !Exists(path) && !(claimed && claimed->Claims(path));
    });
}

std::string CBrondiDir_FTPClient::LocalNameFor(const std::string &remotePath, const std::string &localFolder,
                                               const fileio::StagedFiles &set, const std::string &work, bool *same)
{
    *same = false;
    return WalkLocalNames(remotePath, localFolder, [&](const std::string &path) {
        // A name already staged in this fetch is not on disk under that name yet, so the
        // comparison uses the work file holding its bytes. On a free name *same is still false,
        // either from the start or from the last comparison that failed.
        const std::string staged = set.WorkFileFor(path);
        if (staged.empty() && !Exists(path))
            return true;
        // The same file fetched again, or named twice in one fetch, is kept
        // once; a name holding other bytes is passed by.
        *same = fileio::SameBytes(staged.empty() ? path : staged, work);
        return *same;
    });
}

// The second function supplies the result for a stop that ended a network wait: 0, as FetchRow
// itself returns for a stop between blocks.
int CBrondiDir_FTPClient::TransferOne(CMatch row, const char *destination)
{
    return FetchUnlessStopped([&] { return FetchRow(row, destination); }, [] { return 0; });
}

// Opens the remote file, copies it into a work file, checks its length and hands it to the set
// under the name LocalNameFor picks. The result is 0 for a stored file, for one already present
// and for a stop alike; failures are thrown.
int CBrondiDir_FTPClient::FetchRow(CMatch row, const char *destination)
{
    CTransferStatus &status = *m_pTransferStatus;
    // This exact text stands for "no failure yet" and is compared below before a later step may
    // record its own error, so the first failure is the one reported.
    std::string error = "No Error.";
    status.SetStatusText("Preparing to Transfer");
    if (status.IsStopRequested())
        return 0;

    std::string remote = m_Location.GetPath();
    const std::string directory = SetText(row, kDirectory);
    if (!directory.empty()) {
        remote += directory;
        NormalizeDirPath(remote);
    }
    const CMatchValue fileName = FieldOf(row, kFileName);
    if (!fileName.IsSet())
        ThrowDirect(kWhereTransfer, "Invalid file for transfer (path but no name)");
    remote += fileName.GetText();
    NormalizePath(remote);
    fileio::StagedFiles &fetched = FetchSet();
    // A null destination leaves the folder empty, so the names are relative to the current
    // directory.
    const std::string folder = destination ? destination : "";
    // Where the bytes arrive; the name they take is chosen once they are
    // here, by what the names hold.
    const std::string plain = WalkLocalNames(remote, folder, [](const std::string &) { return true; });
    const CMatchValue sizeValue = FieldOf(row, kSize);
    const bool sizeKnown = sizeValue.IsSet() && !sizeValue.GetText().empty();
    const std::int64_t listed = sizeKnown ? ListedSize(sizeValue.GetText()) : -1;

    std::unique_ptr<CInternetFile> file;
    try {
        // Drops the old connection and logs on again for each file, so one that the server closed
        // since the search does not matter here.
        GetConnection();
        file.reset(m_pConnection->OpenFile(remote.c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 1));
    } catch (CInternetException *e) {
        std::string text = ExceptionText(e, 1024, "unknown cause");
        e->Delete();
        ThrowDirect(kWhereTransfer, "CInternetException on OpenFile: " + remote + " - " + text);
    } catch (CBrondiException *e) {
        e->Delete();
        ThrowDirect(kWhereTransfer, "Unknown exception type on OpenFile:" + remote);
    } catch (...) {
        ThrowDirect(kWhereTransfer, "Unknown exception type on OpenFile:" + remote);
    }

    // The bytes go to a work file beside the target, which the fetch's set
    // adopts once they are whole: it takes its name only when the whole
    // fetch has arrived (the set is synced then, all files side by side), a
    // failure or a stop takes it away, and after a kill the next reader of
    // the folder clears it.
    std::string work;
    const int fd = fileio::CreateTemporaryBeside(plain, 0644, &work);
    if (fd < 0) {
        // Saved first, because closing the remote file may change errno.
        const int err = errno;
        file->Close();
        ThrowDirect(kWhereTransfer, "Can't create output file: " + plain + ": " + GetWindowsErrorText(err).GetString());
    }
    // Removes the work file on each way out, by throw or by return, as long as the path is not
    // empty. It holds a reference, so clearing work below disarms it.
    struct Unadopted {
        std::string &path;
        ~Unadopted()
        {
            if (!path.empty())
                ::unlink(path.c_str());
        }
    } unadopted{work};

    std::int64_t done = 0;
    bool stopped = false;
    fileio::WritebackStarter writeback;
    std::unique_ptr<char[]> block(new char[kBlock]);
    for (;;) {
        UINT got = 0;
        // A broken read is only noted here, so that the remote file and the descriptor are closed
        // before the error is thrown.
        try {
            got = file->Read(block.get(), kBlock);
        } catch (CInternetException *e) {
            error = "Transfer of " + remote + " broke off: " + ExceptionText(e, 1024, "unknown cause");
            e->Delete();
            break;
        }
        if (got == 0)
            break;
        if (const int err = fileio::WriteAll(fd, block.get(), got)) {
            error = "file write error. " + std::string(GetWindowsErrorText(err).GetString()) + ": " + plain;
            break;
        }
        done += got;
        writeback.Wrote(fd, static_cast<std::uint64_t>(done));
        // The display counts in 32 bits; beyond that it stays at 4294967295 instead of starting
        // again from zero.
        status.SetBytesDone(static_cast<std::uint32_t>(std::min<std::int64_t>(done, 0xFFFFFFFF)));
        if (status.IsStopRequested()) {
            stopped = true;
            break;
        }
    }
    // Catches a transfer that ended early without an error: 998 bytes against a listed 1000 is a
    // failure. After a stop or an earlier error the count is short anyway and is not compared.
    if (error == "No Error." && !stopped && sizeKnown && done != listed)
        error = "Transfer of " + remote + " gave " + std::to_string(done) + " bytes; the listing gave "
                + std::to_string(listed);
    try {
        file->Close();
    } catch (CException *e) {
        e->Delete();
    }
    // The system may report a failed write only at close, so a result other than 0 counts as a
    // write error.
    if (::close(fd) != 0 && error == "No Error." && !stopped)
        error = "file write error. " + std::string(GetWindowsErrorText(errno).GetString()) + ": " + plain;
    if (error != "No Error.")
        ThrowDirect(kWhereTransfer, error);
    if (stopped)
        return 0;
    // A name already holding these bytes (the study fetched before, or by
    // another fetch at the same time) keeps its file; the set keeps it too
    // should it appear with these bytes before the set is named.
    bool same = false;
    const std::string local = LocalNameFor(remote, folder, fetched, work, &same);
    // The work file is now a duplicate; returning with work still set removes it.
    if (same)
        return 0;
    if (const int err = fetched.StageWritten(work, local, fileio::IfTaken::KeepSameBytes))
        ThrowDirect(kWhereTransfer, "Can't stage " + local + ": " + GetWindowsErrorText(err).GetString());
    // Emptying the path keeps the guard above from removing the staged file on return.
    work.clear();  // the set's now
    return 0;
}
