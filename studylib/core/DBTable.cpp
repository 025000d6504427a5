/*
 * Reads and writes '|'-separated records through a file class that buffers its reads. A table
 * opens the file, steps over the header line and calls ReadARec until the logical position reaches
 * the file's length; derived tables supply that method, since the base form throws. Fields parse
 * themselves from the buffered file and write themselves back with their separator. Records own
 * their fields and the table owns its records and its file. The buffer runs ahead of what has been
 * consumed, so the position, seek and write overrides correct for the unread bytes.
 */
#include "DBTable.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "BrondiException.h"
#include "PathUtils.h"
#include "TextUtils.h"

IMPLEMENT_DYNAMIC(CDBFile, CFile)
IMPLEMENT_DYNAMIC(CDBField, CObject)
IMPLEMENT_DYNAMIC(CDBFieldInt, CDBField)
IMPLEMENT_DYNAMIC(CDBFieldString, CDBField)
IMPLEMENT_DYNAMIC(CDBRecord, CObject)
IMPLEMENT_DYNAMIC(CDBTable, CObject)

namespace {
constexpr char kBaseMethod[] = "Base class method must be overwritten.";
constexpr char kProgrammingError[] = "Programming error";
}  // namespace

// ---- CDBFile

int CDBFile::GetChar()
{
    if (m_next >= m_filled) {
        m_next = 0;
        // Both marks are cleared before the read, so if it throws the buffer is empty rather than
        // full of old bytes.
        m_filled = 0;
        m_filled = CFile::Read(m_buffer, sizeof m_buffer);
        if (m_filled == 0)
            return -1;
    }
    // Without the cast a 0xFF byte could come out as -1 and look like the end of the file.
    return static_cast<unsigned char>(m_buffer[m_next++]);
}

void CDBFile::SkipLine()
{
    int c;
    do {
        c = GetChar();
    } while (c != -1 && c != '\n');
}

CString CDBFile::ReadField()
{
    std::string text;
    // A line feed ends a field too. From "12|abc|\n" two calls give "12" and "abc" and leave the
    // line feed unread; a third gives an empty text and consumes it.
    for (int c = GetChar(); c != -1 && c != '|' && c != '\n'; c = GetChar()) {
        if (text.size() < static_cast<size_t>(kMaxFieldChars))
            text += static_cast<char>(c);
    }
    return CString(std::move(text));
}

UINT CDBFile::Read(void *buffer, UINT count)
{
    // m_next never passes m_filled, so the unsigned difference cannot wrap. With 10 bytes unread
    // and 30 asked for, 10 are copied here and 20 come from the file below.
    UINT fromBuffer = std::min(count, m_filled - m_next);
    std::memcpy(buffer, m_buffer + m_next, fromBuffer);
    m_next += fromBuffer;
    if (fromBuffer == count)
        return count;
    return fromBuffer + CFile::Read(static_cast<char *>(buffer) + fromBuffer, count - fromBuffer);
}

void CDBFile::DropBuffer()
{
    // The file itself stands at the end of the buffered block: after filling 4096 bytes and
    // consuming 100 it must go back 3996. The cast comes before the minus because UINT would wrap,
    // and the base Seek is named because the override calls this method.
    if (m_filled > m_next)
        CFile::Seek(-static_cast<std::int64_t>(m_filled - m_next), current);
    m_next = 0;
    m_filled = 0;
}

void CDBFile::Write(const void *buffer, UINT count)
{
    // Without this the bytes would land after the read-ahead instead of at the position the caller
    // sees.
    DropBuffer();
    CFile::Write(buffer, count);
}

std::uint64_t CDBFile::Seek(std::int64_t offset, UINT from)
{
    DropBuffer();
    return CFile::Seek(offset, from);
}

std::uint64_t CDBFile::GetPosition() const { return CFile::GetPosition() - (m_filled - m_next); }

void CDBFile::Close()
{
    // The table opens this same object again for its next file, so unread bytes of the old one
    // must not remain.
    m_next = 0;
    m_filled = 0;
    CFile::Close();
}

