// Records of DICOM query answers and of the values a request carries: patients
// with their studies and series (patient root), studies with their series and
// images (study root).  Each record owns its child list; destroying a record
// deletes its subtree.
#pragma once

#include <string>
#include <vector>

// An owned list of child records with the index rules every level shares:
// an index at or beyond the count (or negative) gives null.
template <class Child>
class CQRChildList {
public:
    CQRChildList() = default;
    CQRChildList(const CQRChildList &) = delete;
    CQRChildList &operator=(const CQRChildList &) = delete;
    ~CQRChildList() { Clear(); }

    int Count() const { return static_cast<int>(m_items.size()); }
    Child *At(int index) const
    {
        return index >= 0 && index < Count() ? m_items[static_cast<size_t>(index)] : nullptr;
    }
    void Clear()
    {
        std::vector<Child *> old;
        old.swap(m_items);
        for (Child *c : old)
            delete c;
    }
    // Takes ownership.
    void Append(Child *child) { m_items.push_back(child); }

private:
    std::vector<Child *> m_items;
};

class CQRImage {
public:
    // Only a move request fills it: the patient-root model moves by it.
    std::string PatientID;
    std::string SeriesInstanceUID;
    std::string SOPInstanceUID;
    std::string StudyInstanceUID;
    std::string Modality;
    std::string SeriesNumber;
    std::string SeriesDescription;
    std::string ImageID;
    std::string NumberOfFrames;
    std::string Rows;
    std::string Columns;
    std::string InstanceNumber;
};

class CQRSeries {
public:
    std::string PatientName;
    std::string PatientID;
    std::string StudyInstanceUID;
    std::string StudyDate;
    std::string StudyTime;
    std::string StudyID;
    std::string SeriesInstanceUID;
    std::string Modality;
    std::string SeriesNumber;
    std::string SeriesDescription;
    std::string SOPInstanceUID;

    int GetImageCount() const { return Images.Count(); }
    CQRImage *GetImage(int index) const { return Images.At(index); }
    void ClearImages() { Images.Clear(); }

    CQRChildList<CQRImage> Images;
};

// The seven study fields both information models share.
class CQRStudyFields {
public:
    std::string PatientName;
    std::string PatientID;
    std::string AccessionNumber;
    std::string StudyInstanceUID;
    std::string StudyDate;
    std::string StudyTime;
    std::string StudyID;
};

// Patient-root study: its series entries are image records, one per series.
class CQRStudy : public CQRStudyFields {
public:
    int GetSeriesCount() const { return Series.Count(); }
    CQRImage *GetSeries(int index) const { return Series.At(index); }
    void ClearSeries() { Series.Clear(); }

    CQRChildList<CQRImage> Series;
};

// Study-root study: a real series level below it.
class CQRSrStudy : public CQRStudyFields {
public:
    int GetSeriesCount() const { return Series.Count(); }
    CQRSeries *GetSeries(int index) const { return Series.At(index); }
    void ClearSeries() { Series.Clear(); }

    CQRChildList<CQRSeries> Series;
};

class CQRPatient {
public:
    std::string PatientName;
    std::string PatientID;

    int GetStudyCount() const { return Studies.Count(); }
    CQRStudy *GetStudy(int index) const { return Studies.At(index); }
    void ClearStudies() { Studies.Clear(); }

    CQRChildList<CQRStudy> Studies;
};
