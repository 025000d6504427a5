/*
 * Asks the configured update server over HTTPS whether a build is current and turns its one-line
 * reply into an answer code and a message. CheckVersion first has ParseAddress split the address
 * setting and HostListed look its host up in the list of permitted hosts; no session is opened
 * unless both succeed. The product and build then go out as the query of a GET, and ParseReply
 * reads the body. The answer starts as kNoAnswer and changes only once a reply with status 200 and
 * a non-empty body has been parsed.
 */
#include "UpdateClient.h"

#include <memory>
#include <strings.h>

#include "FormText.h"
#include "HttpConnection.h"
#include "InternetSession.h"
#include "NetworkSettings.h"
#include "VersionRecord.h"

IMPLEMENT_DYNCREATE(CUpdateClient, CObject)

namespace {

constexpr int kMaxBody = 1023;

struct UpdateAddress {
    std::string host;
    int port = 443;
    std::string path;
};

// Only an https address whose host the settings list is asked.
bool ParseAddress(const std::string &url, UpdateAddress &out)
{
    const std::string scheme = "https://";
    if (url.size() <= scheme.size() || strncasecmp(url.c_str(), scheme.c_str(), scheme.size()) != 0)
        return false;
    // The host runs to the first of these characters: "host:8443/x?y" after the scheme gives host
    // "host", port 8443 and path "/x".
    const size_t hostEnd = url.find_first_of(":/?#", scheme.size());
    out.host = url.substr(scheme.size(), hostEnd == std::string::npos ? std::string::npos : hostEnd - scheme.size());
    // An '@' would mean user information before the host and a bracket an IPv6 literal; neither
    // form is taken.
    if (out.host.empty() || out.host.find_first_of("@[]") != std::string::npos)
        return false;
    size_t pathStart = hostEnd;
    if (hostEnd != std::string::npos && url[hostEnd] == ':') {
        pathStart = url.find_first_of("/?#", hostEnd);
        const std::string digits =
            url.substr(hostEnd + 1, pathStart == std::string::npos ? std::string::npos : pathStart - hostEnd - 1);
        // At most five digits keeps std::stoi within int, so it cannot throw; 99999 gets this far
        // and fails the range check below.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out.port = std::stoi(digits);
        if (out.port < 1 || out.port > 65535)
            return false;
    }
    // A query or fragment in the setting is dropped, because CheckVersion appends its own "?" and
    // fields to the path.
    std::string path = pathStart == std::string::npos ? std::string() : url.substr(pathStart);
    path = path.substr(0, path.find_first_of("?#"));
    // Blanks, control characters and bytes outside ASCII would not be valid in the request line.
    for (char c : path)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return false;
    out.path = path.empty() || path == "/" ? std::string("/cgi-bin/update6") : path;
    return true;
}

// Compares whole names without regard to case, so a listed parent domain does not admit its
// subdomains. An empty list admits no host, and the empty names between adjacent separators, as in
// "a, b", are skipped.
bool HostListed(const std::string &host, const std::string &list)
{
    size_t start = 0;
    while (start < list.size()) {
        const size_t end = list.find_first_of(" ,;\t", start);
        const std::string name = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!name.empty() && strcasecmp(name.c_str(), host.c_str()) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

}  // namespace

int CUpdateClient::ParseReply(const std::string &body, std::string &message)
{
    // Only the text before the first NUL, line feed or carriage return counts: "NEW&text&more\r\n"
    // gives kNewer with the message "text".
    std::string text = body.substr(0, body.find('\0'));
    text = text.substr(0, text.find('\n'));
    text = text.substr(0, text.find('\r'));
    const size_t amp = text.find('&');
    const std::string word = text.substr(0, amp);
    std::string second;
    if (amp != std::string::npos) {
        const size_t next = text.find('&', amp + 1);
        second = text.substr(amp + 1, next == std::string::npos ? std::string::npos : next - amp - 1);
    }
    // Set before the word is judged, so an unknown word returns kNoAnswer together with its second
    // field.
    message = second;
    if (strcasecmp(word.c_str(), "NEW") == 0)
        return kNewer;
    if (strcasecmp(word.c_str(), "OK") == 0)
        return kCurrent;
    if (strcasecmp(word.c_str(), "MSG") == 0)
        return kMessage;
    return kNoAnswer;
}

int CUpdateClient::CheckVersion(CString &message, const CString &product, const CString &build)
{
    int answer = kNoAnswer;
    message.Empty();
    UpdateAddress address;
    if (!ParseAddress(NetworkSettingText("Update Address", ""), address)
        || !HostListed(address.host, NetworkSettingText("Update Hosts", "")))
        return answer;
    const std::string productText = product.IsEmpty() ? std::string("any") : std::string(product.GetString());
    const std::string object =
        address.path + "?" + locations::TargetEscape(productText) + "&" + locations::TargetEscape(build.GetString());
    try {
        CInternetSession session("CheckVersion");
        const int timeout = NetworkTimeoutMs();
        session.SetTimeouts(timeout, timeout);
        session.SetCAFile(NetworkSettingText("Update CA File", ""));
        // Declared after the session and before the request, so that the request is destroyed
        // first, then the connection, then the session.
        std::unique_ptr<CHttpConnection> connection(session.GetHttpConnection(address.host.c_str(), address.port));
        std::unique_ptr<CHttpFile> request(
            connection->OpenRequest(CHttpConnection::HTTP_VERB_GET, object.c_str(), INTERNET_FLAG_SECURE));
        request->SendRequest();
        std::uint32_t status = 0;
        request->QueryInfoStatusCode(status);
        if (status == HTTP_STATUS_OK) {
            std::string body(kMaxBody + 1, '\0');
            UINT got = 0;
            // One Read may return only part of the reply, so reading goes on until it returns 0 or
            // kMaxBody bytes are in; the rest of a longer reply is ignored.
            while (got < kMaxBody) {
                const UINT n = request->Read(body.data() + got, kMaxBody - got);
                if (n == 0)
                    break;
                got += n;
            }
            // Cuts off the zero bytes the buffer was filled with.
            body.resize(got);
            if (got > 0) {
                std::string text;
                answer = ParseReply(body, text);
                message = text.c_str();
            }
        }
        request->Close();
    } catch (CException *e) {
        // An MFC exception caught by pointer must be released through Delete. An answer already
        // parsed is kept if only the Close failed.
        e->Delete();
    }
    return answer;
}

int CUpdateClient::CheckVersion(std::string &address, std::string &message, const std::string &version)
{
    CString text;
    const int answer = CheckVersion(text, CString(), CString(version.c_str()));
    address = text.GetString();
    message = text.GetString();
    return answer;
}

std::string CurrentBuildText()
{
    CString text;
    text.Format("%d", GetVersionRecord(1).m_nBuild);
    return text.GetString();
}
