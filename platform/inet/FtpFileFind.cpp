#include "FtpFileFind.h"

#include "CurlTransfer.h"

bool FtpNameMatches(const std::string &name, const std::string &pattern)
{
    // Iterative wildcard match with one back-track point.
    size_t n = 0, p = 0, star = std::string::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

CFtpFileFind::CFtpFileFind(CFtpConnection *connection, std::uintptr_t /*context*/) : m_pConnection(connection) {}

BOOL CFtpFileFind::FindFile(const char *name, std::uint32_t /*flags*/)
{
    Close();
    m_strLastFailure.clear();
    if (!m_pConnection) {
        m_strLastFailure = "No connection to the server";
        return FALSE;
    }
    std::string path = name ? name : "";
    for (char &c : path)
        if (c == '\\')
            c = '/';
    size_t slash = path.rfind('/');
    m_strFolder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
    if (pattern.empty())
        pattern.push_back('*');

    std::string folder = m_strFolder;
    CCurlTransfer listing(m_pConnection->Endpoint(), CCurlTransfer::Kind::Listing,
                          folder.empty() ? std::string() : folder);
    listing.SetLimit(kMaxListingBytes);
    listing.Finish();
    m_strLastFailure = listing.FailureText();
    if (!m_strLastFailure.empty())
        return FALSE;
    for (FtpListEntry &entry : ParseFtpListing(listing.Pending(), std::time(nullptr)))
        if (FtpNameMatches(entry.name, pattern)) {
            if (entry.link)
                m_strLastFailure = ResolveLink(entry);
            if (!m_strLastFailure.empty()) {
                // The server went away in the middle: what is left is no listing.
                m_entries.clear();
                return FALSE;
            }
            m_entries.push_back(std::move(entry));
        }
    return m_entries.empty() ? FALSE : TRUE;
}

BOOL CFtpFileFind::FindNextFile()
{
    if (m_nIndex + 1 >= static_cast<long>(m_entries.size()))
        return FALSE;
    ++m_nIndex;
    return m_nIndex + 1 < static_cast<long>(m_entries.size()) ? TRUE : FALSE;
}

void CFtpFileFind::Close()
{
    m_entries.clear();
    m_nIndex = -1;
    m_strFolder.clear();
}

namespace {
// A probe the server answered with a refusal tells about the name; one that
// got no such answer (no connection, a dropped one, a time-out, or 421,
// the server closing) tells nothing about it.
bool WithoutAnswer(const CCurlTransfer &probe)
{
    const long code = probe.ResponseCode();
    return !probe.FailureText().empty() && (code < 400 || code == 421);
}
}  // namespace

std::string CFtpFileFind::ResolveLink(FtpListEntry &entry) const
{
    // The listing gives the length of the link's text and never a folder.
    // Neither probe opens a data connection: CWD for a folder; TYPE I,
    // SIZE (and libcurl's REST 0) for a file.
    const std::string path = m_strFolder + entry.name;
    CCurlTransfer folder(m_pConnection->Endpoint(), CCurlTransfer::Kind::Probe, path + "/");
    folder.Finish();
    if (WithoutAnswer(folder))
        return folder.FailureText();
    if (folder.FailureText().empty()) {
        entry.directory = true;
        entry.size = 0;
        return std::string();
    }
    CCurlTransfer file(m_pConnection->Endpoint(), CCurlTransfer::Kind::Probe, path);
    file.Finish();
    if (WithoutAnswer(file))
        return file.FailureText();
    const std::int64_t length = file.FailureText().empty() ? file.ContentLength() : -1;
    entry.directory = false;
    entry.sizeKnown = length >= 0;
    entry.size = length >= 0 ? static_cast<std::uint64_t>(length) : 0;
    return std::string();
}

const FtpListEntry &CFtpFileFind::Current() const
{
    static const FtpListEntry &none = *new FtpListEntry;  // outlives the exit, as a transfer may
    if (m_nIndex < 0 || m_nIndex >= static_cast<long>(m_entries.size()))
        return none;
    return m_entries[static_cast<size_t>(m_nIndex)];
}

CString CFtpFileFind::GetFileName() const { return CString(Current().name.c_str()); }

CString CFtpFileFind::GetFilePath() const { return CString((m_strFolder + Current().name).c_str()); }

CString CFtpFileFind::GetFileURL() const
{
    if (!m_pConnection)
        return CString();
    return CString(FtpDisplayUrl(m_pConnection->Endpoint(), m_strFolder + Current().name).c_str());
}

std::uint64_t CFtpFileFind::GetLength() const { return Current().size; }

BOOL CFtpFileFind::GetLastWriteTime(CTime &time) const
{
    if (!Current().hasTime)
        return FALSE;
    time = CTime(Current().lastWrite);
    return TRUE;
}

std::uint32_t CFtpFileFind::GetAttributes() const
{
    const FtpListEntry &e = Current();
    std::uint32_t a = 0;
    if (e.directory)
        a |= FILE_ATTRIBUTE_DIRECTORY;
    if (e.readOnly)
        a |= FILE_ATTRIBUTE_READONLY;
    // As on Windows: "normal" only when no other attribute is set.
    return a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
}

BOOL CFtpFileFind::IsDots() const
{
    const std::string &n = Current().name;
    return n == "." || n == "..";
}
