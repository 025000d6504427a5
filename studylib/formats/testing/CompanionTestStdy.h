// A test-only study format: a small text header file that names a companion
// data file beside it.  It has what the study core asks of a format (probe,
// header, summary, companion file, taking in the further files of a study,
// image readers) so that every path of the saver, the factory, the format
// contract and the tools can be tested before a real format is linked in.
//
// Header file:
//   CTH1
//   name=<patient name>   id=...   desc=...   date=...
//   width=<n>   height=<n>   images=<n>   slots=<n>   bits=8|16|32 (16 when absent)
//   data=<companion file name, in the header's folder>
// Data file: for each image, its time slots one after the other, each
// width x height samples, little-endian, rows from the top.
#pragma once

#include <string>

#include "FormatStdy.h"

class CCompanionTestStdy : public CFormatStdy<CCompanionTestStdy> {
    DECLARE_SERIAL(CCompanionTestStdy)
public:
    CCompanionTestStdy() = default;
    CCompanionTestStdy(const char *path, int fileSize) : CFormatStdy<CCompanionTestStdy>(path, fileSize) {}
    CCompanionTestStdy(const CCompanionTestStdy &other);

    // The code the summary gives (the study type the format stands in for).
    static const char *s_typeCode;
    static constexpr const char *kTypeCode = "intf";
    static constexpr const char *kTypeName = "Companion test study";
    // Like the single-image formats, a copy reads its header again on first use.
    static constexpr bool kCopiesHeader = false;

    // Writes a header file and its companion (data bytes) for tests.
    static void WriteFiles(const std::string &headerPath, const std::string &dataName, const std::string &name,
                           const std::string &id, const std::string &desc, int images, int slots,
                           const std::string &data, int width = 64, int height = 64, int bits = 16);

    // Writes the files "<base>.cth" and "<base>.raw" in the folder and makes
    // their study with a saver there (the caller owns it).
    static CCompanionTestStdy *MakeWithSaver(const std::string &folder, const std::string &base,
                                             const char *name = "Doe John", int images = 3, int slots = 1);

    // The format contract.
    int ProbeSignature(CFile &file);
    std::int16_t ReadHead();
    void FillStdyInfo(StudyInfo &info);
    static const CRuntimeClass *ReaderClass();
    void InitReader(CImage &image, int n);

    bool CanHaveAuxStudy() override { return true; }
    bool IsMyAuxStudy(CFDS *file) override { return TakeInAuxStudy(file); }
    bool GetAuxClaimKey(std::string &key) override { return TakeInAuxKey(key); }
    const char *GetAuxFileName() override;
    int GetNumTimeSlots() override;

    std::string m_name, m_id, m_desc, m_date, m_dataPath;
    int m_width = 0, m_height = 0, m_images = 0, m_slots = 1, m_bits = 16;
};

// The test format's image reader: the frames of one image from the data file.
class CCompanionTestImage : public CImage {
    DECLARE_DYNCREATE(CCompanionTestImage)
public:
    CCompanionTestImage() = default;
    ~CCompanionTestImage() override;
    void ICCompanionTestImage(int index, const char *dataPath, CCompanionTestStdy *study);
    void GetRawImage(int frame, void *destination) override;
};
