// SMV studies: a 2604-byte big-endian header with organ and view numbers,
// then the images; one view kind carries an embedded TIFF image instead,
// read by the TIFF study at the header's end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "FormatStdy.h"
#include "TiffStdy.h"

// Serves one file whose pictures come from either of two sources. When m_Tiff is set, the study
// owns an embedded TIFF study and passes on its photometric value; otherwise the value is 1. The
// header texts, sex and slot count are kept as members, and most getters hand these out directly.
class CSMVStdy : public CFormatStdy<CSMVStdy> {
    DECLARE_SERIAL(CSMVStdy)
public:
    static constexpr const char *kTypeCode = "SMV";
    static constexpr const char *kTypeName = "SMV image study";
    static constexpr int kHeaderSize = 2604;
    // Both constructors set the byte order, so it is in place before ReadHead runs.
    CSMVStdy() { m_BigEndian = true; }
    CSMVStdy(const char *path, int fileSize) : CFormatStdy(path, fileSize) { m_BigEndian = true; }
    // Declared by hand because the unique_ptr in m_Tiff rules out an implicit copy.
    CSMVStdy(const CSMVStdy &other);

    int OpenStdyFile(const char *path) override { return SetPathAndGetHead(path, 0); }
    std::int16_t ReadHead();
    void FillStdyInfo(StudyInfo &info);
    std::int16_t InitImage(int n, CImage **out) override;
    static const CRuntimeClass *ReaderClass();
    void InitReader(CImage &image, int n);

    int GetNumTimeSlots() override { return m_NumTimeSlots; }
    int GetPhotometric() override { return m_Tiff ? m_Tiff->GetPhotometric() : 1; }
    void GetPixelSize(float *x, float *y) override;
    float GetSliceThickness() override;
    CString GetModality() override { return "NM"; }
    CString GetRadiopharmaceutical() override { return m_Radiopharmaceutical.c_str(); }
    CString GetSeriesDesc() override { return m_SeriesText.c_str(); }
    char GetPatientSex() override { return m_Sex; }
    // The temporary string lives until the returned CString has been built, so the pointer stays
    // valid long enough. GetStudyID gives the same text.
    CString GetStudyDesc() override { return OrganAndView().c_str(); }
    CString GetStudyID() override { return OrganAndView().c_str(); }
    bool IsTomo() override;
    bool IsRecon() override;

    static const char *OrganName(int organ);
    static const char *ViewName(int view);
    std::string OrganAndView() const;

    std::string m_PatientName, m_PatientId, m_Date, m_StudyText, m_ShortText, m_DescriptionText, m_SeriesText,
        m_Radiopharmaceutical;
    char m_Sex = 0;
    // Organ and view start at -1, so an unset number cannot pass for number 0.
    int m_ImagesPerSlot = 0, m_ImagesRead = 0, m_ColourPlanes = 1, m_PixelType = 0, m_Organ = -1, m_View = -1;
    bool m_Unsigned = false, m_Real = false;
    float m_SliceThickness = 0, m_PixelSize = 0;
    int m_NumTimeSlots = 1;
    std::unique_ptr<CTiffStdy> m_Tiff;  // the embedded TIFF image's study, or none
};
