// A TIFF file as a study: the first image of its first image file directory
// (strips, uncompressed or PackBits).  Single-image TIFF files of one patient
// and matrix gather into one study as auxiliary files.  Other formats that
// embed a TIFF header read it at an offset of their own file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FormatStdy.h"

class CTiffStdy : public CFormatStdy<CTiffStdy> {
    DECLARE_SERIAL(CTiffStdy)
public:
    static constexpr const char *kTypeCode = "tiff";
    static constexpr const char *kTypeName = "Tiff 6.0";
    static constexpr int kGatheredKind = 26;  // an auxiliary TIFF file
    CTiffStdy() = default;
    // An empty study of the file; nothing is read.
    CTiffStdy(const char *path, int fileSize) { InitForFile(path, fileSize); }
    // The TIFF header starts at baseOffset of the file.
    CTiffStdy(const char *path, int fileSize, long baseOffset)
    {
        InitForFile(path, fileSize);
        m_BaseOffset = baseOffset;
    }
    CTiffStdy(const CTiffStdy &other) = default;

    int ProbeSignature(CFile &file);
    std::int16_t ReadHead();
    void FillStdyInfo(StudyInfo &info);
    static const CRuntimeClass *ReaderClass();
    void InitReader(CImage &image, int n);
    int GetPhotometric() override;
    CString GetModality() override { return "SC"; }
    bool CanHaveAuxStudy() override { return true; }
    // A single-image TIFF file of the same patient, texts and matrix joins
    // this single-image study as an auxiliary file.
    bool IsMyAuxStudy(CFDS *file) override;
    bool GetAuxClaimKey(std::string &key) override;

    bool m_BigEndianFile = false;
    std::string m_FileDate;
    long long m_FileBytes = 0;
    int m_BitsPerSample = 0, m_Compression = 1, m_Photometric = 1, m_Threshholding = 0, m_PlanarConfig = 1;
    int m_SamplesPerPixel = 0, m_RowsPerStrip = 0;
    std::vector<std::uint32_t> m_StripOffsets, m_StripByteCounts;
    long long m_TotalStripBytes = 0;
    std::vector<std::uint16_t> m_ColorMap;
    int m_ColorCount = 0;
    std::string m_DocumentName, m_ImageDescription, m_Make, m_Model, m_Software, m_DateTime, m_Artist;
    int m_ImagesInFile = 0;
    long m_BaseOffset = 0;

private:
    // Reads the directory at offset (from the TIFF header); 0 usable, else 4.
    int GetIFD(std::FILE *file, std::uint32_t offset);
};
