// What must hold for the report viewer's model after any of its readers ran,
// whatever the file held.
#pragma once

#include "findings_model.h"
#include "fuzz_input.h"

namespace fuzz {

inline reportview::ReportModel ScratchReportModel()
{
    reportview::ReportModel model;
    model.Clear();
    model.folder = ScratchFolder();
    model.study = "study";
    return model;
}

// Call it once the reader is finished: the certainties are clamped in place, so the model may
// differ afterwards.
inline void CheckReportModel(reportview::ReportModel &model)
{
    using namespace reportview;
    FUZZ_CHECK(model.defect_count >= 0 && model.defect_count <= kMaxDefects);
    FUZZ_CHECK(model.defects.size() <= static_cast<size_t>(kMaxDefects));
    FUZZ_CHECK(model.patient.name.size() <= kNameLimit);
    FUZZ_CHECK(model.patient.id.size() <= kIdLimit);
    FUZZ_CHECK(model.patient.age.size() <= kAgeLimit);
    for (const DefectRecord &defect : model.defects)
        for (const FindingRecord &finding : defect.findings)
            FUZZ_CHECK(finding.name.size() <= kKeyLimit);
    for (const RuleRecord &rule : model.rules) {
        FUZZ_CHECK(rule.key.size() <= kKeyLimit);
        for (const std::string &line : rule.lines)
            FUZZ_CHECK(line.size() <= kRuleLineLimit);
        // Asks only that some rule answers to the key; with duplicate keys it may be another one.
        FUZZ_CHECK(model.FindRule(rule.key) != nullptr);
    }
    model.ClampCertainties();
    // Goes one index past each end, -1 and kMaxDefects, because the row accessors must also take a
    // defect number that cannot exist. The two calls cast to void have no expected value; they
    // only have to return.
    for (int d = -1; d <= kMaxDefects; ++d) {
        for (float v : model.defect_row(d))
            FUZZ_CHECK(ClassifyCertainty(v) >= -1 && ClassifyCertainty(v) <= 3);
        (void)model.segment_row(d);
        (void)model.HasFinding(d, "END");
    }
}

}  // namespace fuzz
