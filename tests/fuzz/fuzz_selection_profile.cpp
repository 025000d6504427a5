// The selection-profile reader on any file: only the library's exception
// comes out, and a profile read, written and read again writes the same
// file a second time.
#include <cstdint>
#include <string>

#include "SelectionProfile.h"
#include "SelectionProfileSaver.h"
#include "record_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string path = fuzz::WriteScratchFile("profile.selprofile", data, size);
    fuzz::CheckRewriteStable<CSelectionProfile>(
        path, "selprofile",
        [](CSelectionProfile &profile, const std::string &from) {
            std::string error;
            return profile.ReadProfile(from, error);
        },
        [](CSelectionProfile &profile, const std::string &to) {
            return fuzz::WriteRecord(profile, to, &CSelectionProfileSaver::SetSelectionProfile);
        });
    return 0;
}
