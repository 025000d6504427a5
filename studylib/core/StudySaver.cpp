#include "StudySaver.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <unordered_map>

#include "BrondiException.h"
#include "FDS.h"
#include "PathUtils.h"
#include "PtStdy.h"
#include "StudyFactory.h"
#include "TextUtils.h"

IMPLEMENT_SERIAL(CStudySaver, CObject, 100)

namespace {

const SaverKeyRow kKeys[] = {
    {1, "study saver", SAVER_TYPE_MARKER},
    {2, "index info", SAVER_TYPE_MARKER},
    {3, "version of keys", SAVER_TYPE_REAL},
    {4, "study type", SAVER_TYPE_TEXT},
    {5, "patient name", SAVER_TYPE_TEXT},
    {6, "patient id", SAVER_TYPE_TEXT},
    {7, "study id", SAVER_TYPE_TEXT},
    {8, "study date", SAVER_TYPE_TEXT},
    {9, "matrix size [1]", SAVER_TYPE_INT},
    {10, "matrix size [2]", SAVER_TYPE_INT},
    {11, "bits per pixel", SAVER_TYPE_INT},
    {12, "number of images", SAVER_TYPE_INT},
    {13, "number of vertical images", SAVER_TYPE_INT},
    {14, "number of horizontal images", SAVER_TYPE_INT},
    {15, "number of intervals", SAVER_TYPE_INT},
    {16, "number of image files", SAVER_TYPE_INT},
    {17, "image file", SAVER_TYPE_TEXT},
    {18, "invert colortable", SAVER_TYPE_BOOL},
    {19, "force pseudocolor", SAVER_TYPE_BOOL},
    {20, "aux file", SAVER_TYPE_TEXT},
    {21, "number of study files", SAVER_TYPE_INT},
    {22, "study file", SAVER_TYPE_TEXT},
    {23, "end of study saver", SAVER_TYPE_MARKER},
    {24, "end of series page", SAVER_TYPE_MARKER},
    {25, "study displayed", SAVER_TYPE_INT},
    {26, "minimum pixel value", SAVER_TYPE_INT},
    {27, "maximum pixel value", SAVER_TYPE_INT},
    {28, "maximum summed pixel value", SAVER_TYPE_INT},
    {29, "minimum summed pixel value", SAVER_TYPE_INT},
    {30, "checksum of saver", SAVER_TYPE_INT},
    {31, "checksum of image", SAVER_TYPE_INT},
    {32, "compressed size", SAVER_TYPE_INT},
    {33, "using full path", SAVER_TYPE_INT},
    {34, "path type", SAVER_TYPE_TEXT},
    {35, "clip rectangle main view", SAVER_TYPE_RECT},
    {36, "clip rectangle horizontal view", SAVER_TYPE_RECT},
    {37, "clip rectangle vertical view", SAVER_TYPE_RECT},
    {38, "window images across", SAVER_TYPE_INT},
    {39, "window image down", SAVER_TYPE_INT},
    {40, "window vertical images across", SAVER_TYPE_INT},
    {41, "window vertical image down", SAVER_TYPE_INT},
    {42, "window horizontal images across", SAVER_TYPE_INT},
    {43, "window horizontal image down", SAVER_TYPE_INT},
    {44, "window size x", SAVER_TYPE_INT},
    {45, "window size y", SAVER_TYPE_INT},
    {46, "window pos upper left", SAVER_TYPE_POINT},
    {47, "display first horizontal image", SAVER_TYPE_INT},
    {48, "display first image", SAVER_TYPE_INT},
    {49, "display first vertical image", SAVER_TYPE_INT},
    {50, "display base horizontal image", SAVER_TYPE_INT},
    {51, "display base image", SAVER_TYPE_INT},
    {52, "display base vertical image", SAVER_TYPE_INT},
    {53, "display last horizontal image", SAVER_TYPE_INT},
    {54, "display last image", SAVER_TYPE_INT},
    {55, "display last vertical image", SAVER_TYPE_INT},
    {56, "display skip image", SAVER_TYPE_INT},
    {57, "contrast up value", SAVER_TYPE_REAL},
    {58, "contrast lo value", SAVER_TYPE_REAL},
    {59, "contrast window value", SAVER_TYPE_REAL},
    {60, "contrast level value", SAVER_TYPE_REAL},
    {61, "image output min", SAVER_TYPE_INT},
    {62, "vertical image output min", SAVER_TYPE_INT},
    {63, "horizontal image output min", SAVER_TYPE_INT},
    {64, "image output max", SAVER_TYPE_INT},
    {65, "vertical image output max", SAVER_TYPE_INT},
    {66, "horizontal image output max", SAVER_TYPE_INT},
    {67, "image output gamma", SAVER_TYPE_REAL},
    {68, "vertical image output gamma", SAVER_TYPE_REAL},
    {69, "horizontal image output gamma", SAVER_TYPE_REAL},
    {70, "number of image sets", SAVER_TYPE_INT},
    {71, "current image set", SAVER_TYPE_INT},
    {72, "current template page", SAVER_TYPE_INT},
    {73, "orthogonal orientation", SAVER_TYPE_INT},
    {74, "patient orientation", SAVER_TYPE_INT},
    {75, "image rotation", SAVER_TYPE_INT},
    {76, "colortable name", SAVER_TYPE_TEXT},
    {77, "study name", SAVER_TYPE_TEXT},
    {78, "apply many", SAVER_TYPE_BOOL},
    {79, "images only", SAVER_TYPE_BOOL},
    {80, "is display all", SAVER_TYPE_BOOL},
    {81, "is autorow", SAVER_TYPE_BOOL},
    {82, "use study max", SAVER_TYPE_BOOL},
    {83, "is select only", SAVER_TYPE_BOOL},
    {84, "is cine play", SAVER_TYPE_BOOL},
    {85, "is cine temporal", SAVER_TYPE_BOOL},
    {86, "is cine spatial", SAVER_TYPE_BOOL},
    {87, "cine time temporal", SAVER_TYPE_INT},
    {88, "cine time spatial", SAVER_TYPE_INT},
    {89, "cine type temporal", SAVER_TYPE_INT},
    {90, "cine type spatial", SAVER_TYPE_INT},
    {91, "is selected", SAVER_TYPE_BOOL},
    {92, "is vertical display all", SAVER_TYPE_BOOL},
    {93, "is vertical autorow", SAVER_TYPE_BOOL},
    {94, "is vertical select only", SAVER_TYPE_BOOL},
    {95, "is vertical cine play", SAVER_TYPE_BOOL},
    {96, "is vertical cine temporal", SAVER_TYPE_BOOL},
    {97, "is vertical cine spatial", SAVER_TYPE_BOOL},
    {98, "cine vertical time temporal", SAVER_TYPE_INT},
    {99, "cine vertical time spatial", SAVER_TYPE_INT},
    {100, "cine vertical type temporal", SAVER_TYPE_INT},
    {101, "cine vertical type spatial", SAVER_TYPE_INT},
    {102, "is vertical selected", SAVER_TYPE_BOOL},
    {103, "is horizontal display all", SAVER_TYPE_BOOL},
    {104, "is horizontal autorow", SAVER_TYPE_BOOL},
    {105, "is horizontal select only", SAVER_TYPE_BOOL},
    {106, "is horizontal cine play", SAVER_TYPE_BOOL},
    {107, "is horizontal cine temporal", SAVER_TYPE_BOOL},
    {108, "is horizontal cine spatial", SAVER_TYPE_BOOL},
    {109, "cine horizontal time temporal", SAVER_TYPE_INT},
    {110, "cine horizontal time spatial", SAVER_TYPE_INT},
    {111, "cine horizontal type temporal", SAVER_TYPE_INT},
    {112, "cine horizontal type spatial", SAVER_TYPE_INT},
    {113, "is horizontal selected", SAVER_TYPE_BOOL},
    {114, "template name", SAVER_TYPE_TEXT},
    {-1, "Undefined key", SAVER_TYPE_MARKER},
};

struct StudyTypeRow {
    int number;
    const char *code;
};
const StudyTypeRow kStudyTypes[] = {
    {STUDY_TYPE_ADAC, "adac"}, {STUDY_TYPE_AVI, "avi"},     {STUDY_TYPE_DICOM, "dicm"},   {STUDY_TYPE_GE, "ge"},
    {STUDY_TYPE_ICON, "icon"}, {STUDY_TYPE_IFILE, "intf"},  {STUDY_TYPE_JPEG, "jpeg"},    {STUDY_TYPE_MULTI, "mlti"},
    {STUDY_TYPE_GE5X, "ge5x"}, {STUDY_TYPE_PICKER, "pckr"}, {STUDY_TYPE_PICT, "pict"},    {STUDY_TYPE_SMV, "smv"},
    {STUDY_TYPE_STF, "stf"},   {STUDY_TYPE_TIFF, "tiff"},   {STUDY_TYPE_TOSHIBA, "tosh"},
};

// The saver checksum: a position-weighted sum of the description values.
// Positions wrap at kChecksumModulus bits, partial sums keep kChecksumMask's
// bits, and a sum of 0 is stored as kChecksumZero.
constexpr unsigned kChecksumModulus = 24;
constexpr std::uint32_t kChecksumMask = 0x0FFFFFFFu;
constexpr std::int32_t kChecksumZero = 0x2B1D5A3C;

struct ChecksumState {
    std::uint32_t sum = 0;
    unsigned pos = 0;
    void Step16(std::int32_t value)
    {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(value)));
        sum = ((v << (pos % kChecksumModulus)) & kChecksumMask) + (v << ((pos + 1) % kChecksumModulus))
              + (sum & kChecksumMask);
        pos += 2;
    }
    void StepBytes(const char *bytes, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t c = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(bytes[i])));
            sum = ((c << (pos % kChecksumModulus)) & kChecksumMask) + (sum & kChecksumMask);
            ++pos;
        }
    }
};

