// ADAC studies: a big-endian file opening with a keyed header (a directory
// of numbered keys pointing at their values inside the header), then the
// images; gated SPECT files carry extra per-image header bytes first.
#pragma once

#include <cstdint>
#include <string>

#include "FormatStdy.h"

// Answers the common study questions about an ADAC file from plain member fields, which hold their
// defaults until the header has been read. The class hands itself to CFormatStdy as the template
// argument, so the base can reach FillStdyInfo, ReaderClass and InitReader although they are not
// virtual here. OpenStdyFile goes straight to SetPathAndGetHead, so opening and reading the header
// are one step for a caller.
class CADACStdy : public CFormatStdy<CADACStdy> {
    DECLARE_SERIAL(CADACStdy)
public:
    static constexpr const char *kTypeCode = "adac";
    static constexpr const char *kTypeName = "ADAC image study";
    CADACStdy() { m_BigEndian = true; }
    CADACStdy(const char *path, int fileSize) : CFormatStdy(path, fileSize) { m_BigEndian = true; }
    CADACStdy(const CADACStdy &other) = default;

    int OpenStdyFile(const char *path) override { return SetPathAndGetHead(path, 0); }
    std::int16_t ReadHead();
    void FillStdyInfo(StudyInfo &info);
    static const CRuntimeClass *ReaderClass();
    void InitReader(CImage &image, int n);

    int GetNumTimeSlots() override { return m_NumTimeSlots; }
    int GetPatientPosition() override;
    char GetPatientSex() override { return m_Sex; }
    void GetPixelSize(float *x, float *y) override;
    void GetProjAngles(bool *arc180, bool *clockwise, float *start, float *step) override;
    float GetStartAngle() override;
    // Compares whole degrees exactly: 180 gives true, while 360, or the 0 of an unread header,
    // does not count as a half turn.
    bool IsArc180() override { return m_Arc == 180; }
    bool IsClockwise() override { return m_Clockwise; }
    bool IsTomo() override;
    bool IsRecon() override;
    CString GetModality() override { return "NM"; }
    CString GetRadionuclide() override { return ""; }
    CString GetRadiopharmaceutical() override { return m_Radiopharmaceutical.c_str(); }
    CString GetSeriesDesc() override { return m_SeriesText.c_str(); }
    CString GetStudyDesc() override { return m_StudyText.c_str(); }
    CString GetStudyID() override { return m_StudyIdText.c_str(); }

    std::string m_PatientName, m_PatientId, m_Date, m_StudyText, m_StudyIdText, m_FurtherText, m_Kind, m_SeriesText,
        m_Radiopharmaceutical, m_SiteText, m_ReconText, m_GatedText;
    char m_Sex = 0, m_Position = 0, m_ReconMark = 0;
    int m_Key41 = 0, m_Images = 0, m_Key86 = 0, m_Arc = 0, m_StartAngle = 0;
    long long m_DataOffset = 0;
    bool m_Clockwise = true, m_ProjectionLayout = false;
    float m_Further1 = 0, m_Further2 = 0, m_PixelSize = 0, m_Calibration = 0, m_Zoom = 0;
    // Starts at 1 rather than 0, so an ungated study, or one whose header is unread, still counts
    // as one slot.
    int m_NumTimeSlots = 1;
};
