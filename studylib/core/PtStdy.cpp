/*
 * Default behaviour for a study built from one or more image files, plus the bookkeeping that
 * specialised studies share. GetStdyInfo is the hub: it runs the overridden GetHead to read the
 * file header, fills gaps from the saver and the geometry getters, and caches the result in m_Info
 * until that is marked invalid or the file count changes. Matching, size queries and study
 * comparison go through that cache. Copying and destruction rest on a pair: FreeOwned releases,
 * then InitMembers resets. Several base methods throw on purpose, so a derived class has to supply
 * them before they are called.
 */
#include "PtStdy.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

#include "BrondiException.h"
#include "FDS.h"
#include "Histogram.h"
#include "Image.h"
#include "NumberText.h"
#include "OrthView.h"
#include "PathUtils.h"
#include "PatternMatch.h"
#include "StudySaver.h"

IMPLEMENT_SERIAL(CPtStdy, CObject, 100)

namespace {
constexpr float kPi = 3.14159265358979323846f;

// Adds text to what notes already holds and cuts it silently at 31 characters, keeping the last
// byte for the terminator. With "range: (0, 5)" (13) and "-RGB color" (10) in place, 8 characters
// are left, so a pixel size note ends at "-xPix Si".
void AppendNote(char (&notes)[32], const char *text)
{
    size_t used = std::strlen(notes);
    for (size_t i = 0; text[i] && used + 1 < sizeof notes; ++i)
        notes[used++] = text[i];
    notes[used] = '\0';
}
}  // namespace

// Both 0 and kMaxStudyImages itself are accepted. A good count is returned unchanged, so the check
// can wrap a value inside an expression.
int CheckImageCount(int count, const char *where)
{
    if (count < 0 || count > kMaxStudyImages) {
        CString message;
        message.Format("Invalid image count %d.", count);
        ThrowBrondiException(where, __LINE__, message, "Consistency check");
    }
    return count;
}

void CStudyHeaderInfo::Clear()
{
    for (CString *text : {&m_strText1, &m_strText2, &m_strText3, &m_strText4, &m_strText5, &m_strText6, &m_strText7})
        text->Empty();
    m_nValue1 = m_nValue2 = m_nValue3 = 0;
}

CPtStdy::CPtStdy()
{
    InitMembers();
    m_Rotation = 0;
}

CPtStdy::CPtStdy(const CPtStdy &other) : CObject()
{
    // Pointers must be null before CopyMe runs, because it starts with FreeOwned, which would
    // otherwise delete uninitialised addresses.
    InitMembers();
    m_Rotation = 0;
    CopyMe(other);
}

// Overwrites pointers without releasing them, so on an object in use FreeOwned has to come first.
// m_Rotation is not touched here; the constructors set it themselves.
void CPtStdy::InitMembers()
{
    m_Fingerprint[0] = m_Fingerprint[1] = 0;
    m_bFingerprintSet = false;
    m_Scale = 1.0f;
    m_DisplayParams[0] = 1;
    m_DisplayParams[1] = 233;
    m_DisplayParams[2] = 234;
    m_DisplayParams[3] = 235;
    m_Histogram = nullptr;
    m_FiltXTaps.clear();
    m_FiltYTaps.clear();
    m_FiltTTaps.clear();
    m_File = nullptr;
    m_HeadRead = false;
    m_HeadResult = -1;
    m_BigEndian = false;
    m_Path.Empty();
    m_SaverDir.Empty();
    m_FileSize = 0;
    m_SubStudies = nullptr;
    m_Files = nullptr;
    m_Images = nullptr;
    std::memset(&m_Info, 0, sizeof m_Info);
    m_OrthView = nullptr;
    m_NumImages = 0;
    m_NumSourceFiles = 0;
    m_Saver = nullptr;
    m_ClipMin = m_ClipMax = 0;
    m_NumIntervals = 1;
    m_Pieces.clear();
    m_NumPiecesUsed = 0;
    m_Flip = false;
}

