// The transfer-file description reader on any file: only the library's
// exception may come out, and every image it offers has an entry and an
// offset that is either usable or refused with the library's exception.
#include <cstdint>
#include <string>

#include "StfFile.h"
#include "fuzz_input.h"
#include "library_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string path = fuzz::WriteScratchFile("study.stf", data, size);
    CStfFile stf;
    BOOL ok = FALSE;
    if (!fuzz::CallAsLibraryCaller([&] { ok = stf.ReadFromFile(path.c_str()); }) || !ok)
        return 0;
    const int usable = stf.GetUsableImageCount();
    FUZZ_CHECK(usable >= 0 && usable <= stf.GetNumEntries());
    for (int n = 0; n < usable; ++n) {
        std::int64_t offset = -1;
        if (fuzz::CallAsLibraryCaller([&] { offset = stf.GetImageDataOffset(n); }))
            FUZZ_CHECK(offset >= 0);
    }
    // Asking past the entries is refused, never read.
    FUZZ_CHECK(!fuzz::CallAsLibraryCaller([&] { (void)stf.GetEntry(stf.GetNumEntries()); }));
    CStfFile copy;
    copy.CopyFrom(stf);
    FUZZ_CHECK(copy.GetNumEntries() == stf.GetNumEntries() && copy.GetNumImages() == stf.GetNumImages());
    return 0;
}
