// ICON studies: ACR-NEMA 1.0 or 2.0 element files, big-endian, whose pixel
// data lie in private elements that act as image pointers, one per image and
// time slot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ElementStream.h"
#include "FormatStdy.h"

// Keeps the header values of one study as plain members and answers the simple study queries
// straight from them. The getters defined inline here do not read the header themselves, so until
// something fills the fields they return the defaults below: an empty text, 'U', one time slot.
// Both constructors that start a new study set the byte order.
class CICONStdy : public CFormatStdy<CICONStdy> {
    DECLARE_SERIAL(CICONStdy)
public:
    static constexpr const char *kTypeCode = "icon";
    static constexpr const char *kTypeName = "Siemens ICON Nuclear";
    CICONStdy() { m_BigEndian = true; }
    CICONStdy(const char *path, int fileSize) : CFormatStdy(path, fileSize) { m_BigEndian = true; }
    // Memberwise copying is enough for the members declared here: strings and the vector copy
    // their contents, so two studies do not share a pointer list.
    CICONStdy(const CICONStdy &other) = default;

    int ProbeSignature(CFile &file);
    std::int16_t GetHead() override;
    void FillStdyInfo(StudyInfo &info);
    static const CRuntimeClass *ReaderClass();
    void InitReader(CImage &image, int n);

    // A count of 0, the default, is reported as 1, while 4 stays 4.
    int GetNumTimeSlots() override { return std::max(m_NumTimeSlots, 1); }
    bool CanHaveAuxStudy() override { return false; }
    int GetPatientPosition() override;
    void GetPixelSize(float *x, float *y) override;
    CString GetModality() override { return "NM"; }
    CString GetRadionuclide() override { return m_Radionuclide.c_str(); }
    CString GetRadiopharmaceutical() override { return m_Radionuclide.c_str(); }
    CString GetSeriesDesc() override { return m_StudyId.c_str(); }
    char GetPatientSex() override { return m_Sex; }
    CString GetStudyDesc() override { return m_StudyDescription.c_str(); }
    // The id reported is m_PrivateId; m_StudyId serves as the series description instead.
    CString GetStudyID() override { return m_PrivateId.c_str(); }
    bool IsTomo() override;
    bool IsRecon() override;

    // Whether the element may stand among the first elements of an ICON file.
    static bool AcceptedElement(int group, int element);

    // Position starts at -1, which no file offset can be, so an unfilled entry differs from one at
    // offset 0.
    struct Pointer {
        long long position = -1;
        std::int32_t size = 0;
    };

    long long m_StartOffset = -1;
    std::string m_StudyDate, m_StudyTime, m_DataSetType, m_DataSetSubtype, m_ModalityText, m_Manufacturer,
        m_Institution, m_ReferringPhysician, m_StudyDescription, m_PrivateId, m_PatientName, m_PatientId, m_BodyPart,
        m_Radionuclide, m_StudyId, m_PatientOrientation, m_ImageComments, m_IntensityRelationship, m_PrivateLabel;
    char m_Sex = 'U';
    int m_AcquisitionType = 0, m_Interleave = 0, m_NumTimeSlots = 0, m_ImagesInAcquisition = 0, m_Dimensions = 0,
        m_Frames = 0, m_Rows = 0, m_Columns = 0, m_BitsAllocated = 0, m_BitsStored = 0, m_HighBit = 0,
        m_PixelRepresentation = 0, m_WindowCentre = 0, m_WindowWidth = 0, m_DetectorCode = 0, m_ExtraSlot = 0;
    float m_PixelSpacing[2] = {0, 0};
    std::vector<Pointer> m_Pointers;
    int m_PointerCount = 0;
    bool m_PointerCountGiven = false;
    long long m_ImageSize = 0;
    std::int32_t m_MaxPixelValue = 0;

    // The probe on the study's own file; the elements from the start it found.
    int ProbeOwnFile() { return CFormatStdy::OpenStdyFile(m_Path.GetString()); }
    std::int16_t ReadElements();

private:
    void UseElement(const CElementRecord &e);
};
