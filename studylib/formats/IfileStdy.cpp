/*
 * Parses an Interfile header into m_Intf and serves the summary, the image readers and the file
 * operations from that record. Reading closes the streams again, so between calls the record holds
 * only texts and numbers. IsMyAuxStudy can take a matching single-image study into the file list;
 * the summary is then rebuilt with a larger image count, and readers for the further images use
 * the gathered study's own header. When pixels follow the header text, dataPath is the same
 * pointer as headerPath, and the code that frees, copies or deletes depends on that equality.
 */
#include "IfileStdy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "BrondiException.h"
#include "FDS.h"
#include "FileSteps.h"
#include "ImageIntf.h"
#include "NumberText.h"
#include "PathUtils.h"
#include "StagedStudyFiles.h"

IMPLEMENT_SERIAL(CIfileStdy, CPtStdy, 100)

namespace {
// strdup allocates with malloc, which matches the std::free calls on the record's paths. A null
// text stays null.
char *Dup(const char *text) { return text ? strdup(text) : nullptr; }

// Null and empty parts add no separator: "Bone", null and "Static" give "Bone, Static".
void AppendPart(std::string &out, const char *text)
{
    if (!text || !*text)
        return;
    if (!out.empty())
        out += ", ";
    out += text;
}

// Setting bit 0x20 turns an ASCII capital into its small letter, so 'D' and 'd' are the same kind.
// For a tomo study the result points into a per-thread string that the next tomo call on that
// thread overwrites, so the caller has to copy it at once.
const char *KindText(char kind, int view)
{
    static const char *const kViews[] = {"Unknown view", "Projection", "Transverse", "Oblique", "Saggital",
                                         "Coronal", "Oblique Saggital", "Oblique Coronal"};
    static thread_local std::string tomo;
    switch (kind | 0x20) {
    case 'd': return "Dynamic";
    case 'g': return "Gated";
    case 's': return "Static";
    case 't':
        // A view outside 1 to 7 falls back to entry 0: view 2 gives "Tomo: Transverse", view 9
        // gives "Tomo: Unknown view".
        tomo = std::string("Tomo: ") + kViews[view >= 1 && view <= 7 ? view : 0];
        return tomo.c_str();
    default: return "Unknown";
    }
}

// Both members may hold the same stream when the pixels follow the header, and closing one stream
// twice is undefined. The nulls make a second call do nothing.
void CloseRecordFiles(IntfHeader &h)
{
    if (h.dataFile && h.dataFile != h.headerFile)
        std::fclose(h.dataFile);
    if (h.headerFile)
        std::fclose(h.headerFile);
    h.dataFile = h.headerFile = nullptr;
}
}  // namespace

CIfileStdy::CIfileStdy(const char *path, int fileSize) : CFormatStdy<CIfileStdy>(path, fileSize)
{
    // Zeroing the record leaves its pointers null, so FreeHeader finds nothing to release if the
    // header is never read.
    std::memset(&m_Intf, 0, sizeof m_Intf);
}

// The struct assignment first makes this record point at the other's strings. Each owned pointer
// is then replaced with a duplicate, as otherwise both destructors would free the same memory.
CIfileStdy::CIfileStdy(const CIfileStdy &other) : CFormatStdy<CIfileStdy>(other)
{
    // Texts are copied, streams are not: after the header read no file is open.
    m_Intf = other.m_Intf;
    m_Intf.headerFile = m_Intf.dataFile = nullptr;
    m_Intf.headerPath = Dup(other.m_Intf.headerPath);
    // A shared path must be shared in the copy too: it points at this record's headerPath, not at
    // a second duplicate, so that HasOwnDataFile gives the same answer for both studies.
    m_Intf.dataPath = other.HasOwnDataFile() ? Dup(other.m_Intf.dataPath)
                                             : (other.m_Intf.dataPath ? m_Intf.headerPath : nullptr);
    // Another owned text in IntfHeader has to join this list, or the copy and its source would
    // hold the same pointer.
    for (char *IntfHeader::*text : {&IntfHeader::patientName, &IntfHeader::patientId, &IntfHeader::patientSex,
                                    &IntfHeader::studyId, &IntfHeader::dataDescription, &IntfHeader::examType,
                                    &IntfHeader::organ})
        m_Intf.*text = Dup(other.m_Intf.*text);
    // A gathered header belongs to a copy of the study that owned it.
    if (m_Files && other.m_Files) {
        // Record 0 is the study's own header, so the gathered ones start at 1, as in FillStdyInfo
        // and InitReader.
        for (INT_PTR i = 1; i < m_Files->GetSize() && i < other.m_Files->GetSize(); ++i) {
            CFDS *file = (*m_Files)[i];
            CPtStdy *owner = other.m_Files->GetAt(i)->m_Owner;
            if (file->m_Kind == kKindGathered && owner)
                file->m_Owner = owner->DuplicateMe();
        }
    }
}