// Copies up to size bytes of text into a field without a terminator of its own; the rest is zeroed.
void CopyField(char *field, std::size_t size, const char *text)
{
    std::memset(field, 0, size);
    std::size_t n = text ? strnlen(text, size) : 0;
    std::memcpy(field, text, n);
}

char FoldUpper(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }

std::string FolderOf(const std::string &path)
{
    std::string folder;
    SplitPath(path, &folder, nullptr, nullptr, nullptr);
    return folder;
}

std::string NormalizedDir(std::string path)
{
    NormalizeDirPath(path);
    return path;
}

// Numbers separated by blanks, tabs or commas; false when one is unreadable.
bool ReadNumbers(const std::string &text, std::int16_t *out, int count)
{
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
        out[i] = static_cast<std::int16_t>(v);
        p = end;
    }
    return true;
}

std::string Format16Pair(std::int32_t a, std::int32_t b)
{
    char text[48];
    std::snprintf(text, sizeof text, "%ld, %ld", static_cast<long>(a), static_cast<long>(b));
    return text;
}

bool IsSharingViolation(CException *e)
{
    auto *file = dynamic_cast<CFileException *>(e);
    return file && file->m_cause == CFileException::sharingViolation;
}

// The row of a key name (the first row of the name, as a scan would find):
// every line of a saver looks its key up.
const SaverKeyRow *RowByName(const std::string &name)
{
    static const std::unordered_map<std::string, const SaverKeyRow *> rows = [] {
        std::unordered_map<std::string, const SaverKeyRow *> made;
        for (const SaverKeyRow *row = kKeys; row->code != -1; ++row)
            made.emplace(row->name, row);
        return made;
    }();
    const auto found = rows.find(name);
    return found == rows.end() ? nullptr : found->second;
}

}  // namespace

const SaverKeyRow *SaverKeyTable() { return kKeys; }

const char *StudyTypeCode(int number)
{
    for (const StudyTypeRow &row : kStudyTypes)
        if (row.number == number)
            return row.code;
    return nullptr;
}

int StudyTypeFromCode(const char *code)
{
    if (!code)
        return 0;
    std::string lowered = code;
    for (char &c : lowered)
        c = FoldUpper(c);
    for (const StudyTypeRow &row : kStudyTypes)
        if (lowered == row.code)
            return row.number;
    return 0;
}

void WriteFileReplacing(const std::string &path, const std::string &text, const char *where)
{
    std::string temp;
    int fd = -1;
    for (int n = 0; n < 1000 && fd < 0; ++n) {
        temp = path + "." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    auto fail = [&](int err) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temp.c_str());
        std::string message = "Cannot write [" + path + "]: " + GetWindowsErrorText(err).str();
        ThrowBrondiExceptionStr(where, __LINE__, message, "File error");
    };
    if (fd < 0) {
        int err = errno;
        std::string message = "Cannot write [" + path + "]: " + GetWindowsErrorText(err).str();
        ThrowBrondiExceptionStr(where, __LINE__, message, "File error");
    }
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        ::fchmod(fd, st.st_mode & 07777);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        fail(errno);
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        fail(errno);
}

// --- construction ---

CStudySaver::CStudySaver() { ClearMembers(); }

CStudySaver::CStudySaver(const CStudySaver &other) : CObject()
{
    ClearMembers();
    CopyFrom(other);
}

void CStudySaver::ClearMembers()
{
    m_strFileName.Empty();
    m_pStudy = nullptr;
    m_bOpen = m_bReadOnly = m_bRead = false;
    FreeValues();
    m_rangeFirstFrame = m_rangeSummed = m_rangeVertical = m_rangeHorizontal = SaverRange{};
    m_Pages.Clear();
}

