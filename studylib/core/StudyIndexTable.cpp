/*
 * Reads an index file into records held in memory and answers questions about them by record
 * number. ReadIndexFile empties the table, opens the file, reads and closes it; ReadARec adds one
 * record per call, which CStudyIndexRecord::Read fills by field position. The getters then work on
 * the records alone, without the file.
 */
#include "StudyIndexTable.h"

#include <cctype>
#include <cstring>

IMPLEMENT_DYNAMIC(CStudyIndexRecord, CDBRecord)
IMPLEMENT_DYNAMIC(CStudyIndexTable, CDBTable)

// ---- CStudyIndexRecord

int CStudyIndexRecord::Read(CDBFile &file)
{
    // Null slots let the handler below delete the whole array, however far the loop came.
    CDBField *fields[kFieldCount] = {};
    try {
        for (int n = 0; n < kFieldCount; ++n) {
            // This relies on the enum's order: the numbers below kNumImages (0 to 5) are texts,
            // and 6 to 10 are integers.
            if (n < kNumImages)
                fields[n] = new CDBFieldString;
            else
                fields[n] = new CDBFieldInt;
            fields[n]->Read(file);
        }
        file.SkipLine();
    } catch (CException *e) {
        for (CDBField *field : fields)
            delete field;
        e->Delete();
        return 1;
    }
    // The fields go to the record after the whole line was read, so a failed read does not leave
    // it half filled.
    for (int n = 0; n < kFieldCount; ++n)
        SetField(n, fields[n]);
    return 0;
}

CString CStudyIndexRecord::GetText(int n) const
{
    CDBField *field = nullptr;
    if (GetField(n, &field) != 0 || !field || !field->IsSet())
        return CString();
    return field->GetSVal();
}

std::int32_t CStudyIndexRecord::GetNumber(int n) const
{
    CDBField *field = nullptr;
    if (GetField(n, &field) != 0 || !field || !field->IsSet())
        return 0;
    return field->GetIVal();
}

void CStudyIndexRecord::FillStudyInfo(StudyInfo &info) const
{
    std::memset(&info, 0, sizeof info);
    SetInfoText(info.patientName, GetText(kPatientName));
    SetInfoText(info.patientId, GetText(kPatientId));
    SetInfoText(info.description, GetText(kDescription));
    SetInfoText(info.date, GetText(kDate));
    SetInfoText(info.typeCode, GetText(kTypeCode));
    info.numImages = GetNumber(kNumImages);
    info.numTimeSlots = GetNumber(kNumTimeSlots);
    info.width = GetNumber(kWidth);
    info.height = GetNumber(kHeight);
    info.bitsPerPixel = GetNumber(kBitsPerPixel);
}

CString CStudyIndexRecord::GetSaverPath(char driveLetter) const
{
    // Kept whole: a path cut to a fixed length would name another file.
    CString path = GetText(kSaverPath);
    // "C:/a" with drive letter 'E' becomes "E:/a", while "/data/a" stays as it is. The cast is
    // needed because isalpha is undefined for negative char values.
    if (driveLetter != 0 && path.GetLength() >= 2 && path[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(path[0])))
        path.SetAt(0, driveLetter);
    return path;
}

// ---- CStudyIndexTable

void CStudyIndexTable::Clear() { DeleteRecords(); }

int CStudyIndexTable::Load(const char *path, BOOL create)
{
    Clear();
    return Open(path, create);
}

int CStudyIndexTable::ReadIndexFile(const char *path)
{
    if (Load(path, FALSE) == 0) {
        ReadAll();
        try {
            Close();
        } catch (CException *e) {
            // The records are already in memory, so a failed close does not cost them.
            e->Delete();
        }
    }
    return GetCount();
}

int CStudyIndexTable::ReadARec()
{
    CStudyIndexRecord *record = new CStudyIndexRecord;
    if (record->Read(*m_pFile) != 0) {
        delete record;
        return 1;
    }
    m_Records.Add(record);
    return 0;
}

const CStudyIndexRecord *CStudyIndexTable::GetIndexRecord(int n) const
{
    return static_cast<const CStudyIndexRecord *>(GetRecord(n));
}

int CStudyIndexTable::GetStudyInfoAt(int n, StudyInfo &info) const
{
    const CStudyIndexRecord *record = GetIndexRecord(n);
    if (!record)
        return 1;
    record->FillStudyInfo(info);
    return 0;
}

void CStudyIndexTable::RemoveRecord(int n)
{
    if (n < 0 || n >= m_Records.GetSize())
        return;
    // The array holds plain pointers, so the record is deleted before its slot goes. Later records
    // move down by one.
    delete m_Records[n];
    m_Records.RemoveAt(n);
}

CString CStudyIndexTable::GetSaverPathAt(int n) const
{
    const CStudyIndexRecord *record = GetIndexRecord(n);
    return record ? record->GetSaverPath(m_cDrive) : CString();
}

CString MakeIndexRecordLine(const StudyInfo &info)
{
    CString line;
    // The precisions cut long texts, and the tabs do the aligning. With 12 images and 3 time slots
    // the count column reads " 12/ 3".
    line.Format("%-.24s\t%-.12s\t%-.22s\t%3d", info.patientName, info.patientId, info.description,
                static_cast<int>(info.numImages));
    if (info.numTimeSlots > 1)
        line.AppendFormat("/%2d", static_cast<int>(info.numTimeSlots));
    line.AppendFormat("\t%-9.9s\t%4.4s", info.date, info.typeCode);
    return line;
}