CIfileStdy::~CIfileStdy()
{
    CloseStdyFile();
    FreeHeader();
}

// The order matters: HasOwnDataFile compares the two path pointers, so the data path has to be
// dealt with while headerPath is still set. Both paths are null and the streams closed by the time
// intf_free_header sees the record.
void CIfileStdy::FreeHeader()
{
    if (HasOwnDataFile())
        std::free(m_Intf.dataPath);
    m_Intf.dataPath = nullptr;
    std::free(m_Intf.headerPath);
    m_Intf.headerPath = nullptr;
    CloseRecordFiles(m_Intf);
    intf_free_header(&m_Intf);
}

// Returns 0 when the first key is the Interfile one, 2 when fewer than 64 bytes can be read and 3
// for other content.
int CIfileStdy::ProbeSignature(CFile &file)
{
    static char window[IntfReaderState::kWindowSize];
    const int got = static_cast<int>(file.Read(window, sizeof window));
    if (got < 64)
        return 2;
    // The key parser works on the shared intf_state, so window, position and valid have to be set
    // together before the first intf_get_key; HeaderNaming does the same.
    intf_state.window = window;
    intf_state.position = 0;
    intf_state.valid = got;
    char value[IntfReaderState::kTextSize];
    return intf_get_key(window, value) == IK_INTERFILE ? 0 : 3;
}

// Starts from an emptied record, so a repeated read leaks nothing from the one before. The result
// is 0 on success, and only then are the matrix and the pixel size taken over.
std::int16_t CIfileStdy::ReadHead()
{
    FreeHeader();
    m_Intf.headerPath = Dup(m_Path.GetString());
    std::int16_t result = m_Intf.headerPath ? intf_open(&m_Intf) : 1;
    if (result == 0) {
        if (std::fseek(m_Intf.dataFile, 0, SEEK_END) != 0) {
            result = 1;
        } else {
            // The compressed length is derived from the file size: with the end at 5000 and a data
            // offset of 2048 it is 2952. It is capped at 0x7fffffff to fit its 32-bit field.
            const long end = std::ftell(m_Intf.dataFile);
            if (end < 0)
                result = 2;
            // The bytes from the data offset to the end of the file.
            else if (m_Intf.compressed)
                m_Intf.compressedLength = static_cast<std::int32_t>(std::min<long>(end - m_Intf.dataOffset, 0x7fffffff));
        }
        // The copy constructor nulls the streams without closing them, which is right only because
        // they are closed here.
        CloseRecordFiles(m_Intf);
    }
    if (result == 0 && HasOwnDataFile()) {
        // A data file named like the header (name and extension) is the header file.
        std::string dataName, dataExt, headName, headExt;
        SplitPath(m_Intf.dataPath, nullptr, &dataName, &dataExt, nullptr);
        SplitPath(m_Intf.headerPath, nullptr, &headName, &headExt, nullptr);
        // Folders are left out of the comparison. Making the pointers equal, after freeing the
        // separate text, turns HasOwnDataFile false, so later copies and deletions handle one file
        // instead of two.
        if (dataName == headName && dataExt == headExt) {
            std::free(m_Intf.dataPath);
            m_Intf.dataPath = m_Intf.headerPath;
        }
    }
    if (result == 0) {
        m_MatrixWidth = m_Intf.columns;
        m_MatrixHeight = m_Intf.rows;
        m_BitsPerPixel = m_Intf.bytesPerPixel * 8;
    }
    return result;
}

