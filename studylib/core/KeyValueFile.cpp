/*
 * Reads and writes text records made of "key := value" lines, steered by a key table that must be
 * set first. For reading, ReadAll loads a window of the file, GetNextKey parses one line of it,
 * ConvertValue turns the text into the field for its type, and Dispatch hands that field to a
 * DoItem handler of the derived class. Refill slides the window on when a line runs past its end.
 * For writing, WriteAll has the derived class send its keys through the NewKey methods into a
 * temporary file, which is then put in place under the final name.
 */
#include "KeyValueFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "BrondiException.h"
#include "FileSteps.h"
#include "PathUtils.h"
#include "RefusedNames.h"
#include "StagedFiles.h"
#include "TextUtils.h"
#include "WorkRemoval.h"

IMPLEMENT_SERIAL(CKeyValueFile, CObject, 100)

namespace {

// While a key is being read this byte ends the data; inside a value it ends that value. NewKeyPriv
// refuses it in values, so that what is written can be read back.
constexpr char kEndOfData = 0x16;

// A file of the record that could not be made or named: the class
// library's file exception, or, where the disk refuses the name, a message
// that says so (such a disk tells it as a missing file).
[[noreturn]] void ThrowFileError(int err, const std::string &path)
{
    if (DiskRefusesName(path, err))
        ThrowRefusedName("CKeyValueFile::WriteAll", __LINE__, path);
    AfxThrowFileException(CFileException::OsErrorToCause(err), err, path.c_str());
}

// Line ends are left out on purpose: skipping them here would join an empty line to the one after
// it.
bool IsLeadingBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }
char FoldLetter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Keys and values keep at most 255 characters: the first 254 and the last.
void AppendCapped(std::string &text, char c)
{
    if (text.size() < static_cast<size_t>(CKeyValueFile::kMaxText))
        text += c;
    else
        text.back() = c;
}

bool IsNumberSeparator(char c) { return c == ' ' || c == '\t' || c == ','; }

// One number token of a value: its start, and whether a number could be read there.
struct NumberToken {
    bool readable;
    std::int32_t value;
};

// Splits the text at blanks, tabs and commas, a run of them counting as one, so "1,,2" gives two
// tokens. An unreadable token is kept with value 0, because the callers differ in whether it ends
// the list or voids the whole value. Text after the first max tokens is ignored.
std::vector<NumberToken> ReadNumberTokens(const std::string &text, size_t max)
{
    std::vector<NumberToken> tokens;
    size_t i = 0;
    while (tokens.size() < max) {
        while (i < text.size() && IsNumberSeparator(text[i]))
            ++i;
        if (i >= text.size())
            break;
        size_t end = i;
        while (end < text.size() && !IsNumberSeparator(text[end]))
            ++end;
        std::string token = text.substr(i, end - i);
        NumberToken t{false, 0};
        t.readable = ParseInt32(token.c_str(), t.value);
        if (!t.readable)
            t.value = 0;
        tokens.push_back(t);
        i = end;
    }
    return tokens;
}

// Puts low into bits 0 to 15 and high into bits 16 to 31, dropping whatever does not fit in 16
// bits. Low 5 and high 2 give 2 * 65536 + 5 = 131077. The shift is done unsigned so that a
// negative high half is well defined.
std::int32_t Pack16(std::int32_t low, std::int32_t high)
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(high) << 16)
                                     | (static_cast<std::uint32_t>(low) & 0xFFFFu));
}

}  // namespace

// ClearObject deletes m_pFile, so that pointer must already be null when this body runs.
CKeyValueFile::CKeyValueFile() { CKeyValueFile::ClearObject(); }

CKeyValueFile::~CKeyValueFile()
{
    delete m_pFile;
}

void CKeyValueFile::ClearObject()
{
    // The key table is set once for the object's life and stays.
    delete m_pFile;
    // Cleared at once, since the destructor and a second ClearObject delete the pointer again.
    m_pFile = nullptr;
    SetFileName(nullptr);
    m_bOpen = false;
}

void CKeyValueFile::SetKeyTable(const KeyTableRow *table)
{
    // A second call throws even for the same table. m_nKeyIndex is a row number in the table in
    // use, so the two have to stay together.
    if (m_pKeyTable)
        ThrowBrondiException("CKeyValueFile::SetKeyTable", __LINE__, "Key table is already set", "Programming error");
    m_pKeyTable = table;
}

void CKeyValueFile::SetFileName(const char *name)
{
    m_strFileName = name ? name : "";
    // An empty stem is what tells WriteAll and Publish to replace the named file instead of
    // looking for a free number. Setting a plain name therefore has to clear the numbered state
    // left by an earlier CreateNumberedFile.
    m_strNumberedStem.clear();
    m_strNumberedSuffix.clear();
    m_nNumber = 0;
}

// Makes no file on disk. It records the name and provides the CFile object whose presence WriteAll
// and NewKeyPriv check for; a file still open from earlier reading is dropped.
void CKeyValueFile::Create(const char *name)
{
    SetFileName(name);
    if (m_strFileName.IsEmpty())
        ThrowBrondiException("CKeyValueFile::Create", __LINE__, "No valid file has been specified.", "Sanity check");
    if (!m_pFile)
        m_pFile = new CFile;
    m_pFile->Abort();
    m_bOpen = false;
}

