// An FTP server's LIST reply on any bytes: the first eight bytes are the
// clock the listing is read at, the rest the reply.  Every entry has a name
// that holds no line feed and came from the reply, no more entries than
// lines, a link's name without its " -> target", and each line read alone
// gives the entry the whole listing gave.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "FtpListParser.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 8)
        return 0;
    std::int64_t clock = 0;
    std::memcpy(&clock, data, sizeof clock);
    // Any clock from 1700 to 2300: every server date is checked against it.
    const std::time_t now = static_cast<std::time_t>(clock % (std::int64_t(300) * 366 * 86400)) + 946684800;
    const std::string text(reinterpret_cast<const char *>(data + 8), size - 8);

    const std::vector<FtpListEntry> entries = ParseFtpListing(text, now);
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    FUZZ_CHECK(entries.size() <= lines);
    for (const FtpListEntry &entry : entries) {
        FUZZ_CHECK(!entry.name.empty());
        FUZZ_CHECK(entry.name.find('\n') == std::string::npos);
        FUZZ_CHECK(text.find(entry.name) != std::string::npos);
        FUZZ_CHECK(entry.hasTime || entry.lastWrite == 0);
        // A link is named without its target and is no folder until the server says so.
        FUZZ_CHECK(!entry.link || (entry.name.find(" -> ") == std::string::npos && !entry.directory));
        FUZZ_CHECK(entry.sizeKnown);
    }

    // The first line alone, as the finder's single-line reads see it.
    const std::string first = text.substr(0, text.find('\n'));
    FtpListEntry alone;
    if (ParseFtpListLine(first, now, alone) && !entries.empty()) {
        FUZZ_CHECK(alone.name == entries.front().name);
        FUZZ_CHECK(alone.size == entries.front().size && alone.directory == entries.front().directory
                   && alone.link == entries.front().link);
    }
    return 0;
}