void CDBFile::Abort()
{
    m_next = 0;
    m_filled = 0;
    CFile::Abort();
}

// ---- Fields

std::int32_t CDBField::GetIVal() const { ThrowBrondiException("CDBField::GetIVal", __LINE__, kBaseMethod, kProgrammingError); }

// The int field does not override this form, nor the string field GetIVal, so asking a field for
// the other type throws.
CString CDBField::GetSVal() const { ThrowBrondiException("CDBField::GetSVal", __LINE__, kBaseMethod, kProgrammingError); }

void CDBField::Read(CDBFile &) { ThrowBrondiException("CDBField::Read", __LINE__, kBaseMethod, kProgrammingError); }

void CDBField::Write(CFile &) const { ThrowBrondiException("CDBField::Write", __LINE__, kBaseMethod, kProgrammingError); }

std::int32_t CDBFieldInt::GetIVal() const
{
    if (!m_bSet)
        ThrowBrondiException("CDBFieldInt::GetIVal", __LINE__, "Value has not been set.", "Sanity check");
    return m_nValue;
}

void CDBFieldInt::Read(CDBFile &file)
{
    CString text = file.ReadField();
    std::int32_t value = 0;
    // Text that does not parse still leaves the field set, with the value 0, so GetIVal and Write
    // accept it.
    if (!ParseInt32(text, value))
        value = 0;
    m_nValue = value;
    m_bSet = true;
}

void CDBFieldInt::Write(CFile &file) const
{
    if (!m_bSet)
        ThrowBrondiException("CDBFieldInt::Write", __LINE__, "A value has not been set.", "Sanity check");
    CString text;
    text.Format("%ld|", static_cast<long>(m_nValue));
    file.Write(text.GetString(), static_cast<UINT>(text.GetLength()));
}

CString CDBFieldString::GetSVal() const
{
    if (!m_bSet)
        ThrowBrondiException("CDBFieldString::GetSVal", __LINE__, "Value has not been set.", "Sanity check");
    return m_strValue;
}

void CDBFieldString::Read(CDBFile &file)
{
    m_strValue = file.ReadField();
    m_bSet = true;
}

void CDBFieldString::Write(CFile &file) const
{
    if (!m_bSet)
        ThrowBrondiException("CDBFieldString::Write", __LINE__, "Value has not been set.", "Sanity check");
    CString text = m_strValue + "|";
    file.Write(text.GetString(), static_cast<UINT>(text.GetLength()));
}

// ---- CDBRecord

CDBRecord::~CDBRecord()
{
    for (CDBField *field : m_Fields)
        delete field;
}

int CDBRecord::Read(CDBFile &) { ThrowBrondiException("CDBRecord::Read", __LINE__, kBaseMethod, kProgrammingError); }

int CDBRecord::SetField(int n, CDBField *field)
{
    if (n < 0)
        return 1;
    // Setting field 5 of an empty record makes six slots. The slots skipped hold null, which
    // GetField may hand out and Write refuses.
    if (n >= m_Fields.GetSize())
        m_Fields.SetSize(n + 1);
    // Storing the pointer a slot already holds must not free it.
    if (m_Fields[n] != field)
        delete m_Fields[n];
    m_Fields[n] = field;
    return 0;
}

int CDBRecord::GetField(int n, CDBField **field) const
{
    if (n < 0 || n >= m_Fields.GetSize())
        return 1;
    *field = m_Fields[n];
    return 0;
}

void CDBRecord::Write(CFile &file) const
{
    for (const CDBField *field : m_Fields) {
        // Checked field by field, so the fields before a missing one have already gone to the file
        // when this throws.
        if (!field)
            ThrowBrondiException("CDBRecord::Write", __LINE__, "A field has not been made.", "Sanity check");
        field->Write(file);
    }
    file.Write("\n", 1);
}

// ---- CDBTable

CDBTable::CDBTable() : m_pFile(new CDBFile) {}

