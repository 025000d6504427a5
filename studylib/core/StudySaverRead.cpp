// Reading a study saver: the key scanner, each value in its key's form, the
// description with its lists and series pages, the checksum, and the index
// records read from memory.
#include "StudySaver.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "BrondiException.h"
#include "FDS.h"
#include "PathUtils.h"
#include "StudySaverParts.h"
#include "TextUtils.h"

namespace {

// The saver checksum: a position-weighted sum of the description values.
// Positions wrap at kChecksumModulus bits, partial sums keep kChecksumMask's
// bits, and a sum of 0 is stored as kChecksumZero.
constexpr unsigned kChecksumModulus = 24;
// The low 28 bits. Both steps cut the old sum to them before adding, so the sum left by the last
// step can still have higher bits set.
constexpr std::uint32_t kChecksumMask = 0x0FFFFFFFu;
constexpr std::int32_t kChecksumZero = 0x2B1D5A3C;

// The position runs on through numbers and text alike and sets the shift of the next value, so the
// order of the calls is part of the result.
struct ChecksumState {
    std::uint32_t sum = 0;
    unsigned pos = 0;
    // Takes the low 16 bits of value, sign-extended, at two neighbouring shifts. From a fresh
    // state 3 adds 3 + 6 = 9 at positions 0 and 1; a following 1 adds 4 + 8 at positions 2 and 3,
    // which makes 21.
    void Step16(std::int32_t value)
    {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(value)));
        sum = ((v << (pos % kChecksumModulus)) & kChecksumMask) + (v << ((pos + 1) % kChecksumModulus))
              + (sum & kChecksumMask);
        pos += 2;
    }
    // Bytes count as signed char whatever the platform's plain char is, so 0x80 and above enter as
    // negative numbers. A zero byte adds nothing but still moves the position.
    void StepBytes(const char *bytes, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t c = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(bytes[i])));
            sum = ((c << (pos % kChecksumModulus)) & kChecksumMask) + (sum & kChecksumMask);
            ++pos;
        }
    }
};

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }
// NUL counts as a line end, so zero bytes between lines are skipped like blank lines.
bool IsLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }

// Numbers separated by blanks, tabs or commas; false when one is unreadable.
bool ReadNumbers(const std::string &text, std::int16_t *out, int count)
{
    // Numbers missing at the end of the text become 0: "5, 7" with a count of 4 gives 5, 7, 0, 0.
    // On false the entries read so far stay in out, so a caller must not use them.
    const char *p = text.c_str();
    for (int i = 0; i < count; ++i) {
        while (*p == ' ' || *p == '\t' || *p == ',')
            ++p;
        if (!*p) {
            out[i] = 0;
            continue;
        }
        std::int32_t v = 0;
        const char *end = nullptr;
        if (!ParseInt32(p, v, &end))
            return false;
        // Only the low 16 bits are kept: 70000 becomes 4464.
        out[i] = static_cast<std::int16_t>(v);
        p = end;
    }
    return true;
}

// The row of a key name (the first row of the name, as a scan would find):
// every line of a saver looks its key up.
const SaverKeyRow *RowByName(const std::string &name)
{
    // Never destroyed: work still running while the process exits uses it.
    static const auto &rows = *[] {
        auto *made = new std::unordered_map<std::string, const SaverKeyRow *>;
        // The row with code -1 ends the table. emplace leaves an entry that is already there
        // alone, so the first row of a repeated name wins.
        for (const SaverKeyRow *row = SaverKeyTable(); row->code != -1; ++row)
            made->emplace(row->name, row);
        return made;
    }();
    // The name arrives as GetNextKey folded it, so a table name with a capital letter or a double
    // blank would not be found.
    const auto found = rows.find(name);
    return found == rows.end() ? nullptr : found->second;
}

}  // namespace

using saver_parts::CopyField;
using saver_parts::FoldUpper;