namespace {
std::string NumberedName(const std::string &stem, int number, const std::string &suffix)
{
    char text[16];
    // Two digits are a minimum, not a limit: 7 becomes "07" and 100 becomes "100".
    std::snprintf(text, sizeof text, "%02d", number);
    return stem + text + suffix;
}
}  // namespace

// Chooses the first free name of a series: base "/data/abc" with extension "txt" tries
// "/data/abc_00.txt", then "/data/abc_01.txt" and so on. The choice is provisional, as Publish
// moves to a later number if the name is taken before the record is finished.
void CKeyValueFile::CreateNumberedFile(const char *base, const char *extension)
{
    // Only the file-name part is cut, so the folder stays the one asked for.
    std::string folder, rest = ToStdString(base);
    size_t sep = rest.find_last_of("/\\");
    if (sep != std::string::npos) {
        folder = rest.substr(0, sep + 1);
        rest.erase(0, sep + 1);
    }
    // Longer names lose their end, so two names with the same first 64 characters share one series
    // of numbers.
    if (rest.size() > 64)
        rest.resize(64);
    const std::string stem = folder + rest + "_", suffix = "." + ToStdString(extension);
    // Nothing is made here: an empty file under the name would stand as a
    // record if the writer died before WriteAll.  WriteAll takes the name
    // when it publishes the finished file.  A name that another writer's
    // set is about to give (it may be another computer's, killed half-way)
    // is passed over too: readers would not list the record under it.
    const std::set<std::string> inFlight = fileio::FilesInFlight(folder.empty() ? "./" : folder);
    for (int n = 0; n < kMaxNumbered; ++n) {
        const std::string name = NumberedName(stem, n, suffix);
        struct stat st;
        // lstat does not follow links, so a link that leads nowhere still counts as a taken name.
        // The folder is cut off because the names in flight are compared without it.
        if (::lstat(name.c_str(), &st) == 0 || inFlight.count(name.substr(folder.size())))
            continue;
        // Only ENOENT shows that the name is free. Another failure, such as a folder that may not
        // be searched, says nothing about the name and ends the search.
        if (errno != ENOENT) {
            if (DiskRefusesName(name, errno))
                ThrowRefusedName("CKeyValueFile::CreateNumberedFile", __LINE__, name);
            CFileException *e = new CFileException(CFileException::OsErrorToCause(errno), errno, name.c_str());
            ThrowBrondiExceptionFrom("CKeyValueFile::CreateNumberedFile", __LINE__, e, "");
        }
        // Create has to come first: it calls SetFileName, which would wipe the three numbered
        // fields set below.
        Create(name.c_str());
        m_strNumberedStem = stem;
        m_strNumberedSuffix = suffix;
        m_nNumber = n;
        return;
    }
    ThrowNoFreeNumber("CKeyValueFile::CreateNumberedFile", __LINE__);
}

void CKeyValueFile::ThrowNoFreeNumber(const char *context, int line)
{
    ThrowBrondiException(context, line, "No free numbered file name.", "Consistency check");
}

// Calling this on an open file changes nothing, which lets ReadFromFile open the file before
// ReadAll does the same.
void CKeyValueFile::Open()
{
    if (!m_pFile)
        ThrowBrondiException("CKeyValueFile::Open", __LINE__, "Open with no file ", "Sanity check");
    if (!m_bOpen) {
        CFileException error;
        if (!m_pFile->Open(m_strFileName, CFile::modeRead | CFile::shareDenyNone, &error)) {
            // The local exception ends with this block, so its details are copied into one on the
            // heap that can travel with the throw.
            CFileException *e = new CFileException(error.m_cause, error.m_lOsError, error.m_strFileName);
            ThrowBrondiExceptionFrom("CKeyValueFile::Open", __LINE__, e, "");
        }
    }
    m_bOpen = true;
}

// Keeps the CFile object for a later Open. Closing a file that is not open is no error; only a
// missing file object is.
void CKeyValueFile::Close()
{
    if (!m_pFile)
        ThrowBrondiException("CKeyValueFile::Close", __LINE__, "Close with no file ", "Sanity check");
    if (m_bOpen)
        m_pFile->Abort();  // a read-only descriptor has nothing to lose on close
    m_bOpen = false;
}

// Turns library exceptions and lack of memory into FALSE, which also stands for a file whose first
// key is not the header. Handlers that ran before a failure are not undone, so after FALSE the
// derived object may hold part of the record.
BOOL CKeyValueFile::ReadFromFile(const char *name)
{
    try {
        SetFileName(name);
        if (!m_pFile)
            m_pFile = new CFile;
        Open();
        BOOL ok = ReadAll();
        Close();
        return ok;
    } catch (CBrondiException *e) {
        // These exceptions are thrown by pointer, so the catcher has to delete them.
        e->Delete();
    } catch (CException *e) {
        e->Delete();
    } catch (const std::bad_alloc &) {
    }
    // Needed for failures outside ReadAll, which cleans up after itself.
    if (m_pFile)
        m_pFile->Abort();
    m_bOpen = false;
    FreeReadBuffer();
    return FALSE;
}