// Name, id and description are filled only where the summary has none yet, so texts put there
// earlier win. The header must have been read before.
void CIfileStdy::FillStdyInfo(StudyInfo &info)
{
    if (!m_HeadRead)
        ThrowBrondiException("CIfileStdy::GetStdyInfo", __LINE__, "Not a valid Interfile", "Sanity check");
    const IntfHeader &h = m_Intf;
    std::string description;
    AppendPart(description, h.dataDescription);
    AppendPart(description, h.studyId);
    AppendPart(description, h.examType);
    if (description.empty())
        description = "--No study id--";
    if (!info.patientName[0]) SetInfoText(info.patientName, h.patientName);
    if (!info.patientId[0]) SetInfoText(info.patientId, h.patientId);
    if (!info.description[0]) SetInfoText(info.description, description.c_str());
    // The date is stored as day, month, year, and a year below 100 counts from 1900: 5, 3, 97
    // becomes "19970305". A month outside 1 to 12 leaves the summary's date as it was.
    if (h.studyDate[1] >= 1 && h.studyDate[1] <= 12) {
        char date[32];
        const int year = h.studyDate[2] < 100 ? h.studyDate[2] + 1900 : h.studyDate[2];
        std::snprintf(date, sizeof date, "%04d%02d%02d", year, h.studyDate[1], h.studyDate[0]);
        SetInfoText(info.date, date);
    }
    SetInfoText(info.acquisition, KindText(h.studyKind, h.view));
    info.width = h.columns;
    info.height = h.rows;
    int images = h.numImages;
    const int files = m_Files ? static_cast<int>(m_Files->GetSize()) : 1;
    // Three gathered headers of one image each give 1 + 1 + 1 = 3 images. A further file whose
    // header cannot be used still counts as one image, which keeps image numbers in step with file
    // numbers.
    if (images == 1 && files > 1) {
        // Gathered single-image studies: one image per further header.
        int index = 0;
        for (CFDS *file : *m_Files) {
            if (index++ == 0)
                continue;
            auto *owner = dynamic_cast<CIfileStdy *>(file->m_Owner);
            images += owner && owner->GetHead() == 0 ? owner->m_Intf.numImages : 1;
        }
    }
    info.numFiles = files;
    info.numImages = images;
    m_NumImages = images;
    info.bitsPerPixel = h.bytesPerPixel * 8;
    info.floatPixels = h.numberFormat == 2;
    if (h.compressed) {
        info.compressed = 1;
        info.lossy = 1;
        // Without a positive length the ratio stays 0, which also avoids a division by zero. The
        // "unknown" formats contain no %s, and snprintf ignores the surplus argument.
        const bool known = h.compressedLength > 0;
        const float ratio = known ? static_cast<float>(h.imageSize) / static_cast<float>(h.compressedLength) : 0.0f;
        char text[64];
        if (h.compressionKind == 1)
            std::snprintf(text, sizeof text, known ? "JPEG, %s : 1" : "JPEG unknown factor.", FormatFixed(ratio, 1, 4).c_str());
        else if (h.compressionKind == 2)
            std::snprintf(text, sizeof text, known ? "WAVLET, %s : 1" : "WAVELET unknown factor.", FormatFixed(ratio, 1, 4).c_str());
        else
            std::snprintf(text, sizeof text, "Unknown compression?");
        info.compressionRatio = ratio;
        SetInfoText(info.formatText, text);
    }
}

// Comparing file counts catches headers gathered since the last summary. The header is asked for
// only when the summary is not valid, so an unreadable one throws before the base class starts to
// fill anything.
std::int16_t CIfileStdy::GetStdyInfo(StudyInfo *out)
{
    // A gathered header changes the file count: the summary is made again.
    if (m_Info.valid && m_Files && m_Info.numFiles != static_cast<int>(m_Files->GetSize()))
        m_Info.valid = 0;
    if (!m_Info.valid && GetHead() != 0)
        ThrowBrondiException("CIfileStdy::GetStdyInfo", __LINE__, "Not a valid Interfile", "Sanity check");
    return CFormatStdy<CIfileStdy>::GetStdyInfo(out);
}

const CRuntimeClass *CIfileStdy::ReaderClass() { return RUNTIME_CLASS(CImageIntf); }