CDBTable::~CDBTable()
{
    // Abort rather than Close, because Close can throw and a destructor must not.
    m_pFile->Abort();
    DeleteRecords();
    delete m_pFile;
}

void CDBTable::DeleteRecords()
{
    for (CDBRecord *record : m_Records)
        delete record;
    // RemoveAll drops only the pointers, so the records have to be deleted first.
    m_Records.RemoveAll();
}

int CDBTable::Open(const char *path, BOOL create)
{
    // Cleared first, so a failed open leaves no drive letter from an earlier table.
    m_cDrive = 0;
    if (m_bOpen)
        Close();
    std::string file = ToSlashPath(ToStdString(path));
    struct stat st;
    bool exists = ::stat(file.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return CFileException::accessDenied;
    // Other stat failures go on to the real open, which reports their cause. errno is still stat's
    // here, as no call comes between.
    if (!exists && errno == ENOENT && !create)
        return CFileException::fileNotFound;

    CFileException error;
    // modeCreate alone would empty an existing table; modeNoTruncate keeps its records.
    UINT flags = create ? (CFile::modeReadWrite | CFile::modeCreate | CFile::modeNoTruncate) : CFile::modeRead;
    // A failure without a cause must not return none, which is 0 and means success to the caller.
    if (!m_pFile->Open(file.c_str(), flags, &error))
        return error.m_cause != CFileException::none ? error.m_cause : CFileException::genericException;
    try {
        if (m_pFile->GetLength() == 0) {
            // Only a table opened for writing gets a header; an empty file
            // opened for reading simply holds no record.
            if (create)
                m_pFile->Write("0\n", 2);
        } else {
            m_pFile->SkipLine();
        }
    } catch (CException *e) {
        int cause = CFileException::genericException;
        if (auto *fe = dynamic_cast<CFileException *>(e); fe && fe->m_cause != CFileException::none)
            cause = fe->m_cause;
        e->Delete();
        // m_bOpen is still false, so Close would skip the file; it has to be let go here.
        m_pFile->Abort();
        return cause;
    }
    m_bOpen = true;
    if (file.size() >= 2 && file[1] == ':' && std::isalpha(static_cast<unsigned char>(file[0])))
        m_cDrive = file[0];
    return 0;
}

int CDBTable::Close()
{
    if (m_bOpen) {
        // Cleared before the file is closed, so if that throws, a later Close does not try again.
        m_bOpen = false;
        m_pFile->Close();
    }
    return 0;
}

int CDBTable::GetCount() const { return static_cast<int>(m_Records.GetSize()); }

const CDBRecord *CDBTable::GetRecord(int n) const
{
    return (n >= 0 && n < m_Records.GetSize()) ? m_Records[n] : nullptr;
}

int CDBTable::ReadAll()
{
    if (!m_bOpen)
        return 1;
    try {
        // Starts from the top whatever was read before, so the header is skipped exactly once.
        m_pFile->SeekToBegin();
        m_pFile->SkipLine();
        // This is the consumed position, not the file's own: in a 300-byte table with header "0\n"
        // the file stands at 300 after one fill, but this gives 2. A ReadARec that returns 0 must
        // have consumed something, or the loop never ends.
        while (m_pFile->GetPosition() < m_pFile->GetLength()) {
            if (ReadARec() != 0)
                return 1;
        }
    } catch (CException *e) {
        // The library's own exceptions end here too, so the base ReadARec's error reaches the
        // caller only as 1.
        e->Delete();
        return 1;
    }
    return 0;
}

int CDBTable::WriteAll()
{
    // Unlike in ReadAll, exceptions pass through to the caller. After Open with create, writing
    // starts just behind the header line, because Write first gives up the read-ahead.
    for (const CDBRecord *record : m_Records)
        record->Write(*m_pFile);
    return 0;
}

int CDBTable::ReadARec() { ThrowBrondiException("CDBTable::ReadARec", __LINE__, kBaseMethod, kProgrammingError); }