void CKeyValueFile::FreeReadBuffer()
{
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<char>().swap(m_buffer);
    m_nPos = m_nBufLen = m_nLineStart = 0;
    m_bEndOfFile = false;
}

// Drops the lines already used and reads more behind the unfinished one. With a window of 100
// bytes and a line starting at 80, the 20 bytes from 80 on move to the front and up to 80 new ones
// follow. Parsing then restarts at 0, the beginning of that line. The result is true whenever the
// method returns; a line too long for the window throws.
bool CKeyValueFile::Refill()
{
    if (m_nLineStart == 0 && m_nBufLen == m_buffer.size()) {
        // The whole window holds one unfinished line: either the file ends
        // here or the line cannot be read.
        char probe;
        // One byte read past the window tells the two cases apart. It need not be kept, because
        // getting it leads straight to the exception.
        if (m_pFile->Read(&probe, 1) == 0) {
            m_bEndOfFile = true;
            return true;
        }
        ThrowBrondiException("CKeyValueFile::ReadAll", __LINE__, "Line longer than the read window.", "Format check");
    }
    std::memmove(m_buffer.data(), m_buffer.data() + m_nLineStart, m_nBufLen - m_nLineStart);
    m_nBufLen -= m_nLineStart;
    m_nPos = m_nLineStart = 0;
    // Room is at least 1 here, since the case of a full window with nothing to drop was handled
    // above. With no room the end test below could not succeed and the caller would loop without
    // progress.
    size_t room = m_buffer.size() - m_nBufLen;
    UINT got = 0;
    try {
        got = m_pFile->Read(m_buffer.data() + m_nBufLen, static_cast<UINT>(room));
    } catch (CException *e) {
        e->Delete();  // a failed read counts as no data
        got = 0;
    }
    m_nBufLen += got;
    // A short read is taken as the end of the file, and so is the failed read above, which leaves
    // got at 0.
    if (got < room)
        m_bEndOfFile = true;
    return true;
}

// GetNextKey commits nothing but the line start until the whole line is in the window, so the same
// line can be parsed again after a Refill. The loop ends because a Refill adds bytes, marks the
// end of the file or throws.
int CKeyValueFile::NextKeyRefilling()
{
    for (;;) {
        int code = GetNextKey();
        if (code != KVF_KEY_REFILL)
            return code;
        Refill();
    }
}

// Reads the whole record and passes its keys to the handlers in file order. TRUE means that the
// first key was the header; otherwise no item is dispatched. The header line itself is not passed
// on. An exception from parsing or from a handler leaves through here with the file closed.
BOOL CKeyValueFile::ReadAll()
{
    if (!m_pKeyTable)
        ThrowBrondiException("CKeyValueFile::ReadAll", __LINE__, "No key table.", "Programming error.");
    if (!m_pFile) {
        if (m_strFileName.IsEmpty())
            ThrowBrondiException("CKeyValueFile::ReadAll", __LINE__, "No valid file has been specified.",
                                 "Sanity check");
        // Opened once just to see that it can be, so that a failure leaves m_pFile null as it was.
        CFile probe;
        if (!probe.Open(m_strFileName, CFile::modeRead))
            ThrowBrondiException("CKeyValueFile::ReadAll", __LINE__, "Can't open file.", "");
        probe.Close();
        m_pFile = new CFile;
    }
    Open();
    // Runs on the way out of an exception as well as after a normal end, where Close has already
    // run and the second Abort finds nothing open.
    struct Cleanup {
        CKeyValueFile *self;
        ~Cleanup()
        {
            self->FreeReadBuffer();
            if (self->m_pFile)
                self->m_pFile->Abort();
            self->m_bOpen = false;
        }
    } cleanup{this};

    std::uint64_t length = m_pFile->GetLength();
    // The extra byte makes the first read of a small file come up short, which marks the end at
    // once: a 500-byte file gets a 501-byte buffer, reads 500 and needs no Refill. Larger files
    // are read through a window of m_nReadWindow bytes.
    size_t size = length + 1 < m_nReadWindow ? static_cast<size_t>(length + 1) : m_nReadWindow;
    try {
        m_buffer.assign(size, '\0');
    } catch (const std::bad_alloc &) {
        AfxThrowMemoryException();
    }
    m_nPos = m_nLineStart = 0;
    m_bEndOfFile = false;
    m_nBufLen = m_pFile->Read(m_buffer.data(), static_cast<UINT>(size));
    if (m_nBufLen < size)
        m_bEndOfFile = true;

    int first = NextKeyRefilling();
    bool isHeader = first == KVF_KEY_HEADER;
    // Called once per reading, before the first item and even when the header is missing, so an
    // override must not take it as a sign of a good file.
    BeginRead();
    if (isHeader) {
        for (;;) {
            int code = NextKeyRefilling();
            // The end key is optional: a record that simply runs out of data finishes the same
            // way.
            if (code == KVF_KEY_END || code == KVF_KEY_END_OF_DATA)
                break;
            Dispatch(code);
        }
    }
    Close();
    return isHeader ? TRUE : FALSE;
}

