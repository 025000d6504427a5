// The probe chain, header, summary and every frame of every image on any
// file named like a DICOM file, as the study directory opens it.
#include <cstdint>

#include "study_probe_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::ProbeAndReadStudy(fuzz::WriteScratchFile("study.dcm", data, size));
    return 0;
}
