// The zip bridge's member-name check on any listing (one name a line, as the
// unzip listing gives them): a name it lets through, taken with either kind
// of separator, stays inside the target folder.
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "fuzz_input.h"
#include "member_names.h"

namespace {

bool StaysInside(std::string name)
{
    for (char &c : name)
        if (c == '\\')
            c = '/';
    const std::filesystem::path target = "/target/folder";
    const std::string joined = (target / name).lexically_normal().string();
    return joined.rfind("/target/folder/", 0) == 0 || joined == "/target/folder";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::istringstream names(std::string(reinterpret_cast<const char *>(data), size));
    std::string name;
    while (std::getline(names, name))
        if (infozip::safe_member_name(name))
            FUZZ_CHECK(StaysInside(name));
    return 0;
}
