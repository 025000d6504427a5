// The replies of the HTTP transfer service and of the update server on any
// bytes: the first byte chooses the reader (capability description, update
// answer, patient search, study search), the rest is the reply.  A reader
// either refuses the reply with the library's exception or gives results
// inside the bounds: 1 to 5 levels and 1 to 256 fields, no more rows than
// the reply could hold, an answer code 1 to 4.
#include <cstdint>
#include <string>
#include <vector>

#include "BrondiDir_BrondiXfer.h"
#include "Buffer.h"
#include "UpdateClient.h"
#include "fuzz_input.h"
#include "library_calls.h"
#include "xfer_peer_texts.h"

namespace {

CLocation XferLocation()
{
    CLocation location;
    location.m_ConnectionType.m_value = CONTYPE_BRONDI_SERVER;
    return location;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const std::string reply(reinterpret_cast<const char *>(data + 1), size - 1);
    CTransferStatus status;
    CBrondiDir_BrondiXfer kind(XferLocation(), &status, true);
    CBuffer buffer;
    buffer.Append(reply.data(), static_cast<int>(reply.size()));
    switch (data[0] % 4) {
    case 0:
        if (fuzz::CallAsLibraryCaller([&] { kind.ParseCapabilities(buffer); })) {
            CDirCapability caps;
            kind.GetCapabilities(caps);
            FUZZ_CHECK(caps.GetNumLevels() >= 1 && caps.GetNumLevels() <= 5);
            FUZZ_CHECK(caps.GetNumFields() >= 1 && caps.GetNumFields() <= 256);
        }
        break;
    case 1: {
        std::string message;
        const int answer = CUpdateClient::ParseReply(reply, message);
        FUZZ_CHECK(answer >= 1 && answer <= 4);
        FUZZ_CHECK(message.size() <= reply.size());
        break;
    }
    default: {
        CBuffer description;
        description.Append(fuzz::kXferCapabilities, static_cast<int>(sizeof fuzz::kXferCapabilities - 1));
        kind.ParseCapabilities(description);
        std::vector<CMatch> rows;
        const int level = data[0] % 4 == 2 ? 1 : 2;
        fuzz::CallAsLibraryCaller([&] { kind.DigestSearchResults(level, kind.CreateMatch(), buffer, rows); });
        FUZZ_CHECK(rows.size() <= reply.size() / 2);
        break;
    }
    }
    return 0;
}