std::int16_t CIfileStdy::InitImage(int n, CImage **out)
{
    // Called for its side effect: it brings m_Info.numImages up to date, gathered headers
    // included, before the range check. With three images, 0 to 2 are accepted.
    GetStdyInfo(nullptr);
    if (n < 0 || n >= m_Info.numImages)
        ThrowBrondiException("CIfileStdy::InitImage", __LINE__, "Invalid image number referenced.", "Parameter check");
    return CFormatStdy<CIfileStdy>::InitImage(n, out);
}

// An image number beyond the own header's count is used as an index into the file list. That works
// because only single-image studies are gathered, so image 2 belongs to record 2. The reader is
// owned by this study even when its layout comes from a gathered header.
void CIfileStdy::InitReader(CImage &image, int n)
{
    auto &reader = static_cast<CImageIntf &>(image);
    if (n < m_Intf.numImages) {
        reader.ICImageIntf(n, &m_Intf);
    } else {
        // Image n is the single image of the n-th gathered header.
        CIfileStdy *owner = nullptr;
        if (m_Files && n < static_cast<int>(m_Files->GetSize()))
            owner = dynamic_cast<CIfileStdy *>(m_Files->GetAt(n)->m_Owner);
        if (!owner || owner->GetHead() != 0)
            ThrowBrondiException("CIfileStdy::InitImage", __LINE__,
                                 "Asked to create an image object for non existant image", "Sanity check");
        reader.ICImageIntf(n, &owner->m_Intf);
    }
    reader.SetOwner(this);
}

// Joins the other study to this one when both hold a single image and agree in matrix, patient,
// description and kind. On success, ownership of the other study moves into the new record in this
// study's list; on a false result no ownership changes.
bool CIfileStdy::IsMyAuxStudy(CFDS *file)
{
    if (!file || file->m_Kind != kKindHeader)
        return false;
    auto *other = dynamic_cast<CIfileStdy *>(file->m_Owner);
    if (!other)
        ThrowBrondiException("CIfileStdy::IsMyAuxStudy", __LINE__, "Invalid parent study found.", "Sanity Check");
    if (!m_Files)
        return false;
    StudyInfo mine, theirs;
    GetStdyInfo(&mine);
    other->GetStdyInfo(&theirs);
    // The own count comes from m_Intf, not from the summary: after one join the summary already
    // says 2, and a third image could no longer be gathered.
    if (theirs.numImages > 1 || m_Intf.numImages > 1 || mine.width != theirs.width || mine.height != theirs.height
        || std::strcmp(mine.patientName, theirs.patientName) != 0 || std::strcmp(mine.patientId, theirs.patientId) != 0
        || std::strcmp(mine.description, theirs.description) != 0
        || std::strcmp(mine.acquisition, theirs.acquisition) != 0)
        return false;
    // Set before the record is copied, so that both carry the gathered kind. The kind test at the
    // top then refuses the caller's record if it is offered again.
    file->m_Kind = kKindGathered;
    CFDS *copy = new CFDS(*file);
    copy->m_Owner = other;
    AddFile(copy);
    ++m_NumSourceFiles;
    // The copy now holds the other study: neither the caller's record nor the
    // other study's own list may delete it.
    file->m_Owner = nullptr;
    if (other->m_Files) {
        other->FreeFileList(other->m_Files);
        delete other->m_Files;
        other->m_Files = nullptr;
    }
    m_Info.valid = 0;
    return true;
}

// A header that cannot be read means no auxiliary file here, not an error, so the exception is
// swallowed; MFC exceptions caught by pointer have to be released with Delete. The returned text
// belongs to m_Intf and lasts only until the header is freed or read again.
const char *CIfileStdy::GetAuxFileName()
{
    try {
        GetHead();
    } catch (CException *e) {
        e->Delete();
    }
    return m_HeadRead && HasOwnDataFile() ? m_Intf.dataPath : nullptr;
}

CString CIfileStdy::GetModality()
{
    GetHead();
    return CString(m_Intf.modality);
}