// Works on the fields that the last GetNextKey committed, so it must run before the next key is
// fetched. The item type picks the handler and the field that goes with it.
void CKeyValueFile::Dispatch(int code)
{
    // Handlers receive the table's spelling of the name; m_strKey holds the folded one and is
    // passed on just for unknown keys.
    const char *name = (m_pKeyTable && code != KVF_KEY_UNKNOWN) ? m_pKeyTable[m_nKeyIndex].name : "";
    if (code == KVF_KEY_UNKNOWN) {
        DoItemUnknown(code, m_strKey.c_str(), "");
        return;
    }
    switch (m_nItemType) {
    case KVF_TYPE_NULL: DoItemNull(code, name); break;
    case KVF_TYPE_BOOL: DoItemBool(code, name, m_bValue); break;
    case KVF_TYPE_CRECT: {
        CRect rect = m_rect;  // lives for the handler's call only
        DoItemCRect(code, name, &rect);
        break;
    }
    case KVF_TYPE_CSIZE: {
        CSize size = m_size;
        DoItemCSize(code, name, &size);
        break;
    }
    case KVF_TYPE_FLOAT: DoItemFloat(code, name, m_fValue); break;
    case KVF_TYPE_INT: DoItemInt(code, name, m_iValue); break;
    case KVF_TYPE_ILIST: DoItemIList(code, name, m_aList, m_nListCount); break;
    case KVF_TYPE_POINT: DoItemPoint(code, name, m_iValue); break;
    case KVF_TYPE_RECT: DoItemRect(code, name, m_aPair[0], m_aPair[1]); break;
    case KVF_TYPE_TEXT: DoItemText(code, name, m_strValue.c_str()); break;
    default:
        if (m_nItemType >= KVF_TYPE_USER_FIRST && m_nItemType <= KVF_TYPE_USER_LAST)
            DoItemUser(code, name, m_strValue.c_str());
        else
            DoItemUnknown(code, m_strKey.c_str(), "");
        break;
    }
}

// Finds the first row whose name matches without letter case, so of two rows with the same name
// the later one is not reached. Row 0 is not searched, which leaves index 0 free to mean no row.
int CKeyValueFile::LookUpKey(const std::string &key, int *type, int *index) const
{
    for (int i = 1; m_pKeyTable[i].code != KVF_KEY_TABLE_END; ++i) {
        if (StrCmpNoCase(m_pKeyTable[i].name, key.c_str()) == 0) {
            *type = m_pKeyTable[i].type;
            *index = i;
            return m_pKeyTable[i].code;
        }
    }
    *type = KVF_TYPE_UNKNOWN;
    *index = 0;
    return KVF_KEY_UNKNOWN;
}

// Parses one line with local variables and stores the result when the line is complete. The line "
// !Patient  Name := Smith" gives the key "patient name" and the value "Smith". KVF_KEY_REFILL
// means that the window ended inside the line and the caller must call Refill and try again.
int CKeyValueFile::GetNextKey()
{
    if (!m_pKeyTable)
        ThrowBrondiException("CKeyValueFile::GetNextKey", __LINE__, "No key table.", "Sanity check");
    const size_t len = m_nBufLen;
    const char *buf = m_buffer.data();
    size_t pos = m_nPos;
    // Set before parsing because Refill keeps the bytes from here on.
    m_nLineStart = pos;

    // The key: letters folded, '!' dropped before the first character, runs
    // of white space as one blank, trailing white space dropped.
    std::string key;
    bool pendingBlank = false;
    bool lineEnded = false;
    while (pos < len && IsLeadingBlank(buf[pos]))
        ++pos;
    for (;;) {
        if (pos >= len) {
            if (!m_bEndOfFile)
                return KVF_KEY_REFILL;
            if (key.empty())
                return KVF_KEY_END_OF_DATA;
            // The last line counts as complete even without a line end.
            lineEnded = true;
            break;
        }
        char c = buf[pos];
        if (c == kEndOfData)
            return KVF_KEY_END_OF_DATA;
        if (c == ':') {
            // A colon in the last byte of the window may be the first half of ":=", so the next
            // byte must be loaded before deciding. A colon without '=' after it stays in the key,
            // as in "time:10".
            if (pos + 1 >= len && !m_bEndOfFile)
                return KVF_KEY_REFILL;
            if (pos + 1 < len && buf[pos + 1] == '=') {
                pos += 2;
                break;
            }
        }
        if (IsLineEnd(c)) {
            ++pos;
            lineEnded = true;
            break;
        }
        ++pos;
        if (IsWhiteSpace(c)) {
            // The blank is merely noted here and written when another character follows, which is
            // how the white space before ":=" disappears.
            pendingBlank = !key.empty();
            continue;
        }
        if (c == '!' && key.empty())
            continue;
        if (pendingBlank)
            AppendCapped(key, ' ');
        pendingBlank = false;
        AppendCapped(key, FoldLetter(c));
    }

    int type = KVF_TYPE_UNKNOWN, index = 0;
    // No table holds a one-character name; such a line is a key the table lacks.
    int code = key.size() <= 1 ? KVF_KEY_UNKNOWN : LookUpKey(key, &type, &index);
    if (code == KVF_KEY_UNKNOWN)
        type = KVF_TYPE_UNKNOWN;

    std::string raw;
    // Without a positive code and type the line has no value to convert, and its remaining text is
    // skipped.
    bool haveValue = code > 0 && type > 0;
    if (haveValue && !lineEnded) {
        for (;;) {
            if (pos >= len) {
                if (!m_bEndOfFile)
                    return KVF_KEY_REFILL;
                lineEnded = true;
                break;
            }
            char c = buf[pos++];
            if (IsLineEnd(c)) {
                lineEnded = true;
                break;
            }
            // lineEnded stays false here, so the step below skips whatever follows this byte on
            // the line.
            if (c == kEndOfData)
                break;
            if (raw.empty() && IsWhiteSpace(c))
                continue;  // leading white space is not part of the value
            AppendCapped(raw, c);
        }
    }
    if (!lineEnded) {
        // Stops on the line end itself rather than behind it; the loop after this one moves past
        // it.
        while (pos < len && !IsLineEnd(buf[pos]))
            ++pos;
        if (pos >= len && !m_bEndOfFile)
            return KVF_KEY_REFILL;
    }
    // Blank lines, white space and NUL bytes up to the next line.
    while (pos < len && (IsWhiteSpace(buf[pos]) || buf[pos] == '\0'))
        ++pos;

    // The line is complete: commit it.
    m_nPos = pos;
    m_strKey = key;
    m_nKeyCode = code;
    m_nItemType = type;
    m_nKeyIndex = index;
    m_strValue.clear();
    if (haveValue) {
        CompactSpaces(raw);
        m_strValue = raw;
        ConvertValue();
    }
    return code;
}

