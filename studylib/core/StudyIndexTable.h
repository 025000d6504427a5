// The reader of a study folder's index file "Brondi.qvi": one line per study
// with patient, description, date, type code, saver path and image sizes.
#pragma once

#include "DBTable.h"
#include "StudyInfo.h"

class CStudyIndexRecord : public CDBRecord {
    DECLARE_DYNAMIC(CStudyIndexRecord)
public:
    // Field numbers, in file order.
    enum {
        kPatientName,
        kPatientId,
        kDescription,
        kDate,
        kTypeCode,
        kSaverPath,
        kNumImages,
        kNumTimeSlots,
        kWidth,
        kHeight,
        kBitsPerPixel,
        kFieldCount
    };

    CStudyIndexRecord() = default;

    // Six text fields and five integer fields, then the rest of the line is
    // skipped.  0 on success; 1 when the file could not be read (nothing kept).
    int Read(CDBFile &file) override;

    // Field n's text or number; empty or 0 when the field is missing.
    CString GetText(int n) const;
    std::int32_t GetNumber(int n) const;

    // Clears the whole record, then copies the five texts (each cut to its
    // field) and the five numbers; type name and file count stay empty.
    void FillStudyInfo(StudyInfo &info) const;

    // The saver path; a leading drive ("C:") takes the given drive letter
    // when that is not 0, so that a folder moved to another drive still works.
    CString GetSaverPath(char driveLetter) const;
};

class CStudyIndexTable : public CDBTable {
    DECLARE_DYNAMIC(CStudyIndexTable)
public:
    static constexpr char kFileName[] = "Brondi.qvi";

    CStudyIndexTable() = default;
    ~CStudyIndexTable() override = default;

    // Deletes every record; the file is not touched.
    void Clear();
    // Clear, then Open.  Reading and closing are the caller's.
    int Load(const char *path, BOOL create);
    // Clear, then Load, ReadAll and Close; a file that cannot be opened
    // leaves the table empty.  Returns the record count.
    int ReadIndexFile(const char *path);

    int ReadARec() override;

    const CStudyIndexRecord *GetIndexRecord(int n) const;
    // Deletes record n; nothing happens outside 0 .. count - 1.
    void RemoveRecord(int n);
    // 0 with record n's study info, or 1 (info untouched) when n is outside
    // 0 .. count - 1.
    int GetStudyInfoAt(int n, StudyInfo &info) const;
    // Record n's saver path with the table's drive letter, or the empty text
    // when n is outside 0 .. count - 1.
    CString GetSaverPathAt(int n) const;
};

// The one-line summary of an index record for the selection lists: patient
// name, id, description and image count ("/n" time slots when more than one),
// date and type code, tab-separated.
CString MakeIndexRecordLine(const StudyInfo &info);
