// The description of a transfer-file study: a key/value text that names the
// patient and study, the pixel layout of the images in the data file and,
// per image, one "STFimage" entry.  The library only reads descriptions.
#pragma once

#include <cstdint>

#include "KeyValueFile.h"
#include "afx.h"

// One "STFimage" line: nine numbers.  The third is the image's byte offset
// in the data file, counted from the end of the header.
class CStfImageEntry : public CObject {
public:
    static constexpr int kValues = 9;

    CStfImageEntry() = default;
    CStfImageEntry(const CStfImageEntry &other) : CObject() { *this = other; }
    CStfImageEntry &operator=(const CStfImageEntry &other);

    std::int32_t GetValue(int index) const;
    void SetValue(int index, std::int32_t value);
    std::int32_t GetOffset() const { return m_aValues[2]; }

private:
    std::int32_t m_aValues[kValues] = {};
};

class CStfFile : public CKeyValueFile {
    DECLARE_SERIAL(CStfFile)
public:
    // Values of "data compression".
    enum : std::int32_t { COMPRESSION_NONE = 0, COMPRESSION_JPEG = 1 };

    CStfFile();
    ~CStfFile() override;

    // Copies every value and appends copies of the other's image entries.
    void CopyFrom(const CStfFile &other);

    const CString &GetPatientName() const { return m_strPatientName; }
    const CString &GetPatientId() const { return m_strPatientId; }
    const CString &GetPatientSex() const { return m_strPatientSex; }
    const CString &GetStudyId() const { return m_strStudyId; }
    const CString &GetOriginalInstitution() const { return m_strOriginalInstitution; }
    const CString &GetDataDescription() const { return m_strDataDescription; }
    const CString &GetModality() const { return m_strModality; }
    const CString &GetTypeOfData() const { return m_strTypeOfData; }
    const CString &GetStudyDate() const { return m_strStudyDate; }
    const CString &GetOriginatingSystem() const { return m_strOriginatingSystem; }
    float GetSliceSeparation() const { return m_fSliceSeparation; }
    float GetSliceThickness() const { return m_fSliceThickness; }
    bool IsBigEndian() const { return m_bBigEndian; }
    // COMPRESSION_NONE, COMPRESSION_JPEG, or -253 for a name the table lacks.
    std::int32_t GetCompression() const { return m_nCompression; }
    std::int32_t GetNumImages() const { return m_nNumImages; }
    std::int32_t GetBytesPerPixel() const { return m_nBytesPerPixel; }
    // Bits per pixel for 1 to 4 bytes; 0 for any other count, which no reader
    // can use (and whose product with 8 may not even fit an int).
    int GetBitsPerPixel() const { return m_nBytesPerPixel >= 1 && m_nBytesPerPixel <= 4 ? m_nBytesPerPixel * 8 : 0; }
    std::int32_t GetMatrixSize1() const { return m_nMatrixSize1; }
    std::int32_t GetMatrixSize2() const { return m_nMatrixSize2; }
    std::int32_t GetHeaderSize() const { return m_nHeaderSize; }

    int GetNumEntries() const { return static_cast<int>(m_aEntries.GetSize()); }
    // Entry n; an index outside the entries throws the library exception.
    const CStfImageEntry &GetEntry(int n) const;
    // The images a reader can use: as many as both "number of images" and the entries allow.
    int GetUsableImageCount() const;
    // Where image n's pixel data start in the data file: "hdrsize" plus the
    // entry's offset.  A negative result or a bad n throws the library exception.
    std::int64_t GetImageDataOffset(int n) const;

    void ClearObject() override;
    void DoItemInt(int code, const char *name, std::int32_t value) override;
    void DoItemIList(int code, const char *name, const std::int32_t *values, int count) override;
    void DoItemText(int code, const char *name, const char *text) override;
    void DoItemFloat(int code, const char *name, float value) override;
    void BeginRead() override;

private:
    CString m_strPatientName;
    CString m_strPatientId;
    CString m_strPatientSex;
    CString m_strStudyId;
    CString m_strOriginalInstitution;
    CString m_strDataDescription;
    CString m_strModality;
    CString m_strTypeOfData;
    CString m_strStudyDate;
    CString m_strOriginatingSystem;
    float m_fSliceSeparation = 0;
    float m_fSliceThickness = 0;
    bool m_bBigEndian = false;
    std::int32_t m_nCompression = COMPRESSION_NONE;
    std::int32_t m_nNumImages = 0;
    std::int32_t m_nBytesPerPixel = 0;
    std::int32_t m_nMatrixSize1 = 0;
    std::int32_t m_nMatrixSize2 = 0;
    std::int32_t m_nHeaderSize = 0;
    COwningPtrArray<CStfImageEntry> m_aEntries;
};
