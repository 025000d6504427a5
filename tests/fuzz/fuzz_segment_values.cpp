// The report viewer's segment value reader on any file; the first byte gives
// the defect count the findings file announced (the reader fills that many).
#include <cstdint>

#include "report_model_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    fuzz::WriteScratchFile("study.dat", data + 1, size - 1);
    reportview::ReportModel model = fuzz::ScratchReportModel();
    model.defect_count = data[0] % (reportview::kMaxDefects + 1);
    const int result = model.ReadSegmentValues();
    FUZZ_CHECK(result == 0 || result == -1);
    fuzz::CheckReportModel(model);
    return 0;
}
