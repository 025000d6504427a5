// Picker studies: a 2048-byte image information header then the images, in
// the byte order the header names; a gated study is one file per time slot,
// gathered into one study; a lightbox image is one 8-bit display image with
// colour-table bounds and an 88-byte block after the header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FormatStdy.h"
#include "HeaderBytes.h"

class CPickerStdy : public CFormatStdy<CPickerStdy> {
    DECLARE_SERIAL(CPickerStdy)
public:
    static constexpr const char *kTypeCode = "pckr";
    static constexpr const char *kTypeName = "Picker image study";
    static constexpr int kPickerFile = 19, kGatheredPickerFile = 20;
    static constexpr int kGatheredKind = kGatheredPickerFile;
    static constexpr int kHeaderSize = 2048, kMaxColourTables = 5;
    CPickerStdy() = default;
    // An empty study of the file; nothing is read.
    CPickerStdy(const char *path, int fileSize) : CFormatStdy(path, fileSize) {}
    CPickerStdy(const CPickerStdy &other);

    int ProbeSignature(CFile &file);
    std::int16_t GetHead() override;
    void FillStdyInfo(StudyInfo &info);
    static const CRuntimeClass *ReaderClass();
    void InitReader(CImage &image, int n);

    // More than one time slot in the header: the other slots' files belong to the study.
    bool CanHaveAuxStudy() override;
    bool IsMyAuxStudy(CFDS *file) override;
    bool GetAuxClaimKey(std::string &key) override;
    int GetNumTimeSlots() override;
    int GetPatientPosition() override;
    char GetPatientSex() override { return m_Sex; }
    void GetPixelSize(float *x, float *y) override;
    float GetSliceThickness() override;
    float GetStartAngle() override;
    void GetProjAngles(bool *arc180, bool *clockwise, float *start, float *step) override;
    bool IsClockwise() override;
    bool IsArc180() override { return false; }
    bool IsRecon() override;
    bool IsTomo() override;
    CString GetModality() override { return "NM"; }
    CString GetRadionuclide() override;
    CString GetRadiopharmaceutical() override;
    CString GetSeriesDesc() override;
    CString GetStudyDesc() override;
    CString GetStudyID() override;

    // Texts of the header, bounded by the field that follows each.
    std::string HeaderText(std::size_t at) const;
    std::string KindText() const;
    int ImageKind() const { return m_Header.U16(24); }
    int HeaderTimeSlots() const { return m_Header.U16(380); }
    int SlotNumber() const { return m_Header.U16(378); }

    CHeaderBytes m_Header;
    std::vector<std::uint32_t> m_Lightbox;  // the 22 values after a lightbox header
    long long m_DataOffset = 0;
    int m_Images = 0;
    char m_Sex = 0;
    float m_PixelSizeX = 0, m_PixelSizeY = 0;
    int m_NumTimeSlots = 1;

private:
    std::int16_t ReadPickerHead();
};