// The caller owns the returned record. Paths are also compared as text, because a header may name
// itself as its data file through a separate string.
CFDS *CIfileStdy::DataFileRecord(const char *context)
{
    if (GetHead() != 0)
        ThrowBrondiException(context, __LINE__, "Invalid Interfile", "Sanity check");
    if (!HasOwnDataFile() || std::strcmp(m_Intf.dataPath, m_Intf.headerPath) == 0)
        return nullptr;
    auto *record = new CFDS;
    if (!record->InitFromPath(m_Intf.dataPath)) {
        delete record;
        ThrowWindowsError(context, __LINE__, ENOENT, "Reading data file");
    }
    return record;
}

int CIfileStdy::DelOurFile(CFDS *file)
{
    // Without the text comparison, a header that names itself would be removed here, before the
    // record's own deletion below.
    if (HasOwnDataFile() && std::strcmp(m_Intf.dataPath, m_Intf.headerPath) != 0)
        ::unlink(m_Intf.dataPath);  // a data file already gone is no failure
    return file->DeleteOurFile();
}

// The data file's path is known only from the header, so the header is read before anything moves.
int CIfileStdy::MoveOurFile(CFDS *file, const char *folder)
{
    std::unique_ptr<CFDS> data(DataFileRecord("CIfileStdy::MoveOurFile"));
    if (data)
        data->MoveOurFile(folder);
    return file->MoveOurFile(folder);
}

// Unlike CopyOurFileUnique, this leaves the copied header's text alone.
int CIfileStdy::CopyOurFile(CFDS *file, const char *folder)
{
    std::unique_ptr<CFDS> data(DataFileRecord("CIfileStdy::CopyOurFile"));
    if (data)
        data->CopyOurFile(folder);
    return file->CopyOurFile(folder);
}

// Parses the header at the given path into a local record instead of using m_Intf, because the
// file may be a gathered header with a data file of its own. The local record is released before a
// parse failure throws.
bool CIfileStdy::OwnDataFileOf(const std::string &header, const char *context, std::string *dataPath)
{
    if (GetHead() != 0)
        ThrowBrondiException(context, __LINE__, "Invalid Interfile", "Sanity check");
    IntfHeader fresh;
    std::memset(&fresh, 0, sizeof fresh);
    fresh.headerPath = Dup(header.c_str());
    const std::int16_t parsed = fresh.headerPath ? intf_open(&fresh) : 1;
    CloseRecordFiles(fresh);
    const bool ownData = parsed == 0 && fresh.dataPath != fresh.headerPath;
    *dataPath = ownData ? fresh.dataPath : "";
    // With a shared path, dataPath would dangle after the free below and intf_free_header would be
    // handed it.
    if (fresh.dataPath == fresh.headerPath)
        fresh.dataPath = nullptr;
    std::free(fresh.headerPath);
    fresh.headerPath = nullptr;
    intf_free_header(&fresh);
    if (parsed != 0)
        ThrowBrondiException(context, __LINE__, "invalid interfile", "copying components");
    return ownData;
}

// The data file is copied first because its new name has to be written into the header's copy. The
// caller owns the returned header record, and the data record too if it passed companionCopy. When
// rewriting fails, the header record is deleted and the exception goes on.
CFDS *CIfileStdy::CopyOurFileUnique(CFDS *file, const char *folder, CFDS **companionCopy)
{
    const char *context = "CIfileStdy::CopyOurFileUnique";
    if (companionCopy)
        *companionCopy = nullptr;
    std::string dataPath;
    const bool ownData = OwnDataFileOf(file->m_Path, context, &dataPath);
    std::unique_ptr<CFDS> dataCopy;
    if (ownData) {
        CFDS data;
        if (!data.InitFromPath(dataPath.c_str()))
            ThrowWindowsError(context, __LINE__, ENOENT, "copying components");
        dataCopy.reset(data.CopyOurFileUnique(folder));
    }
    CFDS *headerCopy = file->CopyOurFileUnique(folder);
    if (dataCopy) {
        try {
            RewriteHeader(file->m_Path, headerCopy->m_Path, dataCopy->m_Name);
        } catch (...) {
            delete headerCopy;
            throw;
        }
        if (companionCopy)
            *companionCopy = dataCopy.release();
    }
    return headerCopy;
}

