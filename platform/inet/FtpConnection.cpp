/*
 * Runs FTP commands and chunked file transfers on top of CCurlTransfer. Each command and each
 * opened file gets its own transfer, built from the endpoint the connection keeps. An opened file
 * owns its transfer: Read takes bytes out of its buffer, Write pushes bytes in and drains them,
 * and Close ends it. A writer has to call Close to learn whether the upload completed.
 */
#include "FtpConnection.h"

#include <algorithm>
#include <cstring>

#include "CurlTransfer.h"

CInternetFile::CInternetFile(std::unique_ptr<CCurlTransfer> transfer, bool writing)
    : m_transfer(std::move(transfer)), m_bWriting(writing)
{
}

CInternetFile::~CInternetFile() = default;

UINT CInternetFile::Read(void *buffer, UINT count)
{
    if (!m_transfer || m_bWriting || count == 0)
        return 0;
    m_transfer->FillTo(count);
    // Checked before bytes are handed out: once a transfer has ended in failure, Read throws even
    // if some bytes are still buffered.
    if (m_transfer->Done())
        m_transfer->ThrowIfFailed();
    UINT n = static_cast<UINT>(std::min<size_t>(count, m_transfer->PendingSize()));
    std::memcpy(buffer, m_transfer->PendingData(), n);
    m_transfer->Consume(n);
    return n;
}

void CInternetFile::Write(const void *buffer, UINT count)
{
    if (!m_transfer || !m_bWriting)
        throw new CInternetException(0, "The file is not open for writing");
    m_transfer->Push(buffer, count);
    m_transfer->Drain();
    m_transfer->ThrowIfFailed();
}

void CInternetFile::Close()
{
    if (!m_transfer)
        return;
    // Moved out of the member first, so that the file counts as closed and a second Close does
    // nothing, even when this one throws.
    std::unique_ptr<CCurlTransfer> transfer = std::move(m_transfer);
    if (m_bWriting) {
        transfer->EndUpload();
        transfer->Finish();
        // Saved before the throw below, since UploadAccepted can no longer ask the transfer once
        // it is gone.
        m_bUploadAccepted = transfer->UploadAccepted();
        transfer->ThrowIfFailed();
    }
}

bool CInternetFile::UploadAccepted() const
{
    return m_bUploadAccepted || (m_transfer && m_transfer->UploadAccepted());
}

CFtpConnection::CFtpConnection(const FtpEndpoint &endpoint) : m_endpoint(std::make_unique<FtpEndpoint>(endpoint)) {}

CFtpConnection::~CFtpConnection() = default;

CInternetFile *CFtpConnection::OpenFile(const char *fileName, std::uint32_t access, std::uint32_t /*flags*/,
                                        std::uintptr_t /*context*/)
{
    std::string name = fileName ? fileName : "";
    bool writing = (access & GENERIC_WRITE) != 0;
    auto transfer = std::make_unique<CCurlTransfer>(
        *m_endpoint, writing ? CCurlTransfer::Kind::Upload : CCurlTransfer::Kind::Download, name);
    if (!writing) {
        // Runs until the first bytes or the end, so that a missing file fails here.
        transfer->FillTo(1);
        transfer->ThrowIfFailed();
    }
    return new CInternetFile(std::move(transfer), writing);
}

BOOL CFtpConnection::RunCommand(const std::string &line)
{
    CCurlTransfer t(*m_endpoint, CCurlTransfer::Kind::Command, "", line);
    t.Finish();
    // Replaced by every command, so a success also clears the text of an earlier failure.
    m_strLastFailure = t.FailureText();
    return m_strLastFailure.empty() ? TRUE : FALSE;
}

BOOL CFtpConnection::Remove(const char *fileName) { return RunCommand(std::string("DELE ") + (fileName ? fileName : "")); }

BOOL CFtpConnection::CreateDirectory(const char *dirName)
{
    return RunCommand(std::string("MKD ") + (dirName ? dirName : ""));
}

BOOL CFtpConnection::RemoveDirectory(const char *dirName)
{
    return RunCommand(std::string("RMD ") + (dirName ? dirName : ""));
}
