// The study saver object: its key table and study-type codes, construction,
// copies and the binding to its study, and the saver's file.
#include "StudySaver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "BrondiException.h"
#include "PathUtils.h"
#include "PtStdy.h"
#include "StudySaverParts.h"

// Registers the class for creation by name and for archives. In MFC the 100 is the schema number
// that is stored with archived objects and checked when they are loaded.
IMPLEMENT_SERIAL(CStudySaver, CObject, 100)

namespace {

// The saver's keys: number, text and type of value. The numbers run from 1 to 114 without a gap,
// so key n stands at index n - 1; key 17, "image file", is at index 16. The row numbered -1 must
// stay last: SaverKeyTable hands out a bare pointer without a count, and that row is what marks
// the end.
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
// Serves both directions, number to code and code to number. The codes must be unique and in lower
// case, because StudyTypeFromCode folds its input before it compares. A number may have a code
// here without having a class in the study factory, as STUDY_TYPE_GE5X does.
const StudyTypeRow kStudyTypes[] = {
    {STUDY_TYPE_ADAC, "adac"}, {STUDY_TYPE_AVI, "avi"},     {STUDY_TYPE_DICOM, "dicm"},   {STUDY_TYPE_GE, "ge"},
    {STUDY_TYPE_ICON, "icon"}, {STUDY_TYPE_IFILE, "intf"},  {STUDY_TYPE_JPEG, "jpeg"},    {STUDY_TYPE_MULTI, "mlti"},
    {STUDY_TYPE_GE5X, "ge5x"}, {STUDY_TYPE_PICKER, "pckr"}, {STUDY_TYPE_PICT, "pict"},    {STUDY_TYPE_SMV, "smv"},
    {STUDY_TYPE_STF, "stf"},   {STUDY_TYPE_TIFF, "tiff"},   {STUDY_TYPE_TOSHIBA, "tosh"},
};

}  // namespace

using saver_parts::FoldUpper;

const SaverKeyRow *SaverKeyTable() { return kKeys; }

// Null for a number without a row. The text is a literal, so the caller may keep the pointer and
// must not free it.
const char *StudyTypeCode(int number)
{
    for (const StudyTypeRow &row : kStudyTypes)
        if (row.number == number)
            return row.code;
    return nullptr;
}

// Letter case does not matter: "DICM" and "dicm" both give STUDY_TYPE_DICOM. The whole code must
// match, so "dic" finds nothing. A null or unknown code gives 0.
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

// --- construction ---

CStudySaver::CStudySaver() { ClearMembers(); }

// ClearMembers must come first, because CopyFrom leaves some members alone, among them the study
// pointer, the open flag and the read buffer. The copy therefore starts closed and without a
// study.
CStudySaver::CStudySaver(const CStudySaver &other) : CObject()
{
    ClearMembers();
    CopyFrom(other);
}

// Puts the saver in the state of a new one. The study pointer is just dropped: the study is
// neither deleted nor told, so a saver that is bound to one must be released from it with
// SetStudy(nullptr) beforehand.
void CStudySaver::ClearMembers()
{
    m_strFileName.Empty();
    m_pStudy = nullptr;
    m_bOpen = m_bReadOnly = m_bRead = false;
    FreeValues();
    m_rangeFirstFrame = m_rangeSummed = m_rangeVertical = m_rangeHorizontal = SaverRange{};
    m_Pages.Clear();
}

// Resets what was read from the file, but keeps the file name, the study, the open, read-only and
// read flags, the pixel ranges and the pages. ClearMembers resets those itself. A value member
// added to the class needs a line here too, or the value of an earlier read would survive.
void CStudySaver::FreeValues()
{
    m_buffer.clear();
    // clear alone keeps the capacity; this asks for the memory of the file's bytes to be given
    // back.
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
    // The path type is the one number here that does not start from 0.
    m_nPathType = 1;
    m_nSaverChecksum = m_nImageChecksum = m_nCompressedSize = 0;
    m_strTemplateName.Empty();
    // Zeroing by bytes is allowed only while this member is plain data; a string object in it
    // would be destroyed by this.
    std::memset(&m_IndexInfo, 0, sizeof m_IndexInfo);
}

// Copies the file name, the values, the ranges and the pages. The study pointer stays out on
// purpose of ownership: the destructor deletes the study, so two savers with the same one would
// delete it twice. The open and read-only flags and the buffer with its position are left as they
// are in this object.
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
    // Copied along with the values it speaks for, so a copy of a saver that was read counts as
    // read as well.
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

