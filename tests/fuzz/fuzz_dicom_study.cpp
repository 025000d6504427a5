// The probe chain, header, summary and every frame of every image on any
// file named like a DICOM file, as the study directory opens it; then the
// file's image instance as a rescan asks it of a file named by a saver
// (its header unread: the short read up to the SOP Instance UID).
#include <cstdint>

#include "DicomStdy.h"
#include "study_probe_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string path = fuzz::WriteScratchFile("study.dcm", data, size);
    fuzz::ProbeAndReadStudy(path);
    fuzz::CallAsLibraryCaller([&] {
        CDicomStdy unread(path.c_str(), 0);
        (void)unread.GetInstanceKey(0);
    });
    return 0;
}
