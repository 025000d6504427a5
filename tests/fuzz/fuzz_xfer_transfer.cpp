// The HTTP transfer service's framed study transfer (Transfer) on any
// reply: a web server on loopback (a thread of this program) answers the
// log-on and the capability request once, then every transfer request with
// the input as its body.  The kind is logged on once and transfers one study
// row per input into a fresh folder.
//
// What must hold: only the library's exceptions come out; every file lands
// directly in the destination folder (nothing beside or below it) and is a
// plain file; the files kept hold no more bytes than the reply; a transfer
// that ends without an exception kept at least one file, and one that
// fails kept none.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BrondiDir_BrondiXfer.h"
#include "Buffer.h"
#include "Location.h"
#include "TransferStatus.h"
#include "fuzz_input.h"
#include "loopback_server.h"
#include "library_calls.h"
#include "xfer_peer_texts.h"

namespace fs = std::filesystem;

namespace {

// A study search reply as the test peer sends it.
const char kStudyRows[] = "sostm\n1\n1\n123\n1.2.3\n20050501\nRest\n2\neostm\n";

// A small HTTP/1.1 server on 127.0.0.1: each connection gets one reply and
// is closed.  The log-on gets a key, the capability request the
// description, anything else the current transfer reply.
class CTransferResponder {
public:
    CTransferResponder()
    {
        m_listener = fuzz::ListenOnLoopback(m_port);
        std::thread([this] { Run(); }).detach();  // lives as long as the program
    }

    int Port() const { return m_port; }
    void SetTransferReply(const std::string &reply)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reply = reply;
    }

private:
    void Run()
    {
        for (;;) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd >= 0) {
                Serve(fd);
                ::close(fd);
            }
        }
    }

    void Serve(int fd)
    {
        // The request head, then as many body bytes as it announces.
        std::string request;
        char block[4096];
        std::size_t headEnd;
        while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(fd, block, sizeof block, 0);
            if (n <= 0 || request.size() > (1u << 16))
                return;
            request.append(block, static_cast<std::size_t>(n));
        }
        std::size_t bodyLength = 0;
        const std::size_t field = request.find("Content-Length:");
        if (field != std::string::npos && field < headEnd)
            bodyLength = std::strtoul(request.c_str() + field + 15, nullptr, 10);
        while (request.size() < headEnd + 4 + bodyLength) {
            const ssize_t n = ::recv(fd, block, sizeof block, 0);
            if (n <= 0)
                return;
            request.append(block, static_cast<std::size_t>(n));
        }
        const std::string target = request.substr(0, request.find("\r\n"));
        std::string body;
        if (target.find("/login?") != std::string::npos) {
            body = "48151623\n";
        } else if (target.find("/stGetCap") != std::string::npos) {
            body = fuzz::kXferCapabilities;
        } else {
            std::lock_guard<std::mutex> lock(m_mutex);
            body = m_reply;
        }
        fuzz::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                              + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }

    int m_listener = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::string m_reply;
};

struct Session {
    CTransferResponder responder;
    CTransferStatus status;
    std::unique_ptr<CBrondiDir_BrondiXfer> kind;
    CMatch row;
    fs::path root, destination;

    Session()
    {
        CLocation location;
        location.m_ConnectionType.m_value = CONTYPE_BRONDI_SERVER;
        location.m_strHostName = "127.0.0.1";
        location.m_nPort = responder.Port();
        location.m_strUser = "carol";
        location.m_strPassword = "open";
        kind = std::make_unique<CBrondiDir_BrondiXfer>(location, &status, true);
        FUZZ_CHECK(fuzz::CallAsLibraryCaller([&] {
            kind->Login();
            kind->GetCapabilities();
            CBuffer rows;
            rows.Append(kStudyRows, static_cast<int>(sizeof kStudyRows - 1));
            std::vector<CMatch> found;
            kind->DigestSearchResults(2, kind->CreateMatch(), rows, found);
            FUZZ_CHECK(found.size() == 1);
            row = found[0];
        }));
        root = fs::path(fuzz::ScratchFolder()) / "xfer";
        destination = root / "in";
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    // Never destroyed: the responder's thread outlives every input.
    static Session *session = new Session;
    std::error_code ignored;
    fs::remove_all(session->root, ignored);
    fs::create_directories(session->destination);
    session->responder.SetTransferReply(std::string(reinterpret_cast<const char *>(data), size));

    // As the transfer dialog fetches: one call, whose set is named when it
    // ends well and taken away when it fails.
    std::vector<CMatch> rows{session->row};
    const bool ended = fuzz::CallAsLibraryCaller(
        [&] { session->kind->Transfer(rows, (session->destination.string() + "/").c_str()); });

    int files = 0;
    std::uintmax_t bytes = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(session->root))
        FUZZ_CHECK(entry.path() == session->destination);
    for (const fs::directory_entry &entry : fs::directory_iterator(session->destination)) {
        FUZZ_CHECK(entry.is_regular_file() && !entry.is_symlink());
        bytes += entry.file_size();
        ++files;
    }
    FUZZ_CHECK(bytes <= size);
    // A study arrives whole or not at all.
    FUZZ_CHECK(ended ? files > 0 : files == 0);
    return 0;
}
