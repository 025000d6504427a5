// The report viewer's findings file reader on any file.
#include <cstdint>

#include "report_model_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::WriteScratchFile("study.cfv", data, size);
    reportview::ReportModel model = fuzz::ScratchReportModel();
    const int result = model.ReadFindingsFile();
    FUZZ_CHECK(result == 0 || result == -1);
    // Every defect counted has its record.
    FUZZ_CHECK(model.defect_count <= static_cast<int>(model.defects.size()));
    fuzz::CheckReportModel(model);
    return 0;
}