// A saver owns the study it is bound to and deletes it here. To keep the study alive beyond the
// saver, call SetStudy(nullptr) first.
CStudySaver::~CStudySaver()
{
    if (CPtStdy *study = m_pStudy) {
        // Both links are cut before the delete, so that nothing reached from the study's
        // destructor leads back to this half-destroyed saver.
        m_pStudy = nullptr;
        study->m_Saver = nullptr;  // so the study does not delete this saver again
        delete study;
    }
}

// Binds the two objects in both directions. The former study is released, not deleted, so from
// then on its owner is whoever called. Null just releases it.
void CStudySaver::SetStudy(CPtStdy *study)
{
    if (m_pStudy == study)
        return;
    // The back link is cleared only if it still points here; the former study may have been given
    // another saver meanwhile, and that link must stay.
    if (m_pStudy && m_pStudy->m_Saver == this)
        m_pStudy->m_Saver = nullptr;
    m_pStudy = study;
    if (study)
        study->m_Saver = this;
}

// --- the file ---

void CStudySaver::Open(const char *folder)
{
    // A second call does nothing, even with another folder.
    if (m_bOpen)
        return;
    std::string path = m_strFileName.str();
    // The name is tried as it stands first, and the folder is used only when no such file exists.
    // For "a.sav" and folder "/data" the second try is "/data/a.sav". If that is found it becomes
    // the saver's file name, so that ReadWholeFile opens the same file; if not, the name stays and
    // the open below reports the failure with it.
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT && folder && *folder) {
        std::string candidate = EnsureDirSuffix(folder) + path;
        if (::access(candidate.c_str(), F_OK) == 0) {
            path = candidate;
            m_strFileName = path.c_str();
        }
    }
    // The saver is only read here: a change replaces it whole.  Whether it
    // may be changed is asked of the system, not found by opening it for
    // writing, which a share mounted by the desktop refuses for any existing
    // file.
    CFile probe;
    CFileException error;
    // Opening for reading proves that the file can be read. The handle is closed at once, and
    // ReadWholeFile opens the file anew.
    if (!probe.Open(path.c_str(), CFile::modeRead | CFile::typeBinary, &error))
        AfxThrowFileException(error.m_cause, error.m_lOsError, path.c_str());
    probe.Close();
    // AT_EACCESS asks with the effective user and group, the ones a real write would be checked
    // against. Only a refusal for lack of permission or a read-only file system sets the flag;
    // another error leaves it unchanged.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        m_bReadOnly = true;
    // Set last, so a throw above leaves the saver closed and Open can be called again.
    m_bOpen = true;
}

// No file handle is held between calls, so closing just clears the flag. The values read and the
// read-only flag stay. Without a file name it throws, even if the saver was not open.
void CStudySaver::Close()
{
    if (m_strFileName.IsEmpty())
        ThrowBrondiException("CStudySaver::Close", __LINE__, "Close with no file ", "Sanity check");
    m_bOpen = false;
}

// Loads the file into m_buffer and puts the read position at its start. It opens and closes its
// own handle and does not look at m_bOpen, but it uses the file name as Open may have completed
// it.
void CStudySaver::ReadWholeFile()
{
    CFile file;
    CFileException error;
    if (!file.Open(m_strFileName, CFile::modeRead | CFile::typeBinary, &error))
        AfxThrowFileException(error.m_cause, error.m_lOsError, m_strFileName);
    std::uint64_t length = file.GetLength();
    // Checked before the buffer is sized, so an oversized file costs no memory and leaves the
    // earlier buffer untouched.
    if (length > kMaxSaverBytes)
        ThrowBrondiExceptionStr("CStudySaver::ReadWholeFile", __LINE__,
                                "Saver file is larger than " + std::to_string(kMaxSaverBytes)
                                    + " bytes: " + m_strFileName.str(),
                                "File error");
    m_buffer.assign(static_cast<std::size_t>(length), '\0');
    std::size_t got = 0;
    while (got < m_buffer.size()) {
        // Read takes its count as a UINT, so one request is limited to 1u << 30 bytes (1073741824)
        // and the cast cannot lose bits. The loop also copes with reads that return less than was
        // asked for.
        UINT n = file.Read(m_buffer.data() + got, static_cast<UINT>(std::min<std::size_t>(m_buffer.size() - got, 1u << 30)));
        if (n == 0)
            break;
        got += n;
    }
    // If the file became shorter after its length was taken, the zero bytes that were not filled
    // are cut off. Bytes appended since then are not read.
    m_buffer.resize(got);
    m_nPos = 0;
}
