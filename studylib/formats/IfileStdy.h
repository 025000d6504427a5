// Interfile studies: a text header that names its data file (or carries the
// pixels after its text), read into an IntfHeader record.  Header and data
// file are deleted, moved and copied together; single-image studies of the
// same patient, description, kind and matrix gather into one study.
#pragma once

#include <cstring>
#include <string>

#include "FormatStdy.h"
#include "IntfHeader.h"

class CIfileStdy : public CFormatStdy<CIfileStdy> {
    DECLARE_SERIAL(CIfileStdy)
public:
    static constexpr const char *kTypeCode = "intf";
    static constexpr const char *kTypeName = "Interfile";
    // File kinds of the records: the study's own header, a gathered one.
    static constexpr int kKindHeader = 10;
    static constexpr int kKindGathered = 11;

    CIfileStdy() { std::memset(&m_Intf, 0, sizeof m_Intf); }
    CIfileStdy(const char *path, int fileSize);
    CIfileStdy(const CIfileStdy &other);
    ~CIfileStdy() override;

    // The format contract.
    int ProbeSignature(CFile &file);
    std::int16_t ReadHead();
    void FillStdyInfo(StudyInfo &info);
    static const CRuntimeClass *ReaderClass();
    void InitReader(CImage &image, int n);

    std::int16_t GetStdyInfo(StudyInfo *out) override;
    std::int16_t InitImage(int n, CImage **out) override;
    bool CanHaveAuxStudy() override { return true; }
    bool IsMyAuxStudy(CFDS *file) override;
    const char *GetAuxFileName() override;
    CString GetModality() override;
    int DelOurFile(CFDS *file) override;
    int CopyOurFile(CFDS *file, const char *folder) override;
    CFDS *CopyOurFileUnique(CFDS *file, const char *folder, CFDS **companionCopy) override;
    CFDS *StageOurFileUnique(CFDS *file, CStagedStudyFiles &set, CFDS **companionCopy) override;
    int MoveOurFile(CFDS *file, const char *folder) override;

    // Releases the record's texts and streams and clears it.
    void FreeHeader();
    // True when the pixels are in a data file of their own.
    bool HasOwnDataFile() const { return m_Intf.dataPath && m_Intf.dataPath != m_Intf.headerPath; }

    IntfHeader m_Intf;

private:
    // A record of the data file of a usable header, or null when the pixels follow the header.
    CFDS *DataFileRecord(const char *context);
    // The data file of the header at path when the pixels are in a file of
    // their own (true); a header that cannot be read throws.
    bool OwnDataFileOf(const std::string &header, const char *context, std::string *dataPath);
    // The original header's text naming dataName as its data file.
    static std::string HeaderNaming(const std::string &original, const std::string &dataName);
    // Writes the copied header again, naming the copied data file.
    static void RewriteHeader(const std::string &original, const std::string &copy, const std::string &dataName);
};
