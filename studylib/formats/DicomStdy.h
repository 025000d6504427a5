// The study of DICOM files: recognises a Part 10 file (preamble and "DICM")
// or a bare data set, reads the data set with its own element reader (the
// tags it needs, at the top level of the data set), fills the study info,
// makes one CImageDicom per image, joins the single-frame files of a series
// (in slice order) and a stored print with its hardcopy images, and writes
// DICOM files (DicomWriter.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "DicomElement.h"
#include "DicomPalette.h"
#include "FormatStdy.h"
#include "PixelCoding.h"
#include "jpeglibs.h"

class CImageDicom;
class FramesAhead;
class InflatedDataSet;

// One element header as read from the file.
struct DicomElementHeader {
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    std::int64_t length = 0;  // -1: undefined
    char vr[3] = "";          // explicit VR only
    unsigned char value[256] = {};  // a value of 1 to 255 bytes, then a zero byte
    std::int64_t position = 0;      // of the first value byte
    bool HasValue() const { return length > 0 && length < 256; }
    std::string Text() const { return HasValue() ? std::string(reinterpret_cast<const char *>(value), length) : ""; }
};

class DicomHeaderFields;

// What the reader keeps of a data set (copied whole with the study).
struct DicomStudyFields {
    bool m_HasPreamble = false;
    bool m_ExplicitVR = true;
    bool m_DataSetBigEndian = false;
    bool m_ByteOrderSwitchPending = false;
    bool m_ImplicitSwitchPending = false;
    std::int64_t m_DataStart = -1;
    std::string m_TransferSyntax;
    DicomElementHeader m_Current;

    PixelCoding m_PixelCoding = kCodingNone;
    std::int64_t m_PixelDataOffset = 0, m_PixelDataLength = 0;
    long long m_FrameSize = 0;
    int m_ImagesPerSlot = 0;
    bool m_WaveletMarker = false;
    // Coded data: the fragments (after the offset table), the offset table's entries.
    std::vector<CPtStdy::Piece> m_Fragments;
    std::vector<bool> m_FragmentStartsJpeg;
    std::vector<std::uint32_t> m_OffsetTable;
    // The extended offset table (7FE0,0001) and its lengths (7FE0,0002).
    std::vector<std::uint64_t> m_ExtendedOffsets, m_ExtendedLengths;
    // Why the frame table of a newer coding was refused (empty: it was not).
    std::string m_FrameTableProblem;
    // Coded data: the fragments of each data-set frame.
    std::vector<std::vector<CPtStdy::Piece>> m_FrameTable;
    // The frame table shared with the images, and the frames decoded ahead
    // (made with the first image).
    std::shared_ptr<FramesAhead> m_FramesAhead;
    // Reading stops here: the rest cannot be had (a deflated data set that
    // does not inflate whole, at its pixel data).
    bool m_Unreadable = false;
    // A deflated data set: the images read their pixels from its inflated bytes.
    std::shared_ptr<InflatedDataSet> m_InflatedData;
    // Pixel data no decoder here knows (JPEG-LS, JPEG 2000, ...):
    // its images are listed and fail to load.
    bool m_UndecodablePixels = false;

    int m_SamplesPerPixel = 1, m_ImageDimensions = 0, m_NumberOfFrames = 0, m_Rows = 0, m_Columns = 0;
    double m_RowSpacing = 0, m_ColumnSpacing = 0, m_AspectRatio = 0;
    int m_BitsAllocated = 0, m_BitsStored = 0, m_HighBit = 0, m_PixelRepresentation = 0;
    std::string m_PixelIntensityRelationship;
    int m_WindowCentre = 0, m_WindowWidth = 0;
    double m_RescaleIntercept = 0, m_RescaleSlope = 1.0;
    int m_Photometric = 1, m_PlanarConfig = 0;
    // What the Photometric Interpretation says of JPEG colour data (RGB and
    // YBR_FULL_422 are both photometric 2 above); a stream that says nothing
    // of its colours is decoded by it.
    JpegColours m_JpegColours = kJpegColoursUnknown;

    double m_SliceThickness = 0;
    bool m_Clockwise = true;
    double m_ScanArc = 180.0, m_AngularStep = 0, m_ImagerPixelSpacing = 0;
    int m_EnergyWindows = 0, m_RRIntervals = 1, m_TimeSlots = 1;
    double m_StartAngle = 0;
    std::string m_ImageID, m_PatientPosition, m_PatientOrientation, m_ImagePositionText, m_ImageOrientationText;
    double m_ImagePosition[3] = {}, m_ImageOrientation[6] = {};
    double m_SliceLocation = 0;
    int m_InstanceNumber = 0, m_ImagesInAcquisition = 0;
    std::string m_ImageComments;
    bool m_Tomographic = false, m_Reconstructed = false;

    std::string m_ImageType, m_SOPClassUID, m_SOPInstanceUID, m_SeriesInstanceUID, m_StudyDate, m_SeriesDate,
        m_StudyTime, m_SeriesTime, m_NMSeriesType, m_AccessionNumber, m_Modality, m_Manufacturer, m_Institution,
        m_InstitutionAddress, m_ReferringPhysician, m_StudyDescription, m_SeriesDescription, m_PatientName,
        m_PatientID, m_BirthDate, m_BodyPart, m_Radionuclide, m_Radiopharmaceutical, m_StudyID;
    char m_PatientSex = '?';
    // (0008,0005) as read: the character set of the texts that follow it.
    std::string m_CharacterSet;