// Gives null for a code without a row, and for -1, which ends the scan; NewKey turns that null
// into an exception.
const SaverKeyRow *CStudySaver::RowByCode(int code) const
{
    for (const SaverKeyRow *row = SaverKeyTable(); row->code != -1; ++row)
        if (row->code == code)
            return row;
    return nullptr;
}

// Reads one line from m_nPos on and leaves the key in m_strKey, its row in m_pRow and the value in
// the converted members. Returns the row's code, 0 for an unknown key, -1 at a 0x16 byte, or -2
// when the buffer ends before the key does. m_pRow is null in the last three cases.
int CStudySaver::GetNextKey()
{
    const char *data = m_buffer.data();
    const std::size_t end = m_buffer.size();
    std::size_t &p = m_nPos;
    auto skipBetweenLines = [&] {
        while (p < end && (IsLineEnd(data[p]) || IsBlankOrTab(data[p])))
            ++p;
    };
    skipBetweenLines();
    m_strKey.clear();
    m_strValue.clear();
    m_pRow = nullptr;
    bool pendingBlank = false;
    bool atLineEnd = false;
    for (;;) {
        if (p >= end)
            return -2;
        char c = data[p];
        // The position stays on the 0x16 byte, so a further call returns -1 again.
        if (c == 0x16)
            return -1;
        if (IsLineEnd(c)) {
            atLineEnd = true;
            break;
        }
        if (c == ':' && p + 1 < end && data[p + 1] == '=') {
            p += 2;
            break;
        }
        ++p;
        // A run of blanks is held back until another key character follows. Leading and trailing
        // blanks thus vanish and inner runs become one: "  Patient   Name :=" gives "patient
        // name".
        if (IsBlankOrTab(c)) {
            pendingBlank = !m_strKey.empty();
            continue;
        }
        // Exclamation marks before the key are dropped, so "!Study Date" and "study date" are the
        // same key.
        if (c == '!' && m_strKey.empty())
            continue;
        if (pendingBlank && m_strKey.size() < kMaxValue)
            m_strKey += ' ';
        pendingBlank = false;
        if (m_strKey.size() < kMaxValue)
            m_strKey += FoldUpper(c);
    }
    // A key of one character is not looked up and counts as unknown.
    int code = 0;
    if (m_strKey.size() > 1 && (m_pRow = RowByName(m_strKey)) != nullptr)
        code = m_pRow->code;
    // Markers carry no value; text after their ":=" is skipped below. Another key without ":="
    // gets an empty value here, because the position already stands on the line end.
    if (m_pRow && m_pRow->type != SAVER_TYPE_MARKER) {
        std::string raw;
        while (p < end && !IsLineEnd(data[p]) && data[p] != 0x16 && data[p] != ';') {
            raw += data[p];
            ++p;
        }
        // An overlong value keeps its first kMaxValue - 1 characters and its last one. Were the
        // limit 5, "abcdefgh" would become "abcdh".
        if (raw.size() > static_cast<std::size_t>(kMaxValue))
            raw = raw.substr(0, kMaxValue - 1) + raw.back();
        CompactSpaces(raw);
        m_strValue = raw;
        ConvertValue("CStudySaver::GetNextKey");
    }
    // Passes over what follows the value on this line, such as text after a semicolon.
    if (!atLineEnd)
        while (p < end && !IsLineEnd(data[p]))
            ++p;
    skipBetweenLines();
    return code;
}

