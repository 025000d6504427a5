/*
 * Compares two study summaries by up to three fields, where a later field decides only when the
 * earlier ones are equal.
 */
#include "StudyOrder.h"

#include "TextUtils.h"

namespace {
enum Field { kName, kId, kDescription, kDate, kImages, kType };

int CompareField(Field field, const StudyInfo &a, const StudyInfo &b)
{
    switch (field) {
    case kName: return StrCmpNoCase(a.patientName, b.patientName);
    case kId: return StrCmpNoCase(a.patientId, b.patientId);
    case kDescription: return StrCmpNoCase(a.description, b.description);
    // The arguments are swapped, which puts the later date text first.
    case kDate: return StrCmpNoCase(b.date, a.date);
    case kImages: return a.numImages < b.numImages ? -1 : (a.numImages > b.numImages ? 1 : 0);
    case kType: return StrCmpNoCase(a.typeCode, b.typeCode);
    }
    return 0;
}
}  // namespace

int CStudyInfoOrder::Compare(const StudyInfo &a, const StudyInfo &b) const
{
    static const Field fields[6][3] = {
        {kName, kDate, kDescription}, {kId, kName, kDate},  {kDescription, kDate, kName},
        {kDate, kName, kDescription}, {kImages, kDate, kName}, {kType, kName, kDate},
    };
    // The constructor keeps the key within 1 to 6, so the row index is 0 to 5.
    for (Field f : fields[m_nKey - 1]) {
        if (int c = CompareField(f, a, b))
            return c;
    }
    return 0;
}
