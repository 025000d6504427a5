// An HTTP connection of the internet session and its requests, read in
// blocks.  Failures are CInternetException (thrown as pointers).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "CurlTransfer.h"
#include "InternetSession.h"

constexpr std::uint32_t INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr std::uint32_t INTERNET_DEFAULT_HTTPS_PORT = 443;
constexpr std::uint32_t INTERNET_FLAG_SECURE = 0x00800000u;
constexpr std::uint32_t HTTP_STATUS_OK = 200;

class CHttpFile {
public:
    ~CHttpFile();
    CHttpFile(const CHttpFile &) = delete;
    CHttpFile &operator=(const CHttpFile &) = delete;

    // Sends the request with the body (none: GET) and waits for the reply's
    // headers; an unreachable server or a broken exchange throws.
    void SendRequest(const std::string &body = std::string());
    // The reply's status code (0 before SendRequest).
    BOOL QueryInfoStatusCode(std::uint32_t &code) const;
    // Up to count bytes of the reply body, waiting for them; 0 at its end.
    // A reply that breaks off throws once the bytes before the break are read.
    UINT Read(void *buffer, UINT count);
    // Read without the copy: waits as Read does (for up to `wanted` bytes,
    // as much as the reply keeps waiting unread) and shows the bytes that
    // are in, which stay valid until the next call on the file; empty at
    // the reply's end.  Skip takes the first count of them.
    std::string_view Peek(size_t wanted);
    void Skip(size_t count);
    // Abandons whatever of the reply is unread.
    void Close();

private:
    friend class CHttpConnection;
    CHttpFile(HttpEndpoint endpoint, std::string target, bool post);

    HttpEndpoint m_endpoint;
    std::string m_target;
    bool m_bPost;
    std::unique_ptr<CCurlTransfer> m_transfer;
};

class CHttpConnection {
public:
    CHttpConnection(const CHttpConnection &) = delete;
    CHttpConnection &operator=(const CHttpConnection &) = delete;

    enum { HTTP_VERB_POST = 0, HTTP_VERB_GET = 1 };
    // A request for the object (path and query, sent exactly as given).
    // flags: INTERNET_FLAG_SECURE for https.  The caller deletes the file.
    CHttpFile *OpenRequest(int verb, const char *object, std::uint32_t flags = 0);
    void Close() {}

private:
    friend class CInternetSession;
    explicit CHttpConnection(HttpEndpoint endpoint) : m_endpoint(std::move(endpoint)) {}

    HttpEndpoint m_endpoint;
};