// Fills the field that belongs to the item type. Only a bad boolean or an unknown type throws;
// unreadable numbers become 0, though how far that reaches depends on the type. For "5 x 7" a list
// keeps just the 5, a CRect has top 5 and zeros, a CSize is (5, 0), and a Rect is zero throughout.
void CKeyValueFile::ConvertValue()
{
    const std::string &v = m_strValue;
    switch (m_nItemType) {
    case KVF_TYPE_BOOL:
        // Only these two words are accepted, in either letter case; "1" or "yes" throws and ends
        // the reading.
        if (StrCmpNoCase(v.c_str(), "true") == 0)
            m_bValue = true;
        else if (StrCmpNoCase(v.c_str(), "false") == 0)
            m_bValue = false;
        else
            ThrowBrondiException("CKeyValueFile::GetNextKey", __LINE__, "Illegal boolean value.", "Data validation");
        break;
    case KVF_TYPE_INT:
        if (!ParseInt32(v.c_str(), m_iValue))
            m_iValue = 0;
        break;
    case KVF_TYPE_FLOAT:
        if (!ParseFloat(v.c_str(), m_fValue))
            m_fValue = 0;
        break;
    case KVF_TYPE_CSIZE: {
        auto t = ReadNumberTokens(v, 2);
        // Missing numbers are filled with 0, so "12" gives the size (12, 0).
        t.resize(2, NumberToken{false, 0});
        m_size = CSize(t[0].value, t[1].value);
        break;
    }
    case KVF_TYPE_CRECT: {
        // Written top, bottom, left, right; the first unreadable number ends it.
        auto t = ReadNumberTokens(v, 4);
        std::int32_t n[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < t.size() && t[i].readable; ++i)
            n[i] = t[i].value;
        // The constructor takes left, top, right, bottom, hence the reordering: "10, 20, 30, 40"
        // becomes CRect(30, 10, 40, 20).
        m_rect = CRect(n[2], n[0], n[3], n[1]);
        break;
    }
    case KVF_TYPE_RECT: {
        auto t = ReadNumberTokens(v, 4);
        std::int32_t n[4] = {0, 0, 0, 0};
        // A missing number just stays 0, while an unreadable one voids all four. "1, 2, 3"
        // therefore packs to the pairs (1, 2) and (3, 0), stored as 131073 and 3.
        bool allReadable = true;
        for (size_t i = 0; i < t.size(); ++i) {
            n[i] = t[i].value;
            allReadable = allReadable && t[i].readable;
        }
        if (!allReadable)
            n[0] = n[1] = n[2] = n[3] = 0;
        m_aPair[0] = Pack16(n[0], n[1]);
        m_aPair[1] = Pack16(n[2], n[3]);
        break;
    }
    case KVF_TYPE_POINT: {
        auto t = ReadNumberTokens(v, 2);
        std::int32_t n[2] = {0, 0};
        bool allReadable = true;
        for (size_t i = 0; i < t.size(); ++i) {
            n[i] = t[i].value;
            allReadable = allReadable && t[i].readable;
        }
        // Shares m_iValue with the integer type, the first number in the low half: "3, 4" gives 4
        // * 65536 + 3 = 262147.
        m_iValue = allReadable ? Pack16(n[0], n[1]) : 0;
        break;
    }
    case KVF_TYPE_ILIST: {
        auto t = ReadNumberTokens(v, kMaxListItems);
        m_nListCount = 0;
        for (const NumberToken &tok : t) {
            if (!tok.readable)
                break;
            m_aList[m_nListCount++] = tok.value;
        }
        // Clears what a longer list on an earlier line left behind the new count.
        for (int i = m_nListCount; i < kMaxListItems; ++i)
            m_aList[i] = 0;
        break;
    }
    case KVF_TYPE_TEXT:
        break;
    default:
        if (m_nItemType >= KVF_TYPE_USER_FIRST && m_nItemType <= KVF_TYPE_USER_LAST)
            break;
        ThrowBrondiException("CKeyValueFile::GetNextKey", __LINE__, "Unknown item data type.", "Data validation");
    }
}