// Does through the staged set what CopyOurFileUnique does directly. The header is not staged as a
// plain copy first: its changed text goes straight to a free path, so it never names the old data
// file there. A header that carries its own pixels is staged unchanged.
CFDS *CIfileStdy::StageOurFileUnique(CFDS *file, CStagedStudyFiles &set, CFDS **companionCopy)
{
    const char *context = "CIfileStdy::CopyOurFileUnique";
    if (companionCopy)
        *companionCopy = nullptr;
    std::string dataPath;
    if (!OwnDataFileOf(file->m_Path, context, &dataPath))
        return StageFileUnique(file->m_Path, set, "CopyOurFileUnique");
    CFDS data;
    if (!data.InitFromPath(dataPath.c_str()))
        ThrowWindowsError(context, __LINE__, ENOENT, "copying components");
    // The data file first, then the header written anew naming the data
    // file's copy, as the direct copy does.
    std::unique_ptr<CFDS> dataCopy(StageFileUnique(dataPath, set, "CopyOurFileUnique"));
    const std::string text = HeaderNaming(file->m_Path, dataCopy->m_Name);
    const std::string headerPath = set.FreePathLike(file->m_Path);
    if (const int err = set.TextFor(text, file->m_Path, headerPath))
        ThrowWindowsError("CopyOurFileUnique", __LINE__, err, "System copy operation");
    CFDS *headerCopy = CStagedStudyFiles::RecordOf(headerPath, file->m_Path);
    if (companionCopy)
        *companionCopy = dataCopy.release();
    return headerCopy;
}

// Runs the original header through the key parser and writes it out key by key, replacing only the
// data file's value.
std::string CIfileStdy::HeaderNaming(const std::string &original, const std::string &dataName)
{
    const char *context = "CIfileStdy::CopyOurFileUnique";
    // The whole original header, ended by the end marker so its last line is complete.
    std::ifstream in(original, std::ios::binary);
    std::ostringstream text;
    if (!in || !(text << in.rdbuf()))
        ThrowBrondiException(context, __LINE__, "Can't open original header file for copy", "Updating after copy");
    std::string header = text.str();
    header += '\x16';
    char *written = nullptr;
    std::size_t writtenSize = 0;
    std::FILE *out = ::open_memstream(&written, &writtenSize);
    if (!out)
        ThrowBrondiException(context, __LINE__, "Can't open original header file for copy", "Updating after copy");
    std::vector<char> window(header.begin(), header.end());
    intf_state.window = window.data();
    intf_state.position = 0;
    intf_state.valid = static_cast<int>(window.size());
    char value[IntfReaderState::kTextSize];
    try {
        for (;;) {
            const int key = intf_get_key(window.data(), value);
            if (key == -1 || key == -2)
                break;
            if (key == 38)
                continue;
            // Values pass on as the parser's text in intf_state.value, not the converted one.
            // Unknown keys and keys without a value type are written with no value.
            const char *kept = key > 0 && intf_key_type(key) != INTF_NONE ? intf_state.value : nullptr;
            std::string name;
            if (key == IK_DATA_FILE) {
                // name is declared outside this block because kept points into it until
                // intf_put_key has run.
                name = dataName.substr(0, 255);
                kept = name.c_str();
            }
            intf_put_key(out, intf_state.key, kept, "");
            // Tested after the write, so the end key itself reaches the copy while whatever
            // follows it, such as pixel data, does not.
            if (key == IK_END_OF_INTERFILE)
                break;
        }
    } catch (...) {
        std::fclose(out);
        std::free(written);
        throw;
    }
    // A memory stream's buffer and size are settled only after a flush or close, so the text must
    // not be taken earlier. The buffer comes from malloc and is freed by hand on both paths.
    const bool closed = std::fclose(out) == 0;
    std::string result(written ? written : "", written ? writtenSize : 0);
    std::free(written);
    if (!closed)
        ThrowBrondiException(context, __LINE__, "Can't open original header file for copy", "Updating after copy");
    return result;
}

// The new text is built in full from the original before the copy is touched, so an exception
// while parsing leaves the copy as it was.
void CIfileStdy::RewriteHeader(const std::string &original, const std::string &copy, const std::string &dataName)
{
    if (fileio::ReplaceFileWith(copy, HeaderNaming(original, dataName)) != 0)
        ThrowBrondiException("CIfileStdy::CopyOurFileUnique", __LINE__, "Can't open original header file for copy",
                             "Updating after copy");
}
