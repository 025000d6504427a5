// A small table engine for '|'-separated text files: one header line, then
// one record per line, every field followed by '|'.  Fields have no setters;
// tables are read from files made elsewhere.
#pragma once

#include <cstdint>

#include "afx.h"

// The table's file: reads go through a small buffer, since records are read
// one character at a time.
class CDBFile : public CFile {
    DECLARE_DYNAMIC(CDBFile)
public:
    static constexpr int kMaxFieldChars = 1023;

    CDBFile() = default;

    // One byte as 0-255, or -1 at the end.
    int GetChar();
    // Reads up to and including the next line feed, or to the end.
    void SkipLine();
    // The characters up to the next '|' or line feed (consumed, not stored) or
    // the end of the file.  At most kMaxFieldChars are kept; the rest of a
    // longer field is read and dropped, so the fields after it stay in place.
    CString ReadField();

    UINT Read(void *buffer, UINT count) override;
    void Write(const void *buffer, UINT count) override;
    std::uint64_t Seek(std::int64_t offset, UINT from) override;
    std::uint64_t GetPosition() const override;
    void Close() override;
    void Abort() override;

private:
    // Moves the file's own position back to the first unread buffered byte and
    // empties the buffer.
    void DropBuffer();

    char m_buffer[4096];
    UINT m_next = 0;
    UINT m_filled = 0;
};

class CDBField : public CObject {
    DECLARE_DYNAMIC(CDBField)
public:
    CDBField() = default;
    ~CDBField() override = default;
    virtual std::int32_t GetIVal() const;
    virtual CString GetSVal() const;
    virtual void Read(CDBFile &file);
    virtual void Write(CFile &file) const;

    bool IsSet() const { return m_bSet; }

protected:
    bool m_bSet = false;
};

class CDBFieldInt : public CDBField {
    DECLARE_DYNAMIC(CDBFieldInt)
public:
    CDBFieldInt() = default;
    std::int32_t GetIVal() const override;
    // A text without digits reads as 0.
    void Read(CDBFile &file) override;
    void Write(CFile &file) const override;

private:
    std::int32_t m_nValue = 0;
};

class CDBFieldString : public CDBField {
    DECLARE_DYNAMIC(CDBFieldString)
public:
    CDBFieldString() = default;
    CString GetSVal() const override;
    void Read(CDBFile &file) override;
    void Write(CFile &file) const override;

private:
    CString m_strValue;
};

class CDBRecord : public CObject {
    DECLARE_DYNAMIC(CDBRecord)
public:
    CDBRecord() = default;
    ~CDBRecord() override;
    CDBRecord(const CDBRecord &) = delete;
    CDBRecord &operator=(const CDBRecord &) = delete;

    // The record's own reading; the base form throws.
    virtual int Read(CDBFile &file);

    // Takes ownership of field at n (a field already there is deleted);
    // 0, or 1 for a negative n (the caller keeps the field).
    int SetField(int n, CDBField *field);
    // 0 with the field (possibly null) in *field, or 1 when there is no slot n.
    int GetField(int n, CDBField **field) const;
    int GetFieldCount() const { return static_cast<int>(m_Fields.GetSize()); }
    // Every field, then a line feed.
    void Write(CFile &file) const;

protected:
    CArray<CDBField *> m_Fields;
};

class CDBTable : public CObject {
    DECLARE_DYNAMIC(CDBTable)
public:
    CDBTable();
    ~CDBTable() override;
    CDBTable(const CDBTable &) = delete;
    CDBTable &operator=(const CDBTable &) = delete;

    // 0 on success; 2 when the file does not exist and create is off; else
    // the file-error cause.  create opens read-write (made when missing, never
    // truncated) and writes the header "0" into an empty file; otherwise the
    // file is opened read-only and its header line is skipped.
    virtual int Open(const char *path, BOOL create);
    virtual int Close();
    virtual int GetCount() const;
    // 0 at the end; 1 when a read failed (the records read so far stay).
    virtual int ReadAll();
    // Writes every record from the current position; no header.
    virtual int WriteAll();
    // Reads one record; 0 on success, 1 when it could not be read.  The base
    // form throws.
    virtual int ReadARec();

    bool IsOpen() const { return m_bOpen; }
    // The drive letter of the path the table was opened with, 0 without one.
    char GetDriveLetter() const { return m_cDrive; }
    const CDBRecord *GetRecord(int n) const;

protected:
    void DeleteRecords();

    bool m_bOpen = false;
    CDBFile *m_pFile;
    CArray<CDBRecord *> m_Records;
    char m_cDrive = 0;
};