    // Stored print: the contents of (2130,0010), (2130,0015), (2130,0030), (2130,0040), (2130,0080).
    std::list<CDicomElement> m_PrintLists[5];

};

class CDicomStdy : public CFormatStdy<CDicomStdy>, public DicomStudyFields {
    DECLARE_SERIAL(CDicomStdy)
public:
    static constexpr const char *kTypeCode = "dicm";
    static constexpr const char *kTypeName = "Dicom vers 3";

    CDicomStdy();
    CDicomStdy(const char *path, int fileSize);
    CDicomStdy(const CDicomStdy &other);
    ~CDicomStdy() override;
    void CopyMe(const CDicomStdy &other);

    CPtStdy *DuplicateMe() override { return new CDicomStdy(*this); }
    std::int16_t GetHead() override;
    int GetNumTimeSlots() override;
    int GetPhotometric() override { return m_Photometric; }
    std::int16_t GetPlanarConfig() override { return static_cast<std::int16_t>(m_PlanarConfig); }
    std::int16_t GetStdyInfo(StudyInfo *out) override;
    bool CanHaveAuxStudy() override { return true; }
    bool IsMyAuxStudy(CFDS *file) override;
    // The SOP Instance UID of file n (DicomInstanceKey.cpp).
    std::string GetInstanceKey(int n) override;
    bool IsUsableStudy() override;
    std::int16_t InitImage(int n, CImage **out) override;
    int OpenStdyFile(const char *path) override;
    int GetPatientPosition() override;
    void GetPixelSize(float *x, float *y) override;
    float GetSliceThickness() override;
    CString GetModality() override { return m_Modality.c_str(); }
    CString GetRadionuclide() override { return m_Radionuclide.c_str(); }
    CString GetRadiopharmaceutical() override { return m_Radiopharmaceutical.c_str(); }
    CString GetSeriesDesc() override { return m_SeriesDescription.c_str(); }
    char GetPatientSex() override { return m_PatientSex; }
    float GetStartAngle() override { return static_cast<float>(m_StartAngle); }
    CString GetStudyDesc() override { return m_StudyDescription.c_str(); }
    CString GetStudyID() override { return ""; }
    bool IsTomo() override { return m_Tomographic; }
    bool IsRecon() override { return m_Reconstructed; }
    bool IsArc180() override;
    bool IsClockwise() override { return m_Clockwise; }

    // The element reader (over the study's open file).
    std::int16_t ReadElementHeader(DicomElementHeader &header);
    std::int16_t ReadElements(std::list<CDicomElement> &list, const DicomElementHeader &start);
    // The current element's value as little-endian 64-bit words (an OV value).
    std::vector<std::uint64_t> ReadWords64(const DicomElementHeader &header);
    // Up to 7 numbers of the current header's value text.
    void GetElementInts(long *values, int &count) const;
    void GetElementFloats(double *values, int &count) const;
    void DoPaletteElement(const DicomElementHeader &header);

    // ---- the writer (DicomWriter.cpp)
    // Writes `source` as one DICOM file named name inside folder (with or
    // without its separator; empty: name is the path; name null: the study
    // UID and ".dcm").  0 written or copied, 102 writing failed.
    int NewDCMFile(CPtStdy *source, int reserved, const char *folder, const char *name);
    static bool BuildElementList(std::list<CDicomElement> &list, int templateNumber);
    // The pixel data of every image and time slot of source; the caller frees *data.
    void GetImageElement(CPtStdy *source, CDicomElement &element, std::uint8_t **data);
    std::string MakeUID();
    int WriteDCMFile(std::list<CDicomElement> &list, const char *path);

    std::string m_BaseUID, m_StudyUID, m_SeriesUID, m_InstanceUID3, m_WriterImageType;
    // Created by the first palette element; owned.
    std::unique_ptr<CDicomPalette> m_Palette;

private:
    int Probe();
    std::int16_t ReadDataSet();
    void TakeElement(const DicomElementHeader &h);
    void TakePixelData(const DicomElementHeader &h);
    void TakeFilmBox();
    std::int16_t Derive();
    bool ReadBytes(void *to, size_t n);
    std::uint16_t U16(const DicomElementHeader &h) const;
    // Fragments of data-set frame f (coded data).
    void BuildFrameTable();
    void InitImageFrom(CImageDicom &image, int index, CFDS *file, int frameBase);
    CDicomStdy *StudyOfFile(CFDS *file);
    double SliceKey(const double normal[3]) const;
    // The file's SOP Instance UID, read no further than it lies; empty when
    // it is not found in the file's first bytes.
    static std::string ReadInstanceUID(const std::string &path);

    // A deflated data set: once the file meta group ends, reading goes on in
    // its inflated bytes, in a temporary file (false when none can be made).
    bool StillInMetaGroup();
    bool SwitchToInflated();

    std::FILE *m_Stream = nullptr;  // the data set being read
    std::int64_t m_StreamSize = 0;
    // An element cut short or running past the end of the data: a damaged file.
    bool m_Damaged = false;
    bool m_Deflated = false;
    std::int64_t m_MetaEnd = -1;  // from the file meta group's length, when given
    bool m_ReadingInflated = false;  // m_Stream is the inflated data set
    // Why the deflated data set does not inflate whole (empty when it does).
    std::string m_InflateError;
    bool m_InFragments = false;
    int m_FragmentItems = 0;
    int m_SequenceDepth = 0;
};
