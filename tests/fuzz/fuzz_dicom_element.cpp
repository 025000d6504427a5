// A DICOM data element made from any raw tag and value bytes: only the
// library's exception may come out, the element it writes is well formed
// (its length field counts the bytes that follow), and taking that written
// element as a raw one again writes the same value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DicomElement.h"
#include "fuzz_input.h"
#include "library_calls.h"

namespace {

std::uint32_t LE(const std::string &bytes, std::size_t at, int count)
{
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// The element's written bytes; false when the library refused to make or write it.
bool MakeAndWrite(const DicomRawElement &raw, std::string &written)
{
    char *buffer = nullptr;
    std::size_t length = 0;
    std::FILE *out = ::open_memstream(&buffer, &length);
    FUZZ_CHECK(out != nullptr);
    const bool ok = fuzz::CallAsLibraryCaller([&] {
        CDicomElement element(raw);
        FUZZ_CHECK(element.WriteElement(out) == 0);
    });
    std::fclose(out);
    written.assign(buffer, length);
    std::free(buffer);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    DicomRawElement raw;
    raw.group = static_cast<std::uint16_t>(data[0] | data[1] << 8);
    raw.element = static_cast<std::uint16_t>(data[2] | data[3] << 8);
    raw.value = size > 4 ? data + 4 : nullptr;
    raw.length = static_cast<std::uint32_t>(size - 4);
    std::string written;
    if (!MakeAndWrite(raw, written)) {
        FUZZ_CHECK(written.empty());  // a refused element writes nothing
        return 0;
    }

    FUZZ_CHECK(written.size() >= 8);
    FUZZ_CHECK(LE(written, 0, 2) == raw.group && LE(written, 2, 2) == raw.element);
    const std::string vr = written.substr(4, 2);
    const bool longLength = vr == "OB" || vr == "OW" || vr == "SQ" || vr == "UN" || vr == "UT" || vr == "OF";
    const std::size_t headerSize = longLength ? 12 : 8;
    FUZZ_CHECK(written.size() >= headerSize);
    const std::uint32_t declared = longLength ? LE(written, 8, 4) : LE(written, 6, 2);
    FUZZ_CHECK(declared == written.size() - headerSize);
    FUZZ_CHECK(declared % 2 == 0);

    DicomRawElement again = raw;
    again.value = reinterpret_cast<const unsigned char *>(written.data()) + headerSize;
    again.length = declared;
    std::string rewritten;
    FUZZ_CHECK(MakeAndWrite(again, rewritten));
    if (vr == "UI") {
        // A unique identifier gives up one trailing blank to its NUL padding
        // each time it is written; the identifier itself stays.
        auto bare = [&](const std::string &bytes) {
            std::string value = bytes.substr(headerSize);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\0'))
                value.pop_back();
            return value;
        };
        FUZZ_CHECK(bare(rewritten) == bare(written));
    } else {
        FUZZ_CHECK(rewritten == written);
    }
    return 0;
}