void CStudySaver::FreeValues()
{
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_nPos = 0;
    m_fVersion = 0;
    m_nStudyType = 0;
    m_nNumImages = m_nNumImageFiles = m_nNumStudyFiles = m_nNumTimeSlots = 0;
    m_nWidth = m_nHeight = m_nBitsPerPixel = 0;
    m_strPatientName.Empty();
    m_strPatientId.Empty();
    m_strDescription.Empty();
    std::memset(m_szTypeCode, 0, sizeof m_szTypeCode);
    std::memset(m_szDate, 0, sizeof m_szDate);
    m_ImageFiles.clear();
    m_nImageFilesRead = 0;
    m_bHaveImageList = false;
    m_StudyFiles.clear();
    m_nStudyFilesRead = 0;
    m_bHaveStudyList = false;
    m_AuxFiles.clear();
    m_bFullPath = false;
    m_nPathType = 1;
    m_nSaverChecksum = m_nImageChecksum = m_nCompressedSize = 0;
    m_strTemplateName.Empty();
    std::memset(&m_IndexInfo, 0, sizeof m_IndexInfo);
}

void CStudySaver::CopyFrom(const CStudySaver &other)
{
    if (&other == this)
        return;
    m_strFileName = other.m_strFileName;
    std::memcpy(m_szTypeCode, other.m_szTypeCode, sizeof m_szTypeCode);
    std::memcpy(m_szDate, other.m_szDate, sizeof m_szDate);
    m_strPatientName = other.m_strPatientName;
    m_strPatientId = other.m_strPatientId;
    m_strDescription = other.m_strDescription;
    m_strTemplateName = other.m_strTemplateName;
    m_ImageFiles = other.m_ImageFiles;
    m_nImageFilesRead = other.m_nImageFilesRead;
    m_bHaveImageList = other.m_bHaveImageList;
    m_fVersion = other.m_fVersion;
    m_nStudyType = other.m_nStudyType;
    m_nNumImages = other.m_nNumImages;
    m_nNumImageFiles = other.m_nNumImageFiles;
    m_nNumTimeSlots = other.m_nNumTimeSlots;
    m_nWidth = other.m_nWidth;
    m_nHeight = other.m_nHeight;
    m_nBitsPerPixel = other.m_nBitsPerPixel;
    m_bFullPath = other.m_bFullPath;
    m_nPathType = other.m_nPathType;
    m_bRead = other.m_bRead;
    m_nSaverChecksum = other.m_nSaverChecksum;
    m_nImageChecksum = other.m_nImageChecksum;
    m_nCompressedSize = other.m_nCompressedSize;
    m_rangeFirstFrame = other.m_rangeFirstFrame;
    m_rangeSummed = other.m_rangeSummed;
    m_rangeVertical = other.m_rangeVertical;
    m_rangeHorizontal = other.m_rangeHorizontal;
    m_Pages = other.m_Pages;
}

CStudySaver::~CStudySaver()
{
    if (CPtStdy *study = m_pStudy) {
        m_pStudy = nullptr;
        study->m_Saver = nullptr;  // so the study does not delete this saver again
        delete study;
    }
}

void CStudySaver::SetStudy(CPtStdy *study)
{
    if (m_pStudy == study)
        return;
    if (m_pStudy && m_pStudy->m_Saver == this)
        m_pStudy->m_Saver = nullptr;
    m_pStudy = study;
    if (study)
        study->m_Saver = this;
}

// --- the file ---

void CStudySaver::Open(const char *folder)
{
    if (m_bOpen)
        return;
    std::string path = m_strFileName.str();
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT && folder && *folder) {
        std::string candidate = EnsureDirSuffix(folder) + path;
        if (::access(candidate.c_str(), F_OK) == 0) {
            path = candidate;
            m_strFileName = path.c_str();
        }
    }
    CFile probe;
    CFileException error;
    if (!probe.Open(path.c_str(), CFile::modeReadWrite | CFile::typeBinary, &error)) {
        if (error.m_cause != CFileException::accessDenied)
            AfxThrowFileException(error.m_cause, error.m_lOsError, path.c_str());
        if (!probe.Open(path.c_str(), CFile::modeRead | CFile::typeBinary, &error))
            AfxThrowFileException(error.m_cause, error.m_lOsError, path.c_str());
        m_bReadOnly = true;
    }
    probe.Close();
    m_bOpen = true;
}

void CStudySaver::Close()
{
    if (m_strFileName.IsEmpty())
        ThrowBrondiException("CStudySaver::Close", __LINE__, "Close with no file ", "Sanity check");
    m_bOpen = false;
}

void CStudySaver::ReadWholeFile()
{
    CFile file;
    CFileException error;
    if (!file.Open(m_strFileName, CFile::modeRead | CFile::typeBinary, &error))
        AfxThrowFileException(error.m_cause, error.m_lOsError, m_strFileName);
    std::uint64_t length = file.GetLength();
    m_buffer.assign(static_cast<std::size_t>(length), '\0');
    std::size_t got = 0;
    while (got < m_buffer.size()) {
        UINT n = file.Read(m_buffer.data() + got, static_cast<UINT>(std::min<std::size_t>(m_buffer.size() - got, 1u << 30)));
        if (n == 0)
            break;
        got += n;
    }
    m_buffer.resize(got);
    m_nPos = 0;
}

// --- reading ---

const SaverKeyRow *CStudySaver::RowByCode(int code) const
{
    for (const SaverKeyRow *row = kKeys; row->code != -1; ++row)
        if (row->code == code)
            return row;
    return nullptr;
}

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
        if (IsBlankOrTab(c)) {
            pendingBlank = !m_strKey.empty();
            continue;
        }
        if (c == '!' && m_strKey.empty())
            continue;
        if (pendingBlank && m_strKey.size() < kMaxValue)
            m_strKey += ' ';
        pendingBlank = false;
        if (m_strKey.size() < kMaxValue)
            m_strKey += FoldUpper(c);
    }
    int code = 0;
    if (m_strKey.size() > 1 && (m_pRow = RowByName(m_strKey)) != nullptr)
        code = m_pRow->code;
    if (m_pRow && m_pRow->type != SAVER_TYPE_MARKER) {
        std::string raw;
        while (p < end && !IsLineEnd(data[p]) && data[p] != 0x16 && data[p] != ';') {
            raw += data[p];
            ++p;
        }
        if (raw.size() > static_cast<std::size_t>(kMaxValue))
            raw = raw.substr(0, kMaxValue - 1) + raw.back();
        CompactSpaces(raw);
        m_strValue = raw;
        ConvertValue("CStudySaver::GetNextKey");
    }
    if (!atLineEnd)
        while (p < end && !IsLineEnd(data[p]))
            ++p;
    skipBetweenLines();
    return code;
}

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

