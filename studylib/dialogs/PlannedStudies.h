// The transfer road's multi-study step: a plan confirmed in the Multi Study
// dialog, applied to the rows the transfer brought, becomes one combined
// study per multi-study (its saver file goes to the host) and the singles
// part's studies one by one.
#pragma once

#include <string>
#include <vector>

#include "Match.h"
#include "MultiStudyPlan.h"
#include "StudyFetchSeams.h"

class CQTXInterface_Private;

// Appends the host's file names to files; false (nothing appended) when the
// plan was invalid and the user gave it up in the Multi Study dialog.
// Studies that cannot be made or whose header fails are left out and named
// once in the error dialog; the others still reach the host.  transferred
// holds one row per row the plan was built from, at the same index.
bool MakePlannedStudies(CQTXInterface_Private &owner, const CMultiStudyPlan &confirmed,
                        const std::vector<CMatch> &transferred, std::vector<std::string> &files);

// What the open road runs after the transfer for a confirmed plan.
MultiStudyFetch PlannedStudiesStep(const CMultiStudyPlan &confirmed);
