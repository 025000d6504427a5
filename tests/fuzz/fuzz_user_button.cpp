// The user-button reader on any file: only the library's exception comes
// out; a button read, written and read again is the same button, and the
// second writing gives the same bytes as the first.
#include <cstdint>
#include <string>

#include "UserDefButtonData.h"
#include "UserDefButtonDataSaver.h"
#include "library_calls.h"
#include "fuzz_input.h"
#include "record_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string path = fuzz::WriteScratchFile("button.userbutton", data, size);
    CUserDefButtonData first;
    bool read = false;
    if (!fuzz::CallAsLibraryCaller([&] { read = first.ReadFromFile(path.c_str()); }) || !read)
        return 0;
    std::string reason;
    (void)first.CheckFileName(&reason);

    const std::string once = fuzz::ScratchFolder() + "/once.userbutton";
    if (!fuzz::WriteWithSaver<CUserDefButtonDataSaver>(first, once))
        return 0;  // a parameter type without a name is never written back
    CUserDefButtonData second;
    FUZZ_CHECK(fuzz::CallAsLibraryCaller([&] { FUZZ_CHECK(second.ReadFromFile(once.c_str())); }));
    FUZZ_CHECK(second.m_label == first.m_label && second.m_commandLine == first.m_commandLine &&
               second.m_paramType.m_value == first.m_paramType.m_value);
    const std::string twice = fuzz::ScratchFolder() + "/twice.userbutton";
    FUZZ_CHECK(fuzz::WriteWithSaver<CUserDefButtonDataSaver>(second, twice));
    FUZZ_CHECK(fuzz::FileBytes(once) == fuzz::FileBytes(twice));
    return 0;
}