// Clears the converted members first, so nothing of the previous key's value remains. An
// unreadable number becomes 0 or leaves the zeros in place; only an illegal boolean throws. Text
// keys need no more than m_strValue. m_pRow must be set.
void CStudySaver::ConvertValue(const char *where)
{
    m_iValue = 0;
    m_fValue = 0;
    m_bValue = false;
    std::memset(m_aRect, 0, sizeof m_aRect);
    std::memset(m_aPoint, 0, sizeof m_aPoint);
    switch (m_pRow->type) {
    case SAVER_TYPE_INT:
        if (!ParseInt32(m_strValue.c_str(), m_iValue))
            m_iValue = 0;
        break;
    case SAVER_TYPE_REAL:
        if (!ParseFloat(m_strValue.c_str(), m_fValue))
            m_fValue = 0;
        break;
    case SAVER_TYPE_RECT: {
        std::int16_t v[4];
        if (ReadNumbers(m_strValue, v, 4)) {
            // Written a, c, b, d.
            m_aRect[0] = v[0];
            // The middle two change places: "1, 2, 3, 4" is held as {1, 3, 2, 4}. NewKeyRect puts
            // them back in file order when the pairs are packed from this array.
            m_aRect[2] = v[1];
            m_aRect[1] = v[2];
            m_aRect[3] = v[3];
        }
        break;
    }
    case SAVER_TYPE_POINT: {
        std::int16_t v[2];
        if (ReadNumbers(m_strValue, v, 2)) {
            m_aPoint[0] = v[0];
            m_aPoint[1] = v[1];
        }
        break;
    }
    case SAVER_TYPE_BOOL:
        // An empty value is neither word, so it throws too.
        if (StrCmpNoCase(m_strValue.c_str(), "true") == 0)
            m_bValue = true;
        else if (StrCmpNoCase(m_strValue.c_str(), "false") == 0)
            m_bValue = false;
        else
            ThrowBrondiException(where, __LINE__, "Illegal boolean value.", "Consistency check");
        break;
    default:
        break;
    }
}

