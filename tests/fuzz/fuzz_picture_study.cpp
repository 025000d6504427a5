// The probe chain, header, summary and every frame of every image on any
// file under a study format's name (FUZZ_STUDY_FILE_NAME), as the study
// directory opens it (SMV files too with FUZZ_ACCEPT_SMV).
#include <cstdint>

#include "study_probe_checks.h"

#ifndef FUZZ_ACCEPT_SMV
#define FUZZ_ACCEPT_SMV false
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::ProbeAndReadStudy(fuzz::WriteScratchFile(FUZZ_STUDY_FILE_NAME, data, size), FUZZ_ACCEPT_SMV);
    return 0;
}
