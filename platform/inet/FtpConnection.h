// An FTP connection of the internet session, and FTP files read or written
// in chunks.  Failures are CInternetException (thrown as pointers) except
// where a BOOL result is the class library's way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "InternetSession.h"

struct FtpEndpoint;
class CCurlTransfer;

constexpr std::uint32_t GENERIC_READ = 0x80000000u;
constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;
constexpr std::uint32_t FTP_TRANSFER_TYPE_ASCII = 0x1;
constexpr std::uint32_t FTP_TRANSFER_TYPE_BINARY = 0x2;
constexpr std::uint32_t INTERNET_FLAG_RELOAD = 0x80000000u;

class CInternetFile {
public:
    ~CInternetFile();
    CInternetFile(const CInternetFile &) = delete;
    CInternetFile &operator=(const CInternetFile &) = delete;

    // Up to count bytes; 0 at the end of the file.  A transfer that breaks
    // off throws CInternetException.
    UINT Read(void *buffer, UINT count);
    void Write(const void *buffer, UINT count);
    // Ends the transfer: an upload is completed (and its failure thrown); a
    // download not read to its end is abandoned.
    void Close();
    // An upload the server took (its STOR was accepted): the remote name now
    // holds this upload's bytes, whole or in part.  False for a refused one,
    // which left whatever the name held before.
    bool UploadAccepted() const;

private:
    friend class CFtpConnection;
    CInternetFile(std::unique_ptr<CCurlTransfer> transfer, bool writing);

    std::unique_ptr<CCurlTransfer> m_transfer;
    bool m_bWriting;
    bool m_bUploadAccepted = false;  // kept when Close ends the transfer
};

class CFtpConnection {
public:
    ~CFtpConnection();
    CFtpConnection(const CFtpConnection &) = delete;
    CFtpConnection &operator=(const CFtpConnection &) = delete;

    // Opens a remote file for reading (GENERIC_READ) or writing
    // (GENERIC_WRITE); paths starting with "/" are from the server's root.
    // The caller deletes the file.
    CInternetFile *OpenFile(const char *fileName, std::uint32_t access = GENERIC_READ,
                            std::uint32_t flags = FTP_TRANSFER_TYPE_BINARY, std::uintptr_t context = 1);
    BOOL Remove(const char *fileName);
    BOOL CreateDirectory(const char *dirName);
    // Removes an empty folder (RMD).
    BOOL RemoveDirectory(const char *dirName);
    // The failure text of the last Remove, CreateDirectory or RemoveDirectory
    // that returned FALSE.
    const std::string &GetLastFailure() const { return m_strLastFailure; }
    void Close() {}

    const FtpEndpoint &Endpoint() const { return *m_endpoint; }

private:
    friend class CInternetSession;
    explicit CFtpConnection(const FtpEndpoint &endpoint);
    BOOL RunCommand(const std::string &line);

    std::unique_ptr<FtpEndpoint> m_endpoint;
    std::string m_strLastFailure;
};