// Takes keys until the end marker, a 0x16 byte or the end of the buffer, which all count as a
// normal end. Keys of the description go to members; the rest go to the page reader, which fills
// m_Pages. The caller must have read the opening marker. Bad content leaves by exception, with the
// values read so far still set.
bool CStudySaver::DigestSaver()
{
    const char *where = "CStudySaver::DigestSaver";
    CSeriesPageReader pages(m_Pages);
    // The listed image files and sub-study savers: a count, then one entry per line.
    auto beginList = [&](bool &have, std::int32_t &count, std::vector<std::string> &names, int &read,
                         const char *multiple, const char *invalid, const char *invalidCategory) {
        if (have)
            ThrowBrondiException(where, __LINE__, multiple, "Consistency check");
        // The check comes before names is sized, so a wild count in the file cannot ask for a huge
        // list.
        if (m_iValue < 1 || m_iValue > kMaxListedFiles)
            ThrowBrondiException(where, __LINE__, invalid, invalidCategory);
        count = m_iValue;
        names.assign(static_cast<std::size_t>(m_iValue), std::string());
        read = 0;
        have = true;
    };
    auto addToList = [&](bool have, std::int32_t count, std::vector<std::string> &names, int &read,
                         const char *tooMany, const char *category) {
        // Entries must come after their count. If fewer follow than announced, the remaining names
        // stay empty.
        if (!have || read >= count)
            ThrowBrondiException(where, __LINE__, tooMany, category);
        names[static_cast<std::size_t>(read++)] = m_strValue;
    };
    for (;;) {
        int code = GetNextKey();
        if (code == -1 || code == -2)
            return true;
        // Unknown keys are passed over here, whereas RewrittenText refuses them.
        if (!m_pRow)
            continue;
        const char *name = m_pRow->name;
        switch (code) {
        case SK_STUDY_SAVER:
        case SK_INDEX_INFO:
            continue;
        case SK_END_OF_SAVER:
            return true;
        case SK_VERSION:
            m_fVersion = m_fValue;
            continue;
        case SK_STUDY_TYPE: {
            int number = StudyTypeFromCode(m_strValue.c_str());
            if (number == 0)
                ThrowBrondiException(where, __LINE__, "Unknown study type.", "Consistency check");
            // The code is filled from the number and not from the text read, so the two members
            // agree.
            m_nStudyType = number;
            CopyField(m_szTypeCode, sizeof m_szTypeCode, StudyTypeCode(number));
            continue;
        }
        case SK_PATIENT_NAME:
            m_strPatientName = m_strValue.c_str();
            continue;
        case SK_PATIENT_ID:
            m_strPatientId = m_strValue.c_str();
            continue;
        case SK_STUDY_ID:
            m_strDescription = m_strValue.c_str();
            continue;
        case SK_STUDY_DATE:
            CopyField(m_szDate, sizeof m_szDate, m_strValue.c_str());
            continue;
        case SK_MATRIX_1: m_nWidth = m_iValue; continue;
        case SK_MATRIX_2: m_nHeight = m_iValue; continue;
        case SK_BITS_PER_PIXEL: m_nBitsPerPixel = m_iValue; continue;
        case SK_NUM_INTERVALS: m_nNumTimeSlots = m_iValue; continue;
        case SK_MIN_PIXEL: m_rangeFirstFrame.min = m_iValue; continue;
        case SK_MAX_PIXEL: m_rangeFirstFrame.max = m_iValue; continue;
        case SK_MIN_SUMMED: m_rangeSummed.min = m_iValue; continue;
        case SK_MAX_SUMMED: m_rangeSummed.max = m_iValue; continue;
        case SK_SAVER_CHECKSUM: m_nSaverChecksum = m_iValue; continue;
        case SK_IMAGE_CHECKSUM: m_nImageChecksum = m_iValue; continue;
        case SK_COMPRESSED_SIZE: m_nCompressedSize = m_iValue; continue;
        case SK_FULL_PATH: m_bFullPath = m_iValue != 0; continue;
        // Another word leaves m_nPathType as it was. 2 makes DigestBuffer convert the image names
        // when they are full paths.
        case SK_PATH_TYPE:
            if (m_strValue == "win")
                m_nPathType = 1;
            else if (m_strValue == "mac")
                m_nPathType = 2;
            continue;
        // The one key that goes both to a member and to the page reader.
        case SK_NUM_IMAGES:
            m_nNumImages = m_iValue;
            pages.ApplyInt(name, m_iValue);
            continue;
        case SK_NUM_IMAGE_FILES:
            beginList(m_bHaveImageList, m_nNumImageFiles, m_ImageFiles, m_nImageFilesRead, "Multiple file lists.",
                      "Invalid number of image files.", "Consistency check");
            continue;
        case SK_IMAGE_FILE:
            addToList(m_bHaveImageList, m_nNumImageFiles, m_ImageFiles, m_nImageFilesRead,
                      "More image filenames than we're prepared for.", "Sanity check");
            continue;
        case SK_NUM_STUDY_FILES:
            beginList(m_bHaveStudyList, m_nNumStudyFiles, m_StudyFiles, m_nStudyFilesRead,
                      "Multiple [sub]study lists.", "Invalid number of [sub]study files.", "Consistnecy check");
            continue;
        case SK_STUDY_FILE:
            addToList(m_bHaveStudyList, m_nNumStudyFiles, m_StudyFiles, m_nStudyFilesRead,
                      "More [sub]study filenames than we're prepared for.", "Consistency check");
            continue;
        case SK_AUX_FILE:
            m_AuxFiles.push_back(m_strValue);
            continue;
        // The check relies on the study type having been read before this line; WriteHead writes
        // them in that order.
        case SK_TEMPLATE_NAME:
            m_strTemplateName = m_strValue.c_str();
            if (m_strValue.empty() && m_nStudyType == STUDY_TYPE_MULTI)
                ThrowBrondiException(where, __LINE__, "Empty template name for multiStudy.", "Consistency check");
            continue;
        default:
            break;
        }
        // Keys not handled above belong to the series pages and are passed on by name, with the
        // member that fits their type.
        switch (m_pRow->type) {
        case SAVER_TYPE_MARKER: pages.ApplyMarker(name); break;
        case SAVER_TYPE_INT: pages.ApplyInt(name, m_iValue); break;
        case SAVER_TYPE_TEXT: pages.ApplyText(name, m_strValue.c_str()); break;
        case SAVER_TYPE_REAL: pages.ApplyFloat(name, m_fValue); break;
        case SAVER_TYPE_RECT: pages.ApplyRect(name, m_aRect); break;
        case SAVER_TYPE_POINT: pages.ApplyPoint(name, m_aPoint[0], m_aPoint[1]); break;
        case SAVER_TYPE_BOOL: pages.ApplyBool(name, m_bValue); break;
        default: break;
        }
    }
}

