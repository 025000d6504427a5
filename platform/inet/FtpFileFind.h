// Finds the files of an FTP folder: LIST from the server (never a cache),
// the name pattern ("*" and "?") matched on our side.  Use as the class
// library's finder: FindFile, then FindNextFile before each entry.
// A symbolic link shows as what it leads to: a folder when the server lets
// us change into it, else a file of the size SIZE reports (unknown when the
// server will not say); its name is the link's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FtpConnection.h"
#include "FtpListParser.h"
#include "afx.h"

constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr std::uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr std::uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr std::uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr std::uint32_t FILE_ATTRIBUTE_COMPRESSED = 0x800;

// "*" any run, "?" one character; letters compare exactly (servers are
// case-sensitive).
bool FtpNameMatches(const std::string &name, const std::string &pattern);

class CFtpFileFind {
public:
    // A listing larger than this fails rather than filling memory.
    static constexpr std::uint64_t kMaxListingBytes = 64ull << 20;

    explicit CFtpFileFind(CFtpConnection *connection, std::uintptr_t context = 1);

    // name: a folder ending in "/" (all its entries), or a folder and a name
    // pattern; empty lists the log-on folder.  FALSE when nothing matches or
    // the listing fails: GetLastFailure is then empty for a listing that
    // matched nothing, else the server's reply or the connection's cause
    // (a link that cannot be asked about because the server went away
    // fails the listing too).
    BOOL FindFile(const char *name = nullptr, std::uint32_t flags = INTERNET_FLAG_RELOAD);
    // Steps to the next entry; FALSE when that entry is the last one.
    BOOL FindNextFile();
    void Close();

    CString GetFileName() const;
    // The folder as asked for, followed by the name.
    CString GetFilePath() const;
    // ftp://host:port/ and the escaped path; never with credentials.
    CString GetFileURL() const;
    std::uint64_t GetLength() const;
    // FALSE when the server did not tell the size (GetLength gives 0); the
    // transfer then tells.
    BOOL IsLengthKnown() const { return Current().sizeKnown; }
    BOOL GetLastWriteTime(CTime &time) const;
    std::uint32_t GetAttributes() const;
    BOOL IsDirectory() const { return Current().directory; }
    BOOL IsDots() const;
    BOOL IsReadOnly() const { return Current().readOnly; }
    BOOL MatchesMask(std::uint32_t mask) const { return (GetAttributes() & mask) != 0; }

    const std::string &GetLastFailure() const { return m_strLastFailure; }

private:
    const FtpListEntry &Current() const;
    // Gives a link its target's kind and size; the failure text when the
    // server could not be asked (no answer at all), else empty.
    std::string ResolveLink(FtpListEntry &entry) const;

    CFtpConnection *m_pConnection;
    std::string m_strFolder;
    std::vector<FtpListEntry> m_entries;
    long m_nIndex = -1;
    std::string m_strLastFailure;
};