bool CStudySaver::DigestSaver()
{
    const char *where = "CStudySaver::DigestSaver";
    CSeriesPageReader pages(m_Pages);
    // The listed image files and sub-study savers: a count, then one entry per line.
    auto beginList = [&](bool &have, std::int32_t &count, std::vector<std::string> &names, int &read,
                         const char *multiple, const char *invalid, const char *invalidCategory) {
        if (have)
            ThrowBrondiException(where, __LINE__, multiple, "Consistency check");
        if (m_iValue < 1 || m_iValue > kMaxListedFiles)
            ThrowBrondiException(where, __LINE__, invalid, invalidCategory);
        count = m_iValue;
        names.assign(static_cast<std::size_t>(m_iValue), std::string());
        read = 0;
        have = true;
    };
    auto addToList = [&](bool have, std::int32_t count, std::vector<std::string> &names, int &read,
                         const char *tooMany, const char *category) {
        if (!have || read >= count)
            ThrowBrondiException(where, __LINE__, tooMany, category);
        names[static_cast<std::size_t>(read++)] = m_strValue;
    };
    for (;;) {
        int code = GetNextKey();
        if (code == -1 || code == -2)
            return true;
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
        case SK_PATH_TYPE:
            if (m_strValue == "win")
                m_nPathType = 1;
            else if (m_strValue == "mac")
                m_nPathType = 2;
            continue;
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
        case SK_TEMPLATE_NAME:
            m_strTemplateName = m_strValue.c_str();
            if (m_strValue.empty() && m_nStudyType == STUDY_TYPE_MULTI)
                ThrowBrondiException(where, __LINE__, "Empty template name for multiStudy.", "Consistency check");
            continue;
        default:
            break;
        }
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

std::int32_t CStudySaver::ComputeSaverChecksum() const
{
    ChecksumState s;
    for (std::int32_t v : {m_nNumImages, m_nNumImageFiles, m_nWidth, m_nHeight, m_nBitsPerPixel})
        s.Step16(v);
    for (const CString *text : {&m_strPatientName, &m_strPatientId, &m_strDescription})
        s.StepBytes(text->GetString(), static_cast<std::size_t>(text->GetLength()));
    s.StepBytes(m_szDate, sizeof m_szDate);
    s.StepBytes(m_szTypeCode, sizeof m_szTypeCode);
    return s.sum == 0 ? kChecksumZero : static_cast<std::int32_t>(s.sum);
}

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
    m_nPathType = 1;
}