// The order of the values and the field sizes are fixed by the position weights; changing either
// changes the checksum of the same study. The five numbers take two positions apiece, so the
// patient name starts at position 10. With one image and one image file the first two steps give 3
// + 12 = 15.
std::int32_t CStudySaver::ComputeSaverChecksum() const
{
    ChecksumState s;
    for (std::int32_t v : {m_nNumImages, m_nNumImageFiles, m_nWidth, m_nHeight, m_nBitsPerPixel})
        s.Step16(v);
    for (const CString *text : {&m_strPatientName, &m_strPatientId, &m_strDescription})
        s.StepBytes(text->GetString(), static_cast<std::size_t>(text->GetLength()));
    // Date and type code count with their whole field, as they may have no terminator.
    s.StepBytes(m_szDate, sizeof m_szDate);
    s.StepBytes(m_szTypeCode, sizeof m_szTypeCode);
    return s.sum == 0 ? kChecksumZero : static_cast<std::int32_t>(s.sum);
}

// A leading colon marks a relative path: ":a:b" becomes "a\b". Otherwise the part before the first
// colon is dropped: "Disk:a:b" becomes "\a\b", and "x" without a colon becomes "\x".
void CStudySaver::ConvertMacPaths()
{
    for (std::string &name : m_ImageFiles) {
        if (name.empty())
            continue;
        if (name[0] == ':') {
            name.erase(0, 1);
        } else {
            std::size_t colon = name.find(':');
            name = "\\" + (colon == std::string::npos ? name : name.substr(colon + 1));
        }
        for (char &c : name)
            if (c == ':')
                c = '\\';
    }
    // The names now have the other form; without this a second call would treat them as
    // unconverted.
    m_nPathType = 1;
}

// Reads at most once: to read the file again, m_bRead must be cleared first, as both NewFile
// methods do. Returns false when the first key is not the study saver marker.
bool CStudySaver::ReadSaver()
{
    if (m_bRead)
        return true;
    FreeValues();
    // A file that was open before stays open; one opened here is closed before the digest, which
    // needs the buffer only.
    bool wasOpen = m_bOpen;
    Open("");
    try {
        ReadWholeFile();
    } catch (...) {
        if (!wasOpen)
            m_bOpen = false;
        throw;
    }
    if (!wasOpen)
        Close();
    return DigestBuffer();
}

// m_bRead is set only after the whole text was digested. The buffer is emptied on failure as well
// as on success.
bool CStudySaver::DigestBuffer()
{
    bool ok = false;
    try {
        if (GetNextKey() == SK_STUDY_SAVER) {
            DigestSaver();
            // Replaces the number read from the file with the checksum of the values just read.
            m_nSaverChecksum = ComputeSaverChecksum();
            m_bRead = true;
            if (m_nPathType == 2 && m_bFullPath)
                ConvertMacPaths();
            ok = true;
        }
    } catch (...) {
        m_buffer.clear();
        throw;
    }
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    return ok;
}

bool CStudySaver::HasSaverExtension(const std::string &path)
{
    std::string extension;
    SplitPath(path, nullptr, nullptr, &extension, nullptr);
    for (const char *saverExtension : kSaverExtensions)
        if (StrCmpNoCase(extension.c_str(), saverExtension) == 0)
            return true;
    return false;
}