// Releases what this study owns and nulls each pointer, so a second call does nothing harmful.
// m_SubStudies is deliberately left alone.
void CPtStdy::FreeOwned()
{
    // The member is cleared before the saver is detached and deleted, so code reached during the
    // teardown sees no saver instead of a dying one.
    if (CStudySaver *saver = m_Saver) {
        m_Saver = nullptr;
        saver->DetachStudy();
        delete saver;
    }
    if (m_Files) {
        FreeFileList(m_Files);
        delete m_Files;
        m_Files = nullptr;
    }
    FreeImageList();
    m_Pieces.clear();
    delete m_OrthView;
    m_OrthView = nullptr;
    delete m_Histogram;
    m_Histogram = nullptr;
    delete m_File;
    m_File = nullptr;
}

CPtStdy::~CPtStdy()
{
    FreeOwned();
    CStudyList *subStudies = m_SubStudies;  // the combined study frees these itself
    InitMembers();
    m_SubStudies = subStudies;
}

// The study takes ownership: FreeFileList later deletes the file. The longer list also makes the
// cached info stale, since GetStdyInfo compares file counts.
void CPtStdy::AddFile(CFDS *file)
{
    if (!m_Files)
        m_Files = new CFDSList;
    m_Files->Add(file);
}

// Makes an independent copy: files, sub-studies and saver are duplicated. The open file, images,
// histogram and orthogonal view are not carried over and stay null.
void CPtStdy::CopyMe(const CPtStdy &other)
{
    // Without this test, self-assignment would free the very data about to be copied.
    if (&other == this)
        return;
    FreeOwned();
    InitMembers();
    m_Path = other.m_Path;
    if (other.m_Files) {
        m_Files = new CFDSList;
        for (INT_PTR i = 0; i < other.m_Files->GetSize(); ++i) {
            CFDS *copy = new CFDS(*other.m_Files->GetAt(i));
            // Only the first file is tied to this study here. FreeFileList and DropFile look for
            // that link before they delete a file.
            if (i == 0)
                copy->m_Owner = this;
            m_Files->Add(copy);
        }
    }
    if (other.m_SubStudies) {
        m_SubStudies = new CStudyList;
        // DuplicateMe is used instead of the copy constructor so that each sub-study keeps its
        // derived type.
        for (INT_PTR i = 0; i < other.m_SubStudies->GetSize(); ++i)
            m_SubStudies->Add(other.m_SubStudies->GetAt(i)->DuplicateMe());
    }
    m_SaverDir = other.m_SaverDir;
    m_Info = other.m_Info;
    m_NumImages = other.m_NumImages;
    m_NumSourceFiles = other.m_NumSourceFiles;
    m_NumIntervals = other.m_NumIntervals;
    m_Fingerprint[0] = other.m_Fingerprint[0];
    m_FileSize = other.m_FileSize;
    m_Flip = other.m_Flip;
    m_Scale = other.m_Scale;
    m_Rotation = other.m_Rotation;
    std::memcpy(m_DisplayParams, other.m_DisplayParams, sizeof m_DisplayParams);
    m_Header = other.m_Header;
    if (other.m_Saver) {
        CStudySaver *saver = new CStudySaver(*other.m_Saver);
        saver->SetStudy(this);
    }
    m_HeadRead = other.m_HeadRead;
    m_HeadResult = other.m_HeadResult;
    if (!other.m_Pieces.empty()) {
        m_Pieces = other.m_Pieces;
        m_NumPiecesUsed = other.m_NumPiecesUsed;
    }
}

CPtStdy &CPtStdy::operator=(const CPtStdy &other)
{
    CopyMe(other);
    return *this;
}

// Accepts -1 as another way to ask for study 0. A study without a sub-study list counts as one
// study, so there 0 and -1 both return this object and 1 throws. An empty list has no valid number
// at all.
CPtStdy *CPtStdy::GetStudy(int n)
{
    if (n == -1)
        n = 0;
    if (n < -1 || n >= GetNumStudies())
        ThrowBrondiException("CPtStdy::GetStudy", __LINE__, "Invalid study number.", "Parameter check");
    if (!m_SubStudies)
        return this;
    return m_SubStudies->GetAt(n);
}

