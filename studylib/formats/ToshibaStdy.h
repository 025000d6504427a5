// Toshiba studies: a fixed preamble, then from byte 64 a stream of tagged
// elements with the transfer syntax and the pixel data, big-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ElementStream.h"
#include "FormatStdy.h"

// Holds what the element stream says about one Toshiba file, together with the figures worked out
// from it. The probe fills m_StartOffset, ReadElements the rest, and the getters, FillStdyInfo and
// InitReader draw on these members, so the head has to be read before they mean anything.
class CToshibaStdy : public CFormatStdy<CToshibaStdy> {
    DECLARE_SERIAL(CToshibaStdy)
public:
    static constexpr const char *kTypeCode = "tosh";
    static constexpr const char *kTypeName = "Toshiba Nuclear";
    CToshibaStdy() = default;
    CToshibaStdy(const char *path, int fileSize) : CFormatStdy(path, fileSize) {}
    CToshibaStdy(const CToshibaStdy &other) = default;

    int ProbeSignature(CFile &file);
    std::int16_t GetHead() override;
    void FillStdyInfo(StudyInfo &info);
    static const CRuntimeClass *ReaderClass();
    void InitReader(CImage &image, int n);

    int GetNumTimeSlots() override { return m_NumTimeSlots; }
    bool CanHaveAuxStudy() override { return true; }
    // Fixed, whatever the file says; m_Modality goes into the description text.
    CString GetModality() override { return "NM"; }
    CString GetRadionuclide() override { return ""; }
    CString GetRadiopharmaceutical() override { return ""; }
    CString GetSeriesDesc() override { return ""; }
    char GetPatientSex() override { return 0; }
    CString GetStudyID() override { return ""; }
    bool IsTomo() override { return false; }
    bool IsRecon() override { return false; }

    // Position and length of one encapsulated data item after the first.
    struct Item {
        long long position;
        std::uint32_t length;
    };

    // Stays at -1 until a probe succeeds.
    long long m_StartOffset = -1;
    std::string m_TransferSyntax, m_ImageType, m_StudyDate, m_StudyTime, m_SeriesType, m_Modality, m_Manufacturer,
        m_Institution, m_InstitutionAddress, m_StudyDescription, m_SeriesDescription, m_PatientName, m_PatientId,
        m_BodyPart, m_PatientOrientation, m_ImagePosition, m_ImageOrientation, m_Comments, m_IntensityRelationship;
    int m_ImagesInAcquisition = 0, m_Samples = 0, m_Dimensions = 0, m_Frames = 0, m_Rows = 0, m_Columns = 0,
        m_BitsAllocated = 0, m_BitsStored = 0, m_HighBit = 0, m_PixelRepresentation = 0, m_WindowCentre = 0,
        m_WindowWidth = 0;
    // Set at the pixel data element: 0 no usable data, 1 raw, 2 to 4 encapsulated kinds chosen by
    // transfer syntax.
    int m_Coding = 0;
    // The length is filled for raw data; with encapsulated data it stays 0.
    long long m_DataOffset = 0, m_DataLength = 0;
    // Images per time slot when m_NumTimeSlots is above 1.
    int m_Images = 0;
    // Bytes of one image, the step from one image to the next.
    long long m_ImageSize = 0;
    std::vector<Item> m_Items;
    int m_NumTimeSlots = 1;

    // The probe on the study's own file; the elements from the start it found.
    int ProbeOwnFile() { return CFormatStdy::OpenStdyFile(m_Path.GetString()); }
    // Needs the start offset found by ProbeOwnFile.
    std::int16_t ReadElements();

private:
    int ProbeElements(std::FILE *file);
    void UseElement(const CElementRecord &e, bool &encapsulated, bool &firstItem);
};