// Writes the record to a temporary file beside the target and touches the target's name only in
// the last step, so a failure while writing leaves an existing record as it was. Create or
// CreateNumberedFile is the usual way to meet the need for a file object. The key table must be
// set, as the header line already goes through it.
void CKeyValueFile::WriteAll()
{
    if (!m_pFile)
        ThrowBrondiException("CKeyValueFile::WriteAll", __LINE__, "No file ", "Sanity check");
    if (m_bOpen)
        Close();
    const std::string target = m_strFileName.str();
    std::string temp;
    CFile out;
    try {
        WithBrondiContext("CKeyValueFile::WriteAll", __LINE__, "Writing the settings file failed.", "Writing file",
                          [&] {
                              // A fresh temporary name beside the target, made exclusively.
                              for (int n = 0;; ++n) {
                                  temp = fileio::TemporaryName(target, n);
                                  CFileException error;
                                  if (out.Open(temp.c_str(),
                                               CFile::modeCreate | CFile::modeCreateExclusive | CFile::modeWrite,
                                               &error))
                                      break;
                                  // Only a name that is already taken is worth another number;
                                  // other errors, or too many tries, end the loop.
                                  if (error.m_lOsError != EEXIST || n > 1000) {
                                      // Emptied so that the handler below does not remove a file
                                      // that this call did not make.
                                      temp.clear();
                                      ThrowFileError(error.m_lOsError, target);
                                  }
                              }
                              // A file replaced keeps its mode; a numbered name is always new.
                              struct stat st;
                              if (m_strNumberedStem.empty() && ::stat(target.c_str(), &st) == 0)
                                  ::fchmod(out.GetHandle(), st.st_mode & 07777);
                              // Runs while the file is still empty and after its mode was copied,
                              // so the setup has the last word on both.
                              if (m_newFileSetup)
                                  m_newFileSetup(temp);
                              // Points at a local object, and NewKeyPriv writes only while it is
                              // set. It is reset after the last key and in the handler below, so
                              // it does not outlive the file.
                              m_pWriteFile = &out;
                              // Must be the first line, because ReadAll rejects a record that
                              // starts with another key.
                              NewKeyText(KVF_KEY_HEADER, nullptr);
                              WriteUserData();
                              m_pWriteFile = nullptr;
                              // Flushed and closed before publishing, so that an error thrown by
                              // either comes while the target is still untouched.
                              out.Flush();
                              out.Close();
                              if (m_publisher) {
                                  const std::string handed = std::move(temp);
                                  // A moved-from string has no guaranteed content, so it is
                                  // emptied explicitly. From here the temporary file is the
                                  // publisher's, and the handler below leaves it alone even when
                                  // the publisher reports an error.
                                  temp.clear();
                                  if (const int err = m_publisher(handed, target))
                                      ThrowFileError(err, target);
                                  return;
                              }
                              Publish(temp, target);
                              temp.clear();
                          });
    } catch (...) {
        m_pWriteFile = nullptr;
        out.Abort();
        // An empty name means that there is nothing to remove: no file was made, or it has been
        // handed on or renamed.
        if (!temp.empty())
            fileio::RemoveWorkFile(temp, false);
        throw;
    }
}

// Puts the finished temporary file in place: over the named file, or under
// the first free numbered name from the one chosen (never over an existing
// file: a name taken meanwhile moves on to the next number).
void CKeyValueFile::Publish(const std::string &temp, const std::string &target)
{
    if (m_strNumberedStem.empty()) {
        CFile::Rename(temp.c_str(), target.c_str());
        return;
    }
    // Starts at the number chosen earlier: if 03 was taken in the meantime, 04 is tried next.
    // Lower numbers that have since become free are not used.
    for (int n = m_nNumber; n < kMaxNumbered; ++n) {
        const std::string name = NumberedName(m_strNumberedStem, n, m_strNumberedSuffix);
        // The rename itself tests whether the name is free, so no other writer can slip in between
        // a check and the move.
        const int err = fileio::RenameNoReplace(temp.c_str(), name.c_str());
        if (err == EEXIST)
            continue;
        if (err)
            ThrowFileError(err, name);
        // Updated after the rename succeeded, so the object names the file that really holds the
        // record.
        m_strFileName = name.c_str();
        m_nNumber = n;
        return;
    }
    ThrowNoFreeNumber("CKeyValueFile::WriteAll", __LINE__);
}

// The derived class writes its keys here, in the order they should stand in the file. WriteAll
// adds nothing after them, so an override that wants an end key must write it as its last one.
void CKeyValueFile::WriteUserData()
{
    ThrowBrondiException("CKeyValueFile::WriteUserData", __LINE__, "This method must be overridden. ",
                         "Programming error");
}