const char *CPtStdy::GetSaverName() const { return m_Saver ? m_Saver->GetFileName().GetString() : nullptr; }

// A nonzero size is kept as the file size, which lets OpenStdyFile skip its own lookup; 0 means
// not known yet. The path must be shorter than PATH_MAX, as that limit includes the terminator.
int CPtStdy::SetPathAndGetHead(const char *path, int size)
{
    if (path && std::strlen(path) >= PATH_MAX)
        ThrowBrondiException("CPtStdy::SetPathAndGetHead", __LINE__, "Path too long.", "Parameter check");
    m_Path = path;
    m_FileSize = size;
    return GetHead();
}

void CPtStdy::FreeFileList(CFDSList *list)
{
    if (!list)
        return;
    for (CFDS *file : *list) {
        // Deleting a file also deletes the study it owns. Cutting the link first keeps that from
        // destroying this study while it is still running.
        if (file && file->m_Owner == this)
            file->m_Owner = nullptr;
        delete file;
    }
    list->RemoveAll();
}

bool CPtStdy::IsReserved() { return false; }

CPtStdy *CPtStdy::DuplicateMe()
{
    ThrowBrondiException("CPtStdy::DuplicateMe", __LINE__, "This method must be overridden.", "Programming error");
}

std::int16_t CPtStdy::GetHead()
{
    ThrowBrondiException("CPtStdy::GetHead", __LINE__, "Virtual method was not overriden for this study",
                         "Programming Error");
}

std::int16_t CPtStdy::InitImage(int, CImage **)
{
    ThrowBrondiException("CPtStdy::InitImage", __LINE__, "InitImage was not overriden for this study",
                         "Programming Error");
}

int CPtStdy::FindStudy(CPtStdy *)
{
    ThrowBrondiException("CPtStdy::FindStudy", __LINE__, "Not a non-Multi Study.", "Sanity check");
}

void CPtStdy::InsertStudy(CPtStdy *, int)
{
    ThrowBrondiException("CPtStdy::InsertStudy", __LINE__, "Trying to add to a non-Multi Study.", "Sanity check");
}

int CPtStdy::RemoveStudy(int)
{
    ThrowBrondiException("CPtStdy::RemoveStudy", __LINE__, "Trying to delete from a non-Multi Study.",
                         "Sanity check");
}

// Adds up include matches minus exclude matches over five text fields. A term found in two fields
// counts in both, and the score can go below zero: 1 for include and 3 for exclude gives -2.
int CPtStdy::MatchPatterns(const char *include, const char *exclude)
{
    StudyInfo info;
    GetStdyInfo(&info);
    int score = 0;
    for (const char *text : {info.description, info.acquisition, info.formatText, info.formatText2, info.notes})
        score += MatchTermList(text, include) - MatchTermList(text, exclude);
    return score;
}

void CPtStdy::GetMatrixSize(int *width, int *height, int *bits)
{
    StudyInfo info;
    GetStdyInfo(&info);
    if (width)
        *width = info.width;
    if (height)
        *height = info.height;
    if (bits)
        *bits = info.bitsPerPixel;
}

int CPtStdy::GetNumTimeSlots() { return 1; }

int CPtStdy::GetNumStudies() { return m_SubStudies ? static_cast<int>(m_SubStudies->GetSize()) : 1; }

int CPtStdy::GetPhotometric() { return 1; }
std::int16_t CPtStdy::GetPlanarConfig() { return 0; }
CStudyHeaderInfo *CPtStdy::GetStdyHeader() { return &m_Header; }
float CPtStdy::GetScale() { return m_Scale; }
void CPtStdy::SetScale(float scale) { m_Scale = scale; }
void CPtStdy::GetStdyInfoEx(StudyInfo *out, int) { GetStdyInfo(out); }

