// The order of a study list: a sort key picks three study info fields that
// are compared in turn.  The key travels in the comparator, so sorts on
// different threads do not disturb each other.
#pragma once

#include "StudyInfo.h"

class CStudyInfoOrder {
public:
    // 1 patient name, date, description; 2 patient id, name, date;
    // 3 description, date, name; 4 date, name, description; 5 image count,
    // date, name; 6 type code, name, date.  Any other key sorts as 1.
    explicit CStudyInfoOrder(int key) : m_nKey(key >= 1 && key <= 6 ? key : 1) {}

    // Below 0 when a comes first.  Texts compare without letter case,
    // ascending; dates descending (the newest first); image counts ascending.
    int Compare(const StudyInfo &a, const StudyInfo &b) const;
    bool operator()(const StudyInfo &a, const StudyInfo &b) const { return Compare(a, b) < 0; }
    int GetKey() const { return m_nKey; }

private:
    int m_nKey;
};
