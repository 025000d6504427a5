// The report viewer's translation-rules reader on any file.
#include <cstdint>

#include "report_model_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // ReadTransRules takes no path, so the input has to be on disk before it runs.
    fuzz::WriteScratchFile("trans_rules", data, size);
    reportview::ReportModel model = fuzz::ScratchReportModel();
    const int result = model.ReadTransRules();
    FUZZ_CHECK(result == 0 || result == -1);
    // Checked after -1 as well as 0.
    fuzz::CheckReportModel(model);
    return 0;
}
