// The study saver: the small file beside a study that records its type,
// identity, files, cached value ranges and series pages.  This holds what
// the study object uses of it; the saver file itself is read and written by
// the saver file format.  A study and its saver point at each other, and
// deleting either frees both exactly once.
#pragma once

#include <cstdint>

#include "SeriesPage.h"
#include "afx.h"

class CPtStdy;

// A cached value range; minimum equal to maximum means "not known".
struct SaverRange {
    std::int32_t min = 0;
    std::int32_t max = 0;
    bool IsKnown() const { return min != max; }
};

class CStudySaver : public CObject {
    DECLARE_DYNAMIC(CStudySaver)
public:
    CStudySaver() = default;
    // Copies the values; the copy belongs to no study.
    CStudySaver(const CStudySaver &other);
    ~CStudySaver() override;
    CStudySaver &operator=(const CStudySaver &) = delete;

    CPtStdy *GetStudy() const { return m_pStudy; }
    // Links the saver and the study both ways (null unlinks).
    void SetStudy(CPtStdy *study);
    // Forgets the study without deleting it (the study is being deleted).
    void DetachStudy() { m_pStudy = nullptr; }

    const CString &GetFileName() const { return m_strFileName; }
    void SetFileName(const char *name) { m_strFileName = name; }

    // Records the saver's description (study facts and cached ranges) in its
    // file.  The base keeps them in memory only.
    virtual void WriteStudyDesc();

    CString m_strFileName;
    CString m_strPatientName;
    CString m_strPatientId;
    CString m_strDescription;
    std::int32_t m_nNumImages = 0;
    SaverRange m_rangeFirstFrame;   // "minimum/maximum pixel value"
    SaverRange m_rangeSummed;       // "minimum/maximum summed pixel value"
    SaverRange m_rangeVertical;
    SaverRange m_rangeHorizontal;
    CSeriesPageList m_Pages;

private:
    CPtStdy *m_pStudy = nullptr;
};
