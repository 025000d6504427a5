// A user's command line on any bytes: words never hold a double quote (the
// quotes group and go), a word holds a blank or tab only where it was quoted,
// the words' characters are the line's other characters in order, and the
// words each written in quotes and joined by blanks split back to themselves.
#include <cstdint>
#include <string>
#include <vector>

#include "UserCommandLine.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char *>(data), size);
    const std::vector<std::string> words = SplitUserCommandLine(line);
    FUZZ_CHECK(words.size() <= size);

    std::string kept, joined;
    for (const std::string &word : words) {
        FUZZ_CHECK(word.find('"') == std::string::npos);
        kept += word;
        joined += (joined.empty() ? "\"" : " \"") + word + "\"";
    }
    const bool hasQuote = line.find('"') != std::string::npos;
    if (!hasQuote)
        for (const std::string &word : words)
            FUZZ_CHECK(word.find_first_of(" \t") == std::string::npos && !word.empty());
    // Every character but quotes and separating blanks survives, in order.
    std::size_t at = 0;
    for (char c : line) {
        if (c == '"' || ((c == ' ' || c == '\t') && (at >= kept.size() || kept[at] != c)))
            continue;
        FUZZ_CHECK(at < kept.size() && kept[at] == c);
        ++at;
    }
    FUZZ_CHECK(at == kept.size());
    FUZZ_CHECK(SplitUserCommandLine(joined) == words);
    return 0;
}