// Failure is reported by exception, so the return value is 0 whenever the call returns. A null out
// just refreshes the cache.
std::int16_t CPtStdy::GetStdyInfo(StudyInfo *out)
{
    StudyInfo &info = m_Info;
    int files = m_Files ? static_cast<int>(m_Files->GetSize()) : m_NumSourceFiles;
    // The flag is not set in this method. Unless GetHead sets it, each call reads the header
    // again.
    if (!info.valid || info.numFiles != files) {
        std::memset(&info, 0, sizeof info);
        if (GetHead() != 0)
            ThrowBrondiException("CPtStdy::GetStdyInfo", __LINE__, "Invalid study", "Sanity Check");
        // Stored before the getters below are called, so if one of them asks for the info again,
        // the file count already matches. Width, height and bit depth stay as GetHead left them,
        // while the names and codes set next replace its values.
        info.numFiles = files;
        SetInfoText(info.typeName, "Unknown");
        SetInfoText(info.typeCode, "????");
        std::string folder, name, extension;
        SplitPath(m_Path.str(), &folder, &name, &extension, nullptr);
        SetInfoText(info.fileName, (name + "." + extension).c_str());
        SetInfoText(info.folder, folder.c_str());
        info.numTimeSlots = GetNumTimeSlots();
        info.compressionRatio = 1.0f;
        // The saver's ID and description are used only when it also has a patient name; otherwise
        // the header's values stand.
        if (m_Saver && !m_Saver->m_strPatientName.IsEmpty()) {
            SetInfoText(info.patientName, m_Saver->m_strPatientName);
            if (!m_Saver->m_strPatientId.IsEmpty())
                SetInfoText(info.patientId, m_Saver->m_strPatientId);
            if (!m_Saver->m_strDescription.IsEmpty())
                SetInfoText(info.description, m_Saver->m_strDescription);
        }
        if (m_Saver && m_Saver->m_rangeFirstFrame.IsKnown()) {
            char range[64];
            std::snprintf(range, sizeof range, "range: (%ld, %ld)", static_cast<long>(m_Saver->m_rangeFirstFrame.min),
                          static_cast<long>(m_Saver->m_rangeFirstFrame.max));
            // This replaces the notes, while the colour and pixel size remarks are appended, so it
            // has to come first.
            SetInfoText(info.notes, range);
        }
        int photometric = GetPhotometric();
        if (photometric == 2)
            AppendNote(info.notes, "-RGB color");
        else if (photometric == 3)
            AppendNote(info.notes, "-Palette color");
        float x = 0, y = 0, z = 0;
        GetVoxelSize(&x, &y, &z);
        // The base GetPixelSize reports 0 for unknown, and then no size is noted.
        if (x > 0) {
            char size[48];
            std::snprintf(size, sizeof size, "-xPix Size: %s mm", FormatFixed(x, 1).c_str());
            AppendNote(info.notes, size);
        }
    }
    // Callers may pass m_Info itself, in which case there is nothing to copy.
    if (out && out != &m_Info)
        *out = m_Info;
    return 0;
}

bool CPtStdy::CanHaveAuxStudy() { return false; }
bool CPtStdy::IsMultiStdy() { return false; }
bool CPtStdy::IsMyAuxStudy(CFDS *) { return false; }

bool CPtStdy::GetAuxClaimKey(std::string &) { return false; }
std::string CPtStdy::GetInstanceKey(int) { return {}; }

// The first file cannot be dropped: index 0 is refused along with negative and too large ones, and
// false is returned with nothing changed.
bool CPtStdy::DropFile(int n)
{
    if (!m_Files || n <= 0 || n >= m_Files->GetSize())
        return false;
    // Images made so far would point at the wrong files.
    FreeImageList();
    CFDS *file = m_Files->GetAt(n);
    // Taken off the list before deletion, so the list never holds a dangling pointer.
    m_Files->RemoveAt(n);
    if (file->m_Owner == this)
        file->m_Owner = nullptr;
    delete file;  // and the file's own study, if it has one
    --m_NumSourceFiles;
    // Forces the next GetStdyInfo to run GetHead again for the remaining files.
    m_Info.valid = 0;
    return true;
}
bool CPtStdy::IsUsableStudy() { return true; }
const char *CPtStdy::GetAuxFileName() { return nullptr; }