// The extension alone is enough, without opening the file. Otherwise the first key within the
// first 4096 bytes decides, and a file that cannot be opened gives false.
bool CStudySaver::MayBeSaverFile(const std::string &path)
{
    if (HasSaverExtension(path))
        return true;
    // Blank lines may come first, and a key is at most a line of its own.
    constexpr UINT kHeadBytes = 4096;
    try {
        CFile file;
        CFileException error;
        if (!file.Open(path.c_str(), CFile::modeRead | CFile::typeBinary, &error))
            return false;
        CStudySaver head;
        head.m_buffer.resize(kHeadBytes);
        // Cut to the bytes really read, so the scanner does not run into the filler of a short
        // file.
        head.m_buffer.resize(file.Read(head.m_buffer.data(), kHeadBytes));
        return head.GetNextKey() == SK_STUDY_SAVER;
    } catch (CException *e) {
        // MFC exceptions are thrown as pointers, and whoever catches one must free it.
        e->Delete();
        return false;
    }
}

// A null file or one under 100 bytes is refused before the path is taken over.
bool CStudySaver::ReadFromFDS(CFDS *file)
{
    if (!file || file->GetFileSize() < 100)
        return false;
    m_strFileName = file->GetPath();
    return ReadSaver();
}

// Works like DigestBuffer on bytes in memory, but expects the index marker first. It leaves
// m_bRead alone and keeps the checksum as read. An empty record gives false, a null buffer throws.
bool CStudySaver::ReadIndex(const char *buffer, std::size_t length)
{
    if (!buffer)
        ThrowBrondiException("CStudySaver::ReadIndex", __LINE__, "Null buffer passed", "Parameter check");
    FreeValues();
    m_buffer.assign(buffer, buffer + length);
    // The scanner goes on from m_nPos, which may still stand where an earlier buffer ended.
    m_nPos = 0;
    bool ok = false;
    try {
        if (GetNextKey() == SK_INDEX_INFO)
            ok = DigestSaver();
    } catch (...) {
        m_buffer.clear();
        throw;
    }
    m_buffer.clear();
    return ok;
}

// Built on the first call and kept until valid is cleared, as WriteDescription does. The reference
// is to the member, so its contents change with a later rebuild.
const StudyInfo &CStudySaver::GetIndexInfo()
{
    if (!m_IndexInfo.valid) {
        std::memset(&m_IndexInfo, 0, sizeof m_IndexInfo);
        // One byte more than is copied: the fixed fields have no terminator when full, and the
        // zeroed last byte supplies it. The date below is treated the same way.
        char code[5] = {};
        std::memcpy(code, m_szTypeCode, 4);
        char date[17] = {};
        std::memcpy(date, m_szDate, 16);
        SetInfoText(m_IndexInfo.typeCode, code);
        SetInfoText(m_IndexInfo.patientName, m_strPatientName);
        SetInfoText(m_IndexInfo.patientId, m_strPatientId);
        SetInfoText(m_IndexInfo.description, m_strDescription);
        SetInfoText(m_IndexInfo.date, date);
        m_IndexInfo.numImages = m_nNumImages;
        m_IndexInfo.numFiles = m_nNumImageFiles;
        m_IndexInfo.numTimeSlots = m_nNumTimeSlots;
        m_IndexInfo.width = m_nWidth;
        m_IndexInfo.height = m_nHeight;
        m_IndexInfo.bitsPerPixel = m_nBitsPerPixel;
        m_IndexInfo.valid = 1;
    }
    return m_IndexInfo;
}

// Hands out a pointer to the member and no copy, so it is good only as long as this object lives.
// Either argument may be null.
void CStudySaver::GetAuxFiles(const std::vector<std::string> **names, int *count) const
{
    if (names)
        *names = &m_AuxFiles;
    if (count)
        *count = static_cast<int>(m_AuxFiles.size());
}
