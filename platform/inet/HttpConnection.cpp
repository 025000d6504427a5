/*
 * Runs one HTTP request through a CCurlTransfer and hands out the reply in blocks. A connection
 * only keeps the endpoint its requests start from. SendRequest creates the transfer that the
 * reading calls work on; before it, or after Close, they give no status and no bytes.
 */
#include "HttpConnection.h"

#include <algorithm>
#include <cstring>

CHttpFile::CHttpFile(HttpEndpoint endpoint, std::string target, bool post)
    : m_endpoint(std::move(endpoint)), m_target(std::move(target)), m_bPost(post)
{
}

CHttpFile::~CHttpFile() = default;

void CHttpFile::SendRequest(const std::string &body)
{
    if (m_bPost && body.empty())
        throw new CInternetException(0, "A POST request needs a body");
    // The transfer is given a body but no verb, so a GET drops whatever body the caller passed.
    m_transfer = std::make_unique<CCurlTransfer>(m_endpoint, m_target, m_bPost ? body : std::string());
    m_transfer->WaitForHeaders();
    // Only a missing status counts as failure here: a 404 returns normally and is left to the
    // caller.
    if (m_transfer->ResponseCode() == 0)
        m_transfer->ThrowIfFailed();
    if (m_transfer->ResponseCode() == 0)
        throw new CInternetException(0, "The server sent no reply");
}

BOOL CHttpFile::QueryInfoStatusCode(std::uint32_t &code) const
{
    code = m_transfer ? static_cast<std::uint32_t>(m_transfer->ResponseCode()) : 0;
    return m_transfer ? TRUE : FALSE;
}

UINT CHttpFile::Read(void *buffer, UINT count)
{
    if (!m_transfer || count == 0)
        return 0;
    const std::string_view in = Peek(count);
    // Peek may show more than was asked for, so the copy is capped at count.
    const size_t n = std::min<size_t>(count, in.size());
    if (n > 0)
        std::memcpy(buffer, in.data(), n);
    Skip(n);
    return static_cast<UINT>(n);
}

std::string_view CHttpFile::Peek(size_t wanted)
{
    if (!m_transfer || wanted == 0)
        return {};
    m_transfer->FillTo(wanted);
    // Pending bytes go first: throwing sooner would lose what arrived before a break.
    if (m_transfer->PendingSize() == 0) {
        m_transfer->ThrowIfFailed();
        return {};
    }
    return {m_transfer->PendingData(), m_transfer->PendingSize()};
}

void CHttpFile::Skip(size_t count)
{
    if (m_transfer)
        m_transfer->Consume(count);
}

void CHttpFile::Close() { m_transfer.reset(); }

CHttpFile *CHttpConnection::OpenRequest(int verb, const char *object, std::uint32_t flags)
{
    // A copy, so the flag affects this request alone; the port stays as the connection has it.
    HttpEndpoint endpoint = m_endpoint;
    if (flags & INTERNET_FLAG_SECURE)
        endpoint.secure = true;
    return new CHttpFile(endpoint, object ? object : "/", verb == HTTP_VERB_POST);
}