bool CStudySaver::ReadSaver()
{
    if (m_bRead)
        return true;
    FreeValues();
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
    bool ok = false;
    try {
        if (GetNextKey() == SK_STUDY_SAVER) {
            DigestSaver();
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

bool CStudySaver::ReadFromFDS(CFDS *file)
{
    if (!file || file->GetFileSize() < 100)
        return false;
    m_strFileName = file->GetPath();
    return ReadSaver();
}

bool CStudySaver::ReadIndex(const char *buffer, std::size_t length)
{
    if (!buffer)
        ThrowBrondiException("CStudySaver::ReadIndex", __LINE__, "Null buffer passed", "Parameter check");
    FreeValues();
    m_buffer.assign(buffer, buffer + length);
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

const StudyInfo &CStudySaver::GetIndexInfo()
{
    if (!m_IndexInfo.valid) {
        std::memset(&m_IndexInfo, 0, sizeof m_IndexInfo);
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

void CStudySaver::GetAuxFiles(const std::vector<std::string> **names, int *count) const
{
    if (names)
        *names = &m_AuxFiles;
    if (count)
        *count = static_cast<int>(m_AuxFiles.size());
}

// --- writing ---

void CStudySaver::AppendLine(const SaverKeyRow &row, const char *value)
{
    char head[300];
    std::size_t nameLength = std::strlen(row.name);
    if (nameLength <= 32)
        std::snprintf(head, sizeof head, "%32.32s := ", row.name);
    else
        std::snprintf(head, sizeof head, "%s := ", row.name);
    *m_pOut += head;
    if (value)
        *m_pOut += value;
    *m_pOut += "\r\n";
}

void CStudySaver::NewKey(int code, const char *text)
{
    if (!m_pOut)
        ThrowBrondiException("CStudySaver::NewKey", __LINE__, "NewKey with no file ", "Sanity check");
    const SaverKeyRow *row = RowByCode(code);
    if (!row)
        ThrowBrondiException("CStudySaver::NewKey", __LINE__, "Unknown key code ", "Sanity check");
    if (text && std::strlen(text) > static_cast<std::size_t>(kMaxValue))
        ThrowBrondiException("CStudySaver::NewKey", __LINE__, "Key has invalid length.", "Sanity check");
    // A line end inside a value would start a new key when read back.
    std::string value = text ? text : "";
    for (char &c : value)
        if (c == '\r' || c == '\n' || c == ';' || c == 0x16)
            c = ' ';
    AppendLine(*row, text ? value.c_str() : nullptr);
}

void CStudySaver::NewKeyInt(int code, std::int32_t value) { NewKey(code, std::to_string(value).c_str()); }

void CStudySaver::NewKeyBool(int code, bool value) { NewKey(code, value ? "true" : "false"); }

void CStudySaver::NewKeyFloat(int code, float value) { NewKey(code, FormatFloatFixed(value).c_str()); }

void CStudySaver::NewKeyRect(int code, std::int32_t first, std::int32_t second)
{
    auto low = [](std::int32_t w) { return static_cast<std::int32_t>(static_cast<std::int16_t>(w & 0xFFFF)); };
    auto high = [](std::int32_t w) {
        return static_cast<std::int32_t>(static_cast<std::int16_t>((static_cast<std::uint32_t>(w) >> 16) & 0xFFFF));
    };
    std::string text = Format16Pair(low(first), low(second)) + ", " + Format16Pair(high(first), high(second));
    NewKey(code, text.c_str());
}

void CStudySaver::NewKeyPoint(int code, std::int32_t packed)
{
    std::int32_t x = static_cast<std::int16_t>(packed & 0xFFFF);
    std::int32_t y = static_cast<std::int16_t>((static_cast<std::uint32_t>(packed) >> 16) & 0xFFFF);
    NewKey(code, Format16Pair(x, y).c_str());
}

namespace {
std::int32_t Pack(std::int16_t low, std::int16_t high)
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16)
                                     | static_cast<std::uint16_t>(low));
}

// Writes series-page values through the saver's key table, looked up by name.
class SaverPageSink : public CSeriesPageSink {
public:
    explicit SaverPageSink(CStudySaver &saver) : m_saver(saver) {}
    void WriteInt(const char *key, std::int32_t value) override { m_saver.NewKeyInt(Code(key), value); }
    void WriteFloat(const char *key, float value) override { m_saver.NewKeyFloat(Code(key), value); }
    void WriteText(const char *key, const char *text) override { m_saver.NewKey(Code(key), text ? text : ""); }
    void WriteBool(const char *key, bool value) override { m_saver.NewKeyBool(Code(key), value); }
    void WriteRect(const char *key, const std::int16_t v[4]) override
    {
        m_saver.NewKeyRect(Code(key), Pack(v[0], v[1]), Pack(v[2], v[3]));
    }
    void WritePoint(const char *key, std::int16_t x, std::int16_t y) override
    {
        m_saver.NewKeyPoint(Code(key), Pack(x, y));
    }
    void WriteMarker(const char *key) override { m_saver.NewKey(Code(key), nullptr); }

private:
    static int Code(const char *key)
    {
        for (const SaverKeyRow *row = SaverKeyTable(); row->code != -1; ++row)
            if (std::strcmp(row->name, key) == 0)
                return row->code;
        return -2;  // NewKey refuses it
    }
    CStudySaver &m_saver;
};
}  // namespace

void CStudySaver::WriteSeriesPages()
{
    SaverPageSink sink(*this);
    ::WriteSeriesPages(m_Pages, m_pStudy && m_pStudy->IsMultiStdy(), sink);
}

bool CStudySaver::DecideFullPath(bool caseMatters)
{
    return ListsFullPaths(m_pStudy, m_strFileName.str(), caseMatters);
}

bool CStudySaver::ListsFullPaths(CPtStdy *study, const std::string &saverPath, bool caseMatters)
{
    std::string saverDir = NormalizedDir(FolderOf(saverPath));
    for (const std::string &path : study->GetFilenameList()) {
        if (!saverPath.empty() && path == saverPath)
            continue;  // the saver itself lies in its own folder
        std::string dir = NormalizedDir(FolderOf(path));
        bool differs = caseMatters ? dir != saverDir : StrCmpNoCase(dir, saverDir) != 0;
        if (differs)
            return true;
    }
    return false;
}

bool CStudySaver::CanCarryName(const std::string &text)
{
    return text.find_first_of(std::string("\r\n;\x16", 4)) == std::string::npos;
}

std::string CStudySaver::FirstUncarriedName(CPtStdy *study, const std::string &saverFolder)
{
    CFDSList *files = study ? study->GetFDSList() : nullptr;
    if (!files)
        return {};
    // The saver's own name does not matter here, only its folder.
    const std::string saverPath = EnsureDirSuffix(saverFolder) + "saver";
    const bool fullPaths = ListsFullPaths(study, saverPath, false);
    auto listed = [&](const std::string &path) { return fullPaths ? path : BareName(path); };
    std::vector<std::string> names;
    if (study->IsMultiStdy() && study->m_SubStudies)
        for (CPtStdy *sub : *study->m_SubStudies)
            if (const char *subSaver = sub ? sub->GetSaverName() : nullptr)
                names.push_back(listed(subSaver));
    for (INT_PTR i = 0; i < files->GetSize(); ++i) {
        CFDS *file = files->GetAt(i);
        names.push_back(listed(file->m_Path));
        CPtStdy *owner = file->m_Owner;
        if (!owner && i == 0)
            owner = study;
        if (const char *aux = owner ? owner->GetAuxFileName() : nullptr)
            if (*aux)
                names.push_back(listed(aux));
    }
    for (const std::string &name : names)
        if (!CanCarryName(name))
            return name;
    return {};
}

std::string CStudySaver::ShownName(const std::string &name)
{
    std::string shown = name;
    for (char &c : shown)
        if (!CanCarryName(std::string(1, c)))
            c = '?';
    return shown;
}

void CStudySaver::RequireCarriedNames(CPtStdy *study, const std::string &saverFolder, const char *where)
{
    const std::string name = FirstUncarriedName(study, saverFolder);
    if (name.empty())
        return;
    CString message;
    message.Format("A saver cannot hold the file name %s: no saver is made for its study.", ShownName(name).c_str());
    ThrowBrondiException(where, __LINE__, message, "File name");
}

void CStudySaver::WriteDescription()
{
    const char *where = "CStudySaver::WriteStudyDesc";
    StudyInfo info;
    m_pStudy->GetStdyInfo(&info);
    info.patientName[31] = '\0';
    info.patientId[31] = '\0';
    info.description[63] = '\0';
    const bool multi = m_pStudy->IsMultiStdy();
    if (multi && m_strTemplateName.IsEmpty())
        ThrowBrondiException(where, __LINE__, "Attempt to write a multi-study saver with a null template name",
                             "Programming error");
    CFDSList *files = m_pStudy->GetFDSList();
    if (!files)
        ThrowBrondiException(where, __LINE__, "Invalid file list passed.", "Sanity check");

    // The description as written becomes the saver's own, so the checksum
    // below describes exactly what the file says.
    char code[5] = {};
    CopyField(code, 4, info.typeCode);
    CopyField(m_szTypeCode, sizeof m_szTypeCode, code);
    m_nStudyType = StudyTypeFromCode(code);
    m_strPatientName = info.patientName;
    m_strPatientId = info.patientId;
    m_strDescription = info.description;
    CopyField(m_szDate, sizeof m_szDate, info.date);
    m_nWidth = info.width;
    m_nHeight = info.height;
    m_nBitsPerPixel = info.bitsPerPixel;
    m_nNumImages = info.numImages;
    m_nNumTimeSlots = info.numTimeSlots;
    m_nNumImageFiles = static_cast<std::int32_t>(files->GetSize());
    m_IndexInfo.valid = 0;

    auto listed = [&](const std::string &path) { return m_bFullPath ? path : BareName(path); };

    WriteHead(SK_STUDY_SAVER, "3.0", info);
    if (multi && m_pStudy->m_SubStudies && !m_pStudy->m_SubStudies->IsEmpty()) {
        NewKeyInt(SK_NUM_STUDY_FILES, static_cast<std::int32_t>(m_pStudy->m_SubStudies->GetSize()));
        for (CPtStdy *sub : *m_pStudy->m_SubStudies) {
            const char *subSaver = sub->GetSaverName();
            NewKey(SK_STUDY_FILE, listed(subSaver ? subSaver : "").c_str());
        }
    }
    NewKeyInt(SK_NUM_IMAGES, info.numImages);
    NewKeyInt(SK_NUM_INTERVALS, info.numTimeSlots);
    NewKeyInt(SK_NUM_IMAGE_FILES, m_nNumImageFiles);
    NewKeyInt(SK_FULL_PATH, m_bFullPath ? 1 : 0);
    NewKey(SK_PATH_TYPE, "win");
    for (INT_PTR i = 0; i < files->GetSize(); ++i) {
        CFDS *file = files->GetAt(i);
        NewKey(SK_IMAGE_FILE, listed(file->m_Path).c_str());
        CPtStdy *owner = file->m_Owner;
        if (!owner && i == 0)
            owner = m_pStudy;
        const char *aux = owner ? owner->GetAuxFileName() : nullptr;
        struct stat st;
        if (aux && *aux && ::stat(aux, &st) == 0)
            NewKey(SK_AUX_FILE, listed(aux).c_str());
    }
    if (m_rangeFirstFrame.min != m_rangeFirstFrame.max || m_rangeFirstFrame.max != 0) {
        NewKeyInt(SK_MIN_PIXEL, m_rangeFirstFrame.min);
        NewKeyInt(SK_MAX_PIXEL, m_rangeFirstFrame.max);
    }
    if (m_rangeSummed.min != m_rangeSummed.max || m_rangeSummed.max != 0) {
        NewKeyInt(SK_MIN_SUMMED, m_rangeSummed.min);
        NewKeyInt(SK_MAX_SUMMED, m_rangeSummed.max);
    }
    m_nSaverChecksum = ComputeSaverChecksum();
    NewKeyInt(SK_SAVER_CHECKSUM, m_nSaverChecksum);
    m_nImageChecksum = static_cast<std::int32_t>(m_pStudy->GetSaverFingerprint());
    NewKeyInt(SK_IMAGE_CHECKSUM, m_nImageChecksum);
}

void CStudySaver::WriteHead(int marker, const char *version, const StudyInfo &info)
{
    NewKey(marker, nullptr);
    NewKey(SK_VERSION, version);
    NewKey(SK_STUDY_TYPE, info.typeCode);
    NewKey(SK_PATIENT_NAME, info.patientName);
    NewKey(SK_PATIENT_ID, info.patientId);
    NewKey(SK_STUDY_ID, info.description);
    NewKey(SK_STUDY_DATE, info.date);
    NewKeyInt(SK_MATRIX_1, info.width);
    NewKeyInt(SK_MATRIX_2, info.height);
    NewKeyInt(SK_BITS_PER_PIXEL, info.bitsPerPixel);
    NewKey(SK_TEMPLATE_NAME, m_strTemplateName);
}

void CStudySaver::WriteStudyDesc()
{
    const char *where = "CStudySaver::WriteStudyDesc";
    if (!m_pStudy)
        ThrowBrondiException(where, __LINE__, "No PtStudy ", "Sanity check");
    if (m_strFileName.IsEmpty())
        ThrowBrondiException(where, __LINE__, "No file ", "Sanity check");
    m_nNumImages = m_pStudy->GetNumImages();
    if (!m_bFullPath && m_pStudy->GetFDSList())
        m_bFullPath = DecideFullPath(true);
    if (m_bReadOnly)
        return;
    std::string text;
    m_pOut = &text;
    try {
        WriteDescription();
        WriteSeriesPages();
    } catch (...) {
        m_pOut = nullptr;
        throw;
    }
    m_pOut = nullptr;
    WriteFileReplacing(m_strFileName.str(), text, where);
}

void CStudySaver::NewFile(CPtStdy *study)
{
    const char *where = "CStudySaver::NewFile";
    if (!study)
        ThrowBrondiException(where, __LINE__, "Invalid study object passed.", "Sanity Check");
    SetStudy(study);
    m_bRead = false;
    std::string folder = study->m_SaverDir.str();
    const char *extension = study->IsMultiStdy() ? "qvt" : "qvm";
    std::string bare = folder;
    while (bare.size() > 1 && (bare.back() == '/' || bare.back() == '\\'))
        bare.pop_back();
    struct stat st;
    if (bare.empty() || ::stat(bare.c_str(), &st) != 0)
        ThrowBrondiException(where, __LINE__, "Saver path invalid", "Sanity check");
    std::string path;
    if (S_ISDIR(st.st_mode)) {
        StudyInfo info;
        study->GetStdyInfo(&info);
        std::string prefix;
        for (int i = 0; i < 6 && info.patientName[i]; ++i)
            if (std::isalnum(static_cast<unsigned char>(info.patientName[i])))
                prefix += info.patientName[i];
        path = MakeUniqueFileName(folder, prefix, extension);
        if (path.empty())
            ThrowBrondiException(where, __LINE__, "Saver path invalid", "Sanity check");
    } else {
        path = bare;
        study->m_SaverDir = FolderOf(path).substr(0, 511).c_str();
    }
    m_strFileName = path.c_str();
    m_bFullPath = study->GetFDSList() && DecideFullPath(false);
    WriteStudyDesc();
    ReadSaver();
    Close();
}

void CStudySaver::PutIndxInfo(const char *path)
{
    const char *where = "CStudySaver::PutIndxInfo";
    if (!m_pStudy)
        ThrowBrondiException(where, __LINE__, "Inconsistent.  No PtStudy ", "Sanity check");
    if (m_bOpen)
        ThrowBrondiException(where, __LINE__, "Inconsistent.  Saver file was opened when called.", "Sanity check");
    StudyInfo info;
    std::string text;
    std::string caught;
    try {
        m_pStudy->GetStdyInfo(&info);
        info.patientName[31] = '\0';
        info.patientId[31] = '\0';
        info.description[63] = '\0';
        m_pOut = &text;
        WriteHead(SK_INDEX_INFO, "1.0", info);
        NewKeyInt(SK_NUM_STUDY_FILES, std::max(1, m_pStudy->GetNumStudies()));
        NewKeyInt(SK_NUM_IMAGES, info.numImages);
        NewKeyInt(SK_NUM_INTERVALS, info.numTimeSlots);
        m_nNumTimeSlots = info.numTimeSlots;
        NewKeyInt(SK_NUM_IMAGE_FILES, info.numFiles);
        NewKeyInt(SK_COMPRESSED_SIZE, m_nCompressedSize);
        m_pOut = nullptr;
        WriteFileReplacing(path ? path : "", text, where);
    } catch (CBrondiException *e) {
        caught = e->GetMessageList().GetSize() ? e->GetMessageList()[0].str() : e->GetMessageText().str();
        e->Delete();
    } catch (CException *e) {
        char message[512] = {};
        e->GetErrorMessage(message, sizeof message);
        caught = message;
        e->Delete();
    }
    m_pOut = nullptr;
    if (!caught.empty())
        ThrowBrondiExceptionStr(where, __LINE__, caught, "");
}

void CStudySaver::SaveEverything(const CSeriesPageList &pages)
{
    const char *where = "CStudySaver::SaveEverything";
    if (m_strFileName.IsEmpty())
        ThrowBrondiException(where, __LINE__, "SaveEverything with no file ", "Sanity check");
    if (!m_pStudy)
        ThrowBrondiException(where, __LINE__, "SaveEverything with no PtStudy ", "Sanity check");
    StudyInfo info;
    m_pStudy->GetStdyInfo(&info);
    if (!m_pStudy->m_Files)
        ThrowBrondiException(where, __LINE__, "SaveEverything Invalid file list.", "Internal consistency check");
    bool changed = !(pages == m_Pages) || m_strPatientName != info.patientName || m_strPatientId != info.patientId
                   || m_strDescription != info.description;
    if (!changed)
        return;
    if (&pages != &m_Pages)
        m_Pages = pages;
    WriteStudyDesc();
}

std::string CStudySaver::RewrittenText(const char *where, const std::function<bool(int code)> &lineFor)
{
    std::string text;
    try {
        const bool wasOpen = m_bOpen;
        Open("");
        ReadWholeFile();
        if (!wasOpen)
            Close();
        m_pOut = &text;
        for (;;) {
            int code = GetNextKey();
            if (code == -1 || code == -2)
                break;
            if (code == 0)
                ThrowBrondiException(where, __LINE__, "Unknown key code ", "Sanity check");
            if (lineFor(code))
                continue;
            switch (m_pRow->type) {
            case SAVER_TYPE_MARKER: NewKey(code, nullptr); break;
            case SAVER_TYPE_INT: NewKeyInt(code, m_iValue); break;
            case SAVER_TYPE_TEXT: NewKey(code, m_strValue.c_str()); break;
            case SAVER_TYPE_REAL: NewKeyFloat(code, m_fValue); break;
            case SAVER_TYPE_RECT:
                NewKeyRect(code, Pack(m_aRect[0], m_aRect[1]), Pack(m_aRect[2], m_aRect[3]));
                break;
            case SAVER_TYPE_POINT: NewKeyPoint(code, Pack(m_aPoint[0], m_aPoint[1])); break;
            case SAVER_TYPE_BOOL: NewKeyBool(code, m_bValue); break;
            default: break;
            }
        }
    } catch (...) {
        m_pOut = nullptr;
        m_buffer.clear();
        throw;
    }
    m_pOut = nullptr;
    m_buffer.clear();
    return text;
}

CFDS *CStudySaver::CopyUnique(const char *folder, const CFDSList &imageFiles, const CFDSList &auxFiles,
                              const CFDSList &studyFiles)
{
    const char *where = "CStudySaver::CopyUnique";
    if (m_pOut)
        ThrowBrondiException(where, __LINE__, "Output file already exists", "Sanity check");
    CFDS source;
    if (!source.InitFromPath(m_strFileName))
        ThrowBrondiExceptionStr(where, __LINE__, "Saver file not found: " + m_strFileName.str(), "File error");
    CFDS *copy = source.CopyOurFileUnique(folder);
    try {
        bool imagesDone = false, auxDone = false, studiesDone = false;
        auto replace = [&](bool &done, int code, const CFDSList &list) {
            if (!done)
                for (CFDS *file : list)
                    NewKey(code, BareName(file->m_Path).c_str());
            done = true;
        };
        std::string text = RewrittenText(where, [&](int code) {
            switch (code) {
            case SK_IMAGE_FILE: replace(imagesDone, code, imageFiles); return true;
            case SK_AUX_FILE: replace(auxDone, code, auxFiles); return true;
            case SK_STUDY_FILE: replace(studiesDone, code, studyFiles); return true;
            case SK_FULL_PATH: NewKeyInt(code, 0); return true;
            default: return false;
            }
        });
        WriteFileReplacing(copy->m_Path, text, where);
        copy->m_Size = 0;
        copy->GetFileSize();
    } catch (...) {
        ::unlink(copy->m_Path.c_str());
        delete copy;
        throw;
    }
    return copy;
}

CFDS *CStudySaver::FindListedFile(const char *listedName, const char *folder)
{
    std::string listed = listedName ? listedName : "";
    std::string listedFolder, name, extension;
    SplitPath(listed, &listedFolder, &name, &extension, nullptr);
    std::string candidate = listed;
    if (!m_bFullPath && listedFolder.empty())
        candidate = FolderOf(m_strFileName.str()) + listed;
    CFDS *record = new CFDS;
    if (record->InitFromPathOnAnyDrive(candidate.c_str()))
        return record;
    if (folder && *folder) {
        std::string second = std::string(folder) + name + (extension.empty() ? "" : "." + extension);
        if (record->InitFromPathOnAnyDrive(second.c_str()))
            return record;
    }
    delete record;
    return nullptr;
}

// --- the saver file as a study file ---

namespace {
// A record of the saver file, or false when there is none.
bool SaverFileRecord(const CString &path, CFDS &record) { return !path.IsEmpty() && record.InitFromPath(path); }

void RequireSaverFile(const CString &path, CFDS &record, const char *where)
{
    if (!SaverFileRecord(path, record))
        ThrowBrondiExceptionStr(where, __LINE__, "Saver file not found: " + path.str(), "File error");
}
}  // namespace

int CStudySaver::DeleteSaverFile()
{
    CFDS record;
    if (!SaverFileRecord(m_strFileName, record))
        return 0;
    return record.DeleteOurFile();
}

int CStudySaver::GetSaverFileSize()
{
    CFDS record;
    RequireSaverFile(m_strFileName, record, "CStudySaver::GetSaverFileSize");
    return record.GetFileSize();
}

int CStudySaver::MoveSaverFile(const char *folder)
{
    CFDS record;
    RequireSaverFile(m_strFileName, record, "CStudySaver::MoveSaverFile");
    return record.MoveOurFile(folder);
}

std::string CStudySaver::RelistedText(const char *where, const std::string &newFolder, bool moved)
{
    const std::string oldFolder = FolderOf(m_strFileName.str());
    // An entry names its file by bare name (beside the saver) or by full path.
    // A file found in the new folder (and, for a move, gone from where the
    // entry says) is listed by bare name; any other entry keeps naming its
    // file where it lies, by full path, so that it still reads from there.
    auto relisted = [&](const std::string &listed) {
        std::string listedFolder;
        SplitPath(listed, &listedFolder, nullptr, nullptr, nullptr);
        const std::string old = (listedFolder.empty() ? oldFolder : std::string()) + listed;
        const std::string there = newFolder + BareName(listed);
        struct stat st;
        if ((!moved || ::stat(old.c_str(), &st) != 0) && ::stat(there.c_str(), &st) == 0)
            return BareName(listed);
        return old;
    };
    return RewrittenText(where, [&](int code) {
        switch (code) {
        case SK_IMAGE_FILE:
        case SK_AUX_FILE:
        case SK_STUDY_FILE: NewKey(code, relisted(m_strValue).c_str()); return true;
        case SK_FULL_PATH: NewKeyInt(code, 0); return true;  // entries with a folder are read as they stand
        default: return false;
        }
    });
}

void CStudySaver::RelistCopyIn(const char *folder)
{
    const char *where = "CStudySaver::RelistCopyIn";
    if (m_pOut)
        ThrowBrondiException(where, __LINE__, "Output file already exists", "Sanity check");
    const std::string newFolder = EnsureDirSuffix(ToSlashPath(folder ? folder : ""));
    WriteFileReplacing(newFolder + BareName(m_strFileName.str()), RelistedText(where, newFolder, false), where);
}

void CStudySaver::MoveSaverFileRelisted(const char *folder)
{
    const char *where = "CStudySaver::MoveSaverFile";
    if (m_pOut)
        ThrowBrondiException(where, __LINE__, "Output file already exists", "Sanity check");
    CFDS source;
    RequireSaverFile(m_strFileName, source, where);
    const std::string newFolder = EnsureDirSuffix(ToSlashPath(folder ? folder : ""));
    const std::string destination = newFolder + BareName(m_strFileName.str());
    std::string text = RelistedText(where, newFolder, true);
    // Written beside its destination first, then put in place only where no
    // file of that name is: the saver already there is never replaced.
    WriteFileReplacing(destination + ".moving", text, where);
    if (::renameat2(AT_FDCWD, (destination + ".moving").c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE)
        != 0) {
        const int err = errno;
        ::unlink((destination + ".moving").c_str());
        ThrowBrondiExceptionStr(where, __LINE__,
                                "Cannot move [" + m_strFileName.str() + "]: " + GetWindowsErrorText(err).str(),
                                "File error");
    }
    // The moved saver is the record now; the old file names the old places.
    // Like the study's file records, this saver keeps naming the old path: a
    // rewrite from the memory of the old places must not land on the new file.
    source.DeleteOurFile();
}

int CStudySaver::AddSaverToQVZ(const char *archive)
{
    CFDS record;
    RequireSaverFile(m_strFileName, record, "CStudySaver::AddSaverToQVZ");
    return record.AddToQVZ(archive);
}

bool CStudySaver::IsUpToDate()
{
    if (!m_pStudy)
        return false;
    std::uint32_t second = 0;
    std::uint32_t first = m_pStudy->GetFingerprint(&second);
    std::uint32_t stored = static_cast<std::uint32_t>(m_nImageChecksum);
    if (stored != first && stored != second)
        return false;
    if (m_nNumImages != m_pStudy->GetNumImages())
        return false;
    if (m_pStudy->IsMultiStdy() && m_pStudy->m_SubStudies) {
        for (INT_PTR i = 1; i < m_pStudy->m_SubStudies->GetSize(); ++i) {
            CStudySaver *sub = m_pStudy->m_SubStudies->GetAt(i)->m_Saver;
            if (!sub || !sub->IsUpToDate())
                return false;
        }
    }
    return true;
}

// --- the factory ---

CPtStdy *CStudySaver::MakeStudy(const char *path, const char *folder)
{
    const char *where = "CStudySaver::MakeStudy";
    m_strFileName = path ? path : "";
    const std::string lookIn = folder ? folder : "";
    bool read = false;
    for (int attempt = 0; attempt < 60; ++attempt) {
        try {
            Open(lookIn.c_str());
            read = ReadSaver();
            Close();
            break;
        } catch (CBrondiException *e) {
            e->Delete();
            m_bOpen = false;
            break;
        } catch (CException *e) {
            bool retry = IsSharingViolation(e);
            e->Delete();
            m_bOpen = false;
            if (!retry)
                break;
            ::usleep(333 * 1000);
        }
    }
    if (!read)
        return nullptr;

    CPtStdy *study = MakeStudyOfType(m_nStudyType);
    if (!study) {
        ThrowBrondiException(where, __LINE__, "Unknown study saver type.", "Consistnecy check");
    }
    SetStudy(study);
    if (!study->m_Files)
        study->m_Files = new CFDSList;
    const std::string saverFolder = FolderOf(m_strFileName.str());
    bool ok = true;
    try {
        for (int s = 0; ok && s < m_nStudyFilesRead; ++s) {
            if (m_nStudyType != STUDY_TYPE_MULTI) {
                std::string name, extension;
                SplitPath(m_strFileName.str(), nullptr, &name, &extension, nullptr);
                CString message;
                message.Format("Invalid study object passed[%32s%12s].", name.c_str(), extension.c_str());
                ThrowBrondiException(where, __LINE__, message, "");
            }
            const std::string &listed = m_StudyFiles[static_cast<std::size_t>(s)];
            CFDS *found = FindListedFile(listed.c_str(), saverFolder.c_str());
            if (!found)
                found = FindListedFile(listed.c_str(), lookIn.c_str());
            if (!found) {
                ok = false;
                break;
            }
            CStudySaver *subSaver = new CStudySaver;
            CPtStdy *sub = nullptr;
            try {
                if (subSaver->ReadFromFDS(found))
                    sub = subSaver->MakeStudy(found->GetPath(), lookIn.c_str());
            } catch (CBrondiException *e) {
                e->Delete();
            } catch (CException *e) {
                e->Delete();
            }
            delete found;
            if (!sub) {
                delete subSaver;
                ok = false;
                break;
            }
            if (!study->m_SubStudies)
                study->m_SubStudies = new CStudyList;
            study->m_SubStudies->Add(sub);
        }
        for (int i = 0; ok && i < m_nImageFilesRead; ++i) {
            std::string listed = m_ImageFiles[static_cast<std::size_t>(i)];
            std::string listedFolder;
            SplitPath(listed, &listedFolder, nullptr, nullptr, nullptr);
            if (!m_bFullPath && listedFolder.empty())
                listed = saverFolder + listed;
            CFDS *record = FindListedFile(listed.c_str(), lookIn.c_str());
            if (!record) {
                ok = false;
                break;
            }
            record->m_NextFile = i + 1 < m_nImageFilesRead ? i + 1 : -1;
            record->m_Processed = 1;
            if (i == 0 && m_nStudyType != STUDY_TYPE_MULTI) {
                record->m_Kind = m_nStudyType;
                record->m_Owner = study;
                study->m_Path = record->m_Path.substr(0, 511).c_str();
            } else {
                int kind = 0;
                switch (m_nStudyType) {
                case STUDY_TYPE_IFILE: kind = 11; break;
                case STUDY_TYPE_DICOM: kind = 5; break;
                case STUDY_TYPE_PICKER: kind = 19; break;
                case STUDY_TYPE_TIFF: kind = 26; break;
                default: break;
                }
                if (kind) {
                    CPtStdy *own = MakeStudyOfType(m_nStudyType);
                    if (!own) {
                        delete record;
                        ok = false;
                        break;
                    }
                    own->m_Path = record->m_Path.c_str();
                    own->m_FileSize = record->GetFileSize();
                    if (m_nStudyType == STUDY_TYPE_TIFF && own->GetHead() != 0) {
                        delete own;
                        delete record;
                        ok = false;
                        break;
                    }
                    record->m_Kind = kind;
                    record->m_Owner = own;
                }
            }
            ++study->m_NumSourceFiles;
            study->m_Files->Add(record);
        }
    } catch (...) {
        m_pStudy = nullptr;
        study->m_Saver = nullptr;
        delete study;
        throw;
    }
    if (!ok) {
        m_pStudy = nullptr;
        study->m_Saver = nullptr;
        delete study;
        return nullptr;
    }
    return study;
}