// Searches from row 1 as LookUpKey does, and returns null for a code the table lacks.
const KeyTableRow *CKeyValueFile::FindRowByCode(int code, int *index) const
{
    for (int i = 1; m_pKeyTable[i].code != KVF_KEY_TABLE_END; ++i)
        if (m_pKeyTable[i].code == code) {
            if (index)
                *index = i;
            return &m_pKeyTable[i];
        }
    return nullptr;
}

// Every NewKey method ends here. All checks come before the line is built, so a refused key leaves
// no partial line in the file.
void CKeyValueFile::NewKeyPriv(int code, int type, const char *value)
{
    if (!m_pFile || !m_pWriteFile)
        ThrowBrondiException("CKeyValueFile::NewKeyPriv", __LINE__, "No file ", "Sanity check");
    if (!m_pKeyTable)
        ThrowBrondiException("CKeyValueFile::NewKeyPriv", __LINE__, "No key table.", "Sanity check");
    const KeyTableRow *row = FindRowByCode(code, nullptr);
    if (!row)
        ThrowBrondiException("CKeyValueFile::NewKeyPriv", __LINE__, "Unknown key code.", "Sanity Check");
    // The type must match the table row, so NewKeyInt on a float key throws. Text is the
    // exception: it may also go to rows of the null type and of the user types, which have no
    // writer of their own.
    bool typeOk = row->type == type
                  || (type == KVF_TYPE_TEXT && (row->type == KVF_TYPE_NULL || row->type >= KVF_TYPE_USER_FIRST));
    if (!typeOk) {
        CString message;
        message.Format("Key %d, [%s]: invalid data type.", row->type, row->name ? row->name : "");
        ThrowBrondiException("CKeyValueFile::NewKeyPriv", __LINE__, message, "Sanity check");
    }
    size_t nameLength = row->name ? std::strlen(row->name) : 0;
    if (nameLength == 0)
        ThrowBrondiException("CKeyValueFile::NewKeyPriv", __LINE__, "Key has invalid length.", "Consistency check");
    std::string text = ToStdString(value);
    // Refused rather than cut, because the reader would keep only the first 254 characters and the
    // last.
    if (text.size() > static_cast<size_t>(kMaxText))
        ThrowBrondiException("CKeyValueFile::NewKeyPriv", __LINE__, "Value longer than 255 characters.",
                             "Parameter check");
    for (char c : text)
        if (IsLineEnd(c) || c == kEndOfData)
            ThrowBrondiException("CKeyValueFile::NewKeyPriv", __LINE__, "Value holds a line end.", "Parameter check");

    CString line;
    // Right-aligns short names, so "date" gets 28 blanks in front, which the reader skips. Longer
    // names take the other form, as the precision would cut them at 32 characters.
    if (nameLength <= 32)
        line.Format("%32.32s := ", row->name);
    else
        line.Format("%s := ", row->name);
    line += text.c_str();
    line += "\r\n";
    WithBrondiContext("CKeyValueFile::NewKeyPriv", __LINE__, "Writing a key failed.", "Writing file",
                      [&] { m_pWriteFile->Write(line.GetString(), static_cast<UINT>(line.GetLength())); });
}

void CKeyValueFile::NewKeyInt(int code, std::int32_t value)
{
    NewKeyPriv(code, KVF_TYPE_INT, std::to_string(value).c_str());
}

void CKeyValueFile::NewKeyFloat(int code, float value)
{
    NewKeyPriv(code, KVF_TYPE_FLOAT, FormatFloatFixed(value).c_str());
}

void CKeyValueFile::NewKeyBool(int code, bool value) { NewKeyPriv(code, KVF_TYPE_BOOL, value ? "true" : "false"); }

void CKeyValueFile::NewKeyCRect(int code, const CRect &rect)
{
    CString text;
    // Must keep the order top, bottom, left, right that ConvertValue expects.
    text.Format("%ld, %ld, %ld, %ld", static_cast<long>(rect.top), static_cast<long>(rect.bottom),
                static_cast<long>(rect.left), static_cast<long>(rect.right));
    NewKeyPriv(code, KVF_TYPE_CRECT, text);
}

void CKeyValueFile::NewKeyPoint(int code, std::int32_t packed)
{
    CString text;
    // Each half is read as a signed 16-bit number, so negative coordinates survive: PackPoint(-1,
    // 2) is 196607 and is written as "-1, 2".
    text.Format("%ld, %ld", static_cast<long>(static_cast<std::int16_t>(packed & 0xFFFF)),
                static_cast<long>(static_cast<std::int16_t>((static_cast<std::uint32_t>(packed) >> 16) & 0xFFFF)));
    NewKeyPriv(code, KVF_TYPE_POINT, text);
}

void CKeyValueFile::NewKeyCSize(int code, std::int32_t cx, std::int32_t cy)
{
    CString text;
    text.Format("%d, %d", cx, cy);
    NewKeyPriv(code, KVF_TYPE_CSIZE, text);
}

void CKeyValueFile::NewKeyText(int code, const char *text) { NewKeyPriv(code, KVF_TYPE_TEXT, text); }

