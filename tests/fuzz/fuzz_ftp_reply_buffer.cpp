// The reply buffer on any bytes from a server: the first byte says where the
// reply is cut in two pieces (received one after the other), the next eight
// which reads the client makes, cyclically.  Reads stay inside what was
// received, a raw read gives the bytes at the read position, and a read past
// the end is refused with the library's exception.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Buffer.h"
#include "fuzz_input.h"
#include "library_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 9)
        return 0;
    const std::uint8_t *ops = data + 1;
    const std::uint8_t *reply = data + 9;
    const std::size_t length = size - 9;
    const std::size_t cut = length ? data[0] % (length + 1) : 0;

    CBuffer buffer;
    buffer.Append(reply, static_cast<int>(cut));
    buffer.Append(reply + cut, static_cast<int>(length - cut));
    FUZZ_CHECK(buffer.Length() == static_cast<int>(length));
    FUZZ_CHECK(buffer.Data() == std::string(reinterpret_cast<const char *>(reply), length));

    // Every read takes a byte or ends the buffer: this many steps empty it.
    for (std::size_t step = 0; step < 2 * length + 16; ++step) {
        const int before = buffer.Remaining();
        FUZZ_CHECK(before >= 0 && before <= buffer.Length());
        const std::uint8_t op = ops[step % 8];
        switch (op % 6) {
        case 0: {
            const int c = buffer.GetChar();
            FUZZ_CHECK(c >= -1 && c <= 255);
            break;
        }
        case 1: {
            const int c = buffer.SkipWhite();
            FUZZ_CHECK(c >= -1 && c <= 255);
            break;
        }
        case 2: {
            int value = 7;
            const int result = buffer.GetInt(value);
            FUZZ_CHECK((result == 0 && value >= 0) || (result == -1 && value == 0));
            break;
        }
        case 3: {
            std::string line;
            const int result = buffer.GetLine(line);
            FUZZ_CHECK(result == 0 || result == 1);
            FUZZ_CHECK(line.size() <= static_cast<std::size_t>(before));
            break;
        }
        case 4: {
            bool flag = false;
            const int result = buffer.GetBool(flag);
            FUZZ_CHECK(result == 0 || result == -1);
            break;
        }
        default: {
            const int count = op >> 3;
            const std::string expected = before >= count ? buffer.Data().substr(buffer.Length() - before, count) : "";
            std::vector<char> out(static_cast<std::size_t>(count) + 1, '\x5A');
            const bool read = fuzz::CallAsLibraryCaller([&] { FUZZ_CHECK(buffer.GetBytes(out.data(), count) == 0); });
            FUZZ_CHECK(read == (count <= before));
            if (read)
                FUZZ_CHECK(std::string(out.data(), static_cast<std::size_t>(count)) == expected);
            FUZZ_CHECK(out.back() == '\x5A');
            break;
        }
        }
        FUZZ_CHECK(buffer.Remaining() <= before);
        if (buffer.Length() == 0)
            break;
    }
    return 0;
}
