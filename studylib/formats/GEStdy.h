// GE studies: a little-endian file with header pieces at 0, 256 and 384 and
// the images from 1408; the frames of a gated or dynamic acquisition may lie
// in one file per time slot, which the study gathers.
#pragma once

#include <cstdint>
#include <string>

#include "FormatStdy.h"

class CGEStdy : public CFormatStdy<CGEStdy> {
    DECLARE_SERIAL(CGEStdy)
public:
    static constexpr const char *kTypeCode = "ge";
    static constexpr const char *kTypeName = "GE image study";
    static constexpr int kGEFile = 7, kGatheredGEFile = 8;
    static constexpr int kGatheredKind = kGatheredGEFile;
    CGEStdy() = default;
    CGEStdy(const char *path, int fileSize) : CFormatStdy(path, fileSize) {}
    CGEStdy(const CGEStdy &other);

    int ProbeSignature(CFile &file);
    std::int16_t ReadHead();
    void FillStdyInfo(StudyInfo &info);
    static const CRuntimeClass *ReaderClass();
    void InitReader(CImage &image, int n);

    int GetNumTimeSlots() override;
    CString GetModality() override { return "NM"; }
    bool CanHaveAuxStudy() override { return true; }
    // A file of the same acquisition (texts, matrix, flags) joins as one
    // more time slot, in the order of the acquisition times.
    bool IsMyAuxStudy(CFDS *file) override;
    bool GetAuxClaimKey(std::string &key) override;

    std::string m_PatientName, m_PatientId, m_StudyText, m_KindText, m_SeriesText, m_SiteText;
    int m_Day = 0, m_Month = 0, m_Year = 0, m_Time1 = 0, m_Time2 = 0;
    long long m_DataOffset = 0;
    int m_Images = 0, m_AcqFlags = 0, m_AcqValue = 0;
    int m_NumTimeSlots = 1;
};