// Writes the name that stands for the value, not the number. A value missing from the table throws
// before anything is written.
void CKeyValueFile::NewKeyEnumType(int code, const enumLookUpStruct *table, int value)
{
    if (const char *name = FindKeyName(table, value)) {
        NewKeyText(code, name);
        return;
    }
    ThrowBrondiException("CKeyValueFile::NewKeyEnumType", __LINE__, "Unknown enum value", "Sanity check");
}

// Returns KVF_KEY_TABLE_END both for an unknown name and for a null table, so that number cannot
// serve as a real value.
int CKeyValueFile::FindKeyCode(const enumLookUpStruct *table, const char *name)
{
    for (const enumLookUpStruct *row = table; row && row->value != KVF_KEY_TABLE_END; ++row)
        if (StrCmpNoCase(row->name, name) == 0)
            return row->value;
    return KVF_KEY_TABLE_END;
}

// The first row with the value wins. A table may thus list several names for one value:
// FindKeyCode accepts each of them, and the first is the one written.
const char *CKeyValueFile::FindKeyName(const enumLookUpStruct *table, std::int32_t value)
{
    for (const enumLookUpStruct *row = table; row && row->value != KVF_KEY_TABLE_END; ++row)
        if (row->value == value)
            return row->name;
    return nullptr;
}

// Keeps 16 bits of each coordinate, so only -32768 to 32767 come back unchanged through
// NewKeyPoint.
std::int32_t CKeyValueFile::PackPoint(std::int32_t x, std::int32_t y) { return Pack16(x, y); }

namespace {
// The form must hold exactly one %s, which receives the key name.
[[noreturn]] void NotOverridden(const char *function, const char *form, const char *name)
{
    CString message;
    message.Format(form, name ? name : "");
    ThrowBrondiException(function, __LINE__, message, "Programming error");
}
}  // namespace

// This handler and the others down to DoItemUser throw, so a derived class must override the one
// for each type its table uses. Otherwise the first such key ends the reading, and ReadFromFile
// reports FALSE.
void CKeyValueFile::DoItemNull(int, const char *name)
{
    NotOverridden("CKeyValueFile::DoItemNull", "DoItemNull needed for key [%s] but not overridden", name);
}
void CKeyValueFile::DoItemInt(int, const char *name, std::int32_t)
{
    NotOverridden("CKeyValueFile::DoItemInt", "DoItemInt needed for key [%s] but not overridden", name);
}
// The list pointer leads into the object's own array, which the next list line overwrites; an
// override that needs the numbers later must copy them.
void CKeyValueFile::DoItemIList(int, const char *name, const std::int32_t *, int)
{
    NotOverridden("CKeyValueFile::DoItemIList", "CKeyValueFile::DoIList needed for key [%s] but not overridden", name);
}
// The text belongs to m_strValue and changes with the next key, so an override has to copy what it
// keeps.
void CKeyValueFile::DoItemText(int, const char *name, const char *)
{
    NotOverridden("CKeyValueFile::DoItemText", "CKeyValueFile::DoItemText needed for key [%s] but not overridden",
                  name);
}
void CKeyValueFile::DoItemFloat(int, const char *name, float)
{
    NotOverridden("CKeyValueFile::DoItemFloat", "CKeyValueFile::DoItemFloat needed for key [%s] but not overridden",
                  name);
}
// The four numbers arrive as two packed pairs, the first number of each pair in its low half.
void CKeyValueFile::DoItemRect(int, const char *name, std::int32_t, std::int32_t)
{
    NotOverridden("CKeyValueFile::DoItemRect", "CKeyValueFile::DoItemRect needed for key [%s] but not overridden",
                  name);
}
void CKeyValueFile::DoItemCRect(int, const char *name, const CRect *)
{
    NotOverridden("CKeyValueFile::DoItemCRect", "CKeyValueFile::DoItemCRect needed for key [%s] but not overridden",
                  name);
}
void CKeyValueFile::DoItemPoint(int, const char *name, std::int32_t)
{
    NotOverridden("CKeyValueFile::DoItemPoint", "CKeyValueFile::DoItemPoint needed for key [%s] but not overridden",
                  name);
}
void CKeyValueFile::DoItemBool(int, const char *name, bool)
{
    NotOverridden("CKeyValueFile::DoItemBool", "CKeyValueFile::DoItemBool needed for key [%s] but not overridden",
                  name);
}
void CKeyValueFile::DoItemCSize(int, const char *name, const CSize *)
{
    NotOverridden("CKeyValueFile::DoItemCSize", "CKeyValueFile::DoItemCSize needed for key [%s] but not overridden",
                  name);
}
// Receives the value as text, since ConvertValue leaves the user types for the derived class to
// interpret.
void CKeyValueFile::DoItemUser(int, const char *name, const char *)
{
    NotOverridden("CKeyValueFile::DoItemUser", "CKeyValueFile::DoItemUser needed for key [%s] but not overridden",
                  name);
}
// Does nothing by default, so lines whose key the table lacks are passed over without ending the
// reading.
void CKeyValueFile::DoItemUnknown(int, const char *, const char *) {}
// A derived class can reset its fields here before the items of a new record arrive.
void CKeyValueFile::BeginRead() {}