// Returns 0 with m_File open at its start. Failures give ENAMETOOLONG, -2 when the file cannot be
// examined, or the system's open error, with -1 if there is none.
int CPtStdy::OpenStdyFile(const char *path)
{
    if (path && std::strlen(path) >= PATH_MAX)
        return ENAMETOOLONG;
    m_Path = path;
    errno = 0;
    // A size that is already set is trusted, even if the path has changed since.
    if (m_FileSize == 0) {
        struct stat st;
        if (::stat(m_Path, &st) != 0)
            return -2;
        // m_FileSize is an int, so larger files are capped: with a 32-bit int, 3221225472 bytes
        // are stored as 2147483647.
        m_FileSize = static_cast<int>(st.st_size > INT_MAX ? INT_MAX : st.st_size);
    }
    delete m_File;
    m_File = new CFile;
    CFileException error;
    if (!m_File->Open(m_Path, CFile::modeRead | CFile::typeBinary, &error)) {
        delete m_File;
        m_File = nullptr;
        return error.m_lOsError ? error.m_lOsError : -1;
    }
    m_File->SeekToBegin();
    return 0;
}

bool CPtStdy::IsSameStudy(CPtStdy *other)
{
    if (!other)
        return false;
    StudyInfo a, b;
    GetStdyInfo(&a);
    other->GetStdyInfo(&b);
    // Both need a saver: the saver's path is what tells two studies apart.
    const char *sa = GetSaverName();
    const char *sb = other->GetSaverName();
    if (!sa || !sb)
        return false;
    // Copies are compared because NormalizePath edits its argument, and the saver's own name must
    // stay as it is.
    std::string pa = sa, pb = sb;
    NormalizePath(pa);
    NormalizePath(pb);
    return pa == pb && std::strncmp(a.typeCode, b.typeCode, 32) == 0
           && std::strncmp(a.patientName, b.patientName, 31) == 0 && std::strncmp(a.patientId, b.patientId, 31) == 0
           && std::strncmp(a.date, b.date, 31) == 0 && std::strncmp(a.description, b.description, 63) == 0
           && a.numFiles == b.numFiles && a.numTimeSlots == b.numTimeSlots && a.width == b.width
           && a.height == b.height && a.numImages == b.numImages && a.bitsPerPixel == b.bitsPerPixel;
}

int CPtStdy::GetPatientPosition() { return 0; }

void CPtStdy::GetVoxelSize(float *x, float *y, float *z)
{
    GetPixelSize(x, y);
    if (z)
        *z = GetSliceThickness();
}

void CPtStdy::GetPixelSize(float *x, float *y)
{
    if (x)
        *x = 0;
    if (y)
        *y = 0;
}

float CPtStdy::GetSliceThickness() { return 1.0f; }

// Default geometry for a half turn: start at 315 degrees (1.75 pi) and spread 180 degrees evenly
// over the images. With 64 images the step is 2.8125 degrees. Angles are in radians, and each
// pointer may be null.
void CPtStdy::GetProjAngles(bool *arc180, bool *clockwise, float *start, float *step)
{
    if (arc180)
        *arc180 = true;
    if (clockwise)
        *clockwise = true;
    if (start)
        *start = 1.75f * kPi;
    int n = GetNumImages();
    // Without images the step is 0, which avoids dividing by zero.
    if (step)
        *step = n > 0 ? kPi / static_cast<float>(n) : 0.0f;
}

CString CPtStdy::GetModality() { return CString(); }
CString CPtStdy::GetRadionuclide() { return CString(); }
CString CPtStdy::GetRadiopharmaceutical() { return CString(); }
CString CPtStdy::GetSeriesDesc() { return CString(); }
char CPtStdy::GetPatientSex() { return 0; }
// Must agree with the start angle given by GetProjAngles, just as IsArc180 and IsClockwise match
// its two flags.
float CPtStdy::GetStartAngle() { return 1.75f * kPi; }

CString CPtStdy::GetStudyDesc()
{
    StudyInfo info;
    GetStdyInfo(&info);
    return CString(info.description);
}

CString CPtStdy::GetStudyID() { return CString(); }
bool CPtStdy::IsTomo() { return false; }
bool CPtStdy::IsRecon() { return false; }
bool CPtStdy::IsArc180() { return true; }
bool CPtStdy::IsClockwise() { return true; }
