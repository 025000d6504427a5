// The probe chain, header, summary and every frame of every image on any
// file under a picture format's name (FUZZ_STUDY_FILE_NAME), as the study
// directory opens it.
#include <cstdint>

#include "study_probe_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::ProbeAndReadStudy(fuzz::WriteScratchFile(FUZZ_STUDY_FILE_NAME, data, size));
    return 0;
}
