// Writing a study saver: key lines, the description with its files and
// series pages, a new saver for a study, the index record, and a saver's
// lines rewritten; every file is replaced whole.
#include "StudySaver.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "BrondiException.h"
#include "FDS.h"
#include "FileSteps.h"
#include "PathUtils.h"
#include "PtStdy.h"
#include "PublishWritten.h"
#include "StudySaverParts.h"
#include "TextUtils.h"

namespace {

// Takes its own copy because NormalizeDirPath changes its argument. Folders are compared in this
// form, so spelling differences it evens out do not count.
std::string NormalizedDir(std::string path)
{
    NormalizeDirPath(path);
    return path;
}

std::string Format16Pair(std::int32_t a, std::int32_t b)
{
    // Two 32-bit numbers need at most 11 characters apiece, so with the separator and terminator
    // 25 bytes are enough.
    char text[48];
    std::snprintf(text, sizeof text, "%ld, %ld", static_cast<long>(a), static_cast<long>(b));
    return text;
}

}  // namespace

using saver_parts::CopyField;
using saver_parts::FolderOf;

// ReplaceFileWith reports 0 for success; another value is an error code, which becomes an
// exception with the path and the system's text.
void WriteFileReplacing(const std::string &path, const std::string &text, const char *where)
{
    if (int err = fileio::ReplaceFileWith(path, text)) {
        std::string message = "Cannot write [" + path + "]: " + GetWindowsErrorText(err).str();
        ThrowBrondiExceptionStr(where, __LINE__, message, "File error");
    }
}

// Names of up to 32 characters are set flush right in 32 columns, so a 10-character name gets 22
// blanks in front, which GetNextKey drops again. A null value writes the same line as an empty
// one.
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

// The way in for every key line: m_pOut must point to the text being built, the code must be in
// the table and the text may have at most kMaxValue characters. Markers pass null.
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
    // A semicolon or 0x16 would end the value early on reading. Each such character becomes one
    // blank, so the length checked above still holds. File names would be changed by this, which
    // is why RequireCarriedNames exists.
    for (char &c : value)
        if (c == '\r' || c == '\n' || c == ';' || c == 0x16)
            c = ' ';
    AppendLine(*row, text ? value.c_str() : nullptr);
}

void CStudySaver::NewKeyInt(int code, std::int32_t value) { NewKey(code, std::to_string(value).c_str()); }

void CStudySaver::NewKeyBool(int code, bool value) { NewKey(code, value ? "true" : "false"); }

void CStudySaver::NewKeyFloat(int code, float value) { NewKey(code, FormatFloatFixed(value).c_str()); }

// Each argument packs two signed 16-bit numbers. Both low halves are written before both high
// halves: 0x00030001 and 0x00040002 give "1, 2, 3, 4".
void CStudySaver::NewKeyRect(int code, std::int32_t first, std::int32_t second)
{
    // The cast through int16_t restores the sign: 0xFFFF becomes -1, not 65535.
    auto low = [](std::int32_t w) { return static_cast<std::int32_t>(static_cast<std::int16_t>(w & 0xFFFF)); };
    auto high = [](std::int32_t w) {
        return static_cast<std::int32_t>(static_cast<std::int16_t>((static_cast<std::uint32_t>(w) >> 16) & 0xFFFF));
    };
    std::string text = Format16Pair(low(first), low(second)) + ", " + Format16Pair(high(first), high(second));
    NewKey(code, text.c_str());
}

// The low half is x and the high half y: 0x0002FFFF gives "-1, 2".
void CStudySaver::NewKeyPoint(int code, std::int32_t packed)
{
    std::int32_t x = static_cast<std::int16_t>(packed & 0xFFFF);
    std::int32_t y = static_cast<std::int16_t>((static_cast<std::uint32_t>(packed) >> 16) & 0xFFFF);
    NewKey(code, Format16Pair(x, y).c_str());
}

namespace {
// The low half goes through uint16_t because a negative number would otherwise be sign-extended
// and overwrite the high half. Pack(-1, 2) is 0x0002FFFF.
std::int32_t Pack(std::int16_t low, std::int16_t high)
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16)
                                     | static_cast<std::uint16_t>(low));
}

// Writes series-page values through the saver's key table, looked up by name.
class SaverPageSink : public CSeriesPageSink {
public:
    // Holds a reference only: the saver must outlive the sink, and its m_pOut must be set before a
    // value is written.
    explicit SaverPageSink(CStudySaver &saver) : m_saver(saver) {}
    void WriteInt(const char *key, std::int32_t value) override { m_saver.NewKeyInt(Code(key), value); }
    void WriteFloat(const char *key, float value) override { m_saver.NewKeyFloat(Code(key), value); }
    void WriteText(const char *key, const char *text) override { m_saver.NewKey(Code(key), text ? text : ""); }
    void WriteBool(const char *key, bool value) override { m_saver.NewKeyBool(Code(key), value); }
    void WriteRect(const char *key, const std::int16_t v[4]) override
    {
        // Packed in these pairs, the values are written v[0], v[2], v[1], v[3], the order
        // ConvertValue expects.
        m_saver.NewKeyRect(Code(key), Pack(v[0], v[1]), Pack(v[2], v[3]));
    }
    void WritePoint(const char *key, std::int16_t x, std::int16_t y) override
    {
        m_saver.NewKeyPoint(Code(key), Pack(x, y));
    }
    void WriteMarker(const char *key) override { m_saver.NewKey(Code(key), nullptr); }

private:
    // Compares exactly, so a page key must be spelled as in the table, case included.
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

// Adds the page lines to the text m_pOut points to, so it runs within StudyDescText. The call
// needs its leading "::", since the plain name would find this member instead of the free
// function.
void CStudySaver::WriteSeriesPages()
{
    SaverPageSink sink(*this);
    ::WriteSeriesPages(m_Pages, m_pStudy && m_pStudy->IsMultiStdy(), sink);
}

bool CStudySaver::DecideFullPath(bool caseMatters)
{
    return ListsFullPaths(m_pStudy, m_strFileName.str(), caseMatters);
}

// Bare names are enough only while every file lies in the saver's folder. With a saver in /data/s1
// and files in /data/s1 and /data/s2 the answer is true. An empty file list gives false. The study
// must not be null.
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

// These are the four characters that NewKey turns into blanks, so a name with one of them would
// read back as a different name.
bool CStudySaver::CanCarryName(const std::string &text)
{
    return text.find_first_of(std::string("\r\n;\x16", 4)) == std::string::npos;
}

// Gathers the names of sub-study savers, image files and auxiliary files in the form they would be
// listed, and returns the first that cannot be carried. An empty result means there is none, or no
// study or file list. A semicolon in a folder name matters only when full paths are listed.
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
        // A first file without an owner counts as the study's own, as in WriteDescription. Unlike
        // there, the auxiliary name is checked whether or not its file exists.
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

// Each character a saver cannot hold is shown as a question mark, so a line end in the name does
// not break the message: "a;b.img" becomes "a?b.img".
std::string CStudySaver::ShownName(const std::string &name)
{
    std::string shown = name;
    for (char &c : shown)
        if (!CanCarryName(std::string(1, c)))
            c = '?';
    return shown;
}

// To be called before a saver is made, as NewKey would replace the characters without an error.
// Returns quietly when the names can be carried.
void CStudySaver::RequireCarriedNames(CPtStdy *study, const std::string &saverFolder, const char *where)
{
    const std::string name = FirstUncarriedName(study, saverFolder);
    if (name.empty())
        return;
    CString message;
    message.Format("A saver cannot hold the file name %s: no saver is made for its study.", ShownName(name).c_str());
    ThrowBrondiException(where, __LINE__, message, "File name");
}

// Copies the study's current values into this saver and writes them as key lines. StudyDescText
// calls it with m_pOut set and m_bFullPath decided. An exception can leave the members changed and
// the text half built.
void CStudySaver::WriteDescription()
{
    const char *where = "CStudySaver::WriteStudyDesc";
    StudyInfo info;
    m_pStudy->GetStdyInfo(&info);
    // Limits the texts to 31, 31 and 63 characters and makes sure they end before they are used as
    // C strings.
    info.patientName[31] = '\0';
    info.patientId[31] = '\0';
    info.description[63] = '\0';
    const bool multi = m_pStudy->IsMultiStdy();
    // DigestSaver refuses a multi-study saver with an empty template name, so such a file must not
    // be written.
    if (multi && m_strTemplateName.IsEmpty())
        ThrowBrondiException(where, __LINE__, "Attempt to write a multi-study saver with a null template name",
                             "Programming error");
    CFDSList *files = m_pStudy->GetFDSList();
    if (!files)
        ThrowBrondiException(where, __LINE__, "Invalid file list passed.", "Sanity check");

    // The description as written becomes the saver's own, so the checksum
    // below describes exactly what the file says.
    char code[5] = {};
    // Four characters at most; the fifth byte stays zero and ends the string for
    // StudyTypeFromCode.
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
    // Makes GetIndexInfo build its record anew from the values set above.
    m_IndexInfo.valid = 0;

    auto listed = [&](const std::string &path) { return m_bFullPath ? path : BareName(path); };

    WriteHead(SK_STUDY_SAVER, "3.0", info);
    // An empty list is left out altogether, since DigestSaver refuses a count below 1. The count
    // must come before its entries, because it sizes the list they go into.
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
        // A file without an owner has no auxiliary file listed, except the first one, which falls
        // back to the study itself.
        CPtStdy *owner = file->m_Owner;
        if (!owner && i == 0)
            owner = m_pStudy;
        const char *aux = owner ? owner->GetAuxFileName() : nullptr;
        struct stat st;
        // Listed only when the file exists at this moment. These lines have no count, so leaving
        // one out does no harm on reading.
        if (aux && *aux && ::stat(aux, &st) == 0)
            NewKey(SK_AUX_FILE, listed(aux).c_str());
    }
    // Left out only when both ends are 0: 0 to 0 is not written, 5 to 5 is. The summed range below
    // follows the same rule.
    if (m_rangeFirstFrame.min != m_rangeFirstFrame.max || m_rangeFirstFrame.max != 0) {
        NewKeyInt(SK_MIN_PIXEL, m_rangeFirstFrame.min);
        NewKeyInt(SK_MAX_PIXEL, m_rangeFirstFrame.max);
    }
    if (m_rangeSummed.min != m_rangeSummed.max || m_rangeSummed.max != 0) {
        NewKeyInt(SK_MIN_SUMMED, m_rangeSummed.min);
        NewKeyInt(SK_MAX_SUMMED, m_rangeSummed.max);
    }
    // Must come after the members are set above, as the sum is taken from them and not from the
    // text written.
    m_nSaverChecksum = ComputeSaverChecksum();
    NewKeyInt(SK_SAVER_CHECKSUM, m_nSaverChecksum);
    m_nImageChecksum = static_cast<std::int32_t>(m_pStudy->GetSaverFingerprint());
    NewKeyInt(SK_IMAGE_CHECKSUM, m_nImageChecksum);
}

// Shared by the study saver and the index record. The marker must be the first line, because
// DigestBuffer and ReadIndex judge the text by its first key, and the study type must precede the
// template name, whose check on reading depends on it.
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

// Builds the saver's full text in memory without touching the file. Returns false and leaves text
// alone for a read-only saver. After an exception text may hold some of the lines.
bool CStudySaver::StudyDescText(std::string *text)
{
    const char *where = "CStudySaver::WriteStudyDesc";
    if (!m_pStudy)
        ThrowBrondiException(where, __LINE__, "No PtStudy ", "Sanity check");
    if (m_strFileName.IsEmpty())
        ThrowBrondiException(where, __LINE__, "No file ", "Sanity check");
    m_nNumImages = m_pStudy->GetNumImages();
    // Can turn full paths on but not off: once m_bFullPath is true it is not decided again here.
    if (!m_bFullPath && m_pStudy->GetFDSList())
        m_bFullPath = DecideFullPath(true);
    if (m_bReadOnly)
        return false;
    m_pOut = text;
    try {
        WriteDescription();
        WriteSeriesPages();
    } catch (...) {
        // m_pOut points to the caller's string, so it must not stay set on either way out.
        m_pOut = nullptr;
        throw;
    }
    m_pOut = nullptr;
    return true;
}

// The text is complete before the file is touched, so an error while building it leaves the
// existing file as it was.
void CStudySaver::WriteStudyDesc()
{
    std::string text;
    if (StudyDescText(&text))
        WriteFileReplacing(m_strFileName.str(), text, "CStudySaver::WriteStudyDesc");
}

void CStudySaver::NewFile(CPtStdy *study)
{
    if (!study)
        ThrowBrondiException("CStudySaver::NewFile", __LINE__, "Invalid study object passed.", "Sanity Check");
    SetStudy(study);
    // Cleared so that ReadSaver in WriteNewFile really reads the new file instead of returning at
    // once.
    m_bRead = false;
    WriteNewFile(NewFilePath(study, nullptr));
}

// Looks at the first six characters of the patient name and keeps the letters and digits among
// them: "O'Brien" gives "OBrie". When none is left the prefix is "QTX".
std::string CStudySaver::NamePrefix(CPtStdy *study)
{
    StudyInfo info;
    study->GetStdyInfo(&info);
    std::string prefix;
    // The cast is needed because isalnum is undefined for negative char values.
    for (int i = 0; i < 6 && info.patientName[i]; ++i)
        if (std::isalnum(static_cast<unsigned char>(info.patientName[i])))
            prefix += info.patientName[i];
    return prefix.empty() ? std::string("QTX") : prefix;
}

// Normally makes a unique name in the study's saver folder. If m_SaverDir names something that
// exists but is no folder, that path itself is returned and m_SaverDir is changed to its folder;
// callers that may fail later must restore it, as FirstFile and RewriteFile do. An empty or
// missing path throws.
std::string CStudySaver::NewFilePath(CPtStdy *study, const std::function<bool(const std::string &)> &taken,
                                     const std::string &token)
{
    const char *where = "CStudySaver::NewFile";
    std::string folder = study->m_SaverDir.str();
    const char *extension = study->IsMultiStdy() ? "qvt" : "qvm";
    std::string bare = folder;
    // "/data/s//" becomes "/data/s", while a lone "/" is kept.
    while (bare.size() > 1 && (bare.back() == '/' || bare.back() == '\\'))
        bare.pop_back();
    struct stat st;
    if (bare.empty() || ::stat(bare.c_str(), &st) != 0)
        ThrowBrondiException(where, __LINE__, "Saver path invalid", "Sanity check");
    if (!S_ISDIR(st.st_mode)) {
        study->m_SaverDir = FolderOf(bare).substr(0, 511).c_str();
        return bare;
    }
    const std::string path = MakeUniqueFileName(folder, NamePrefix(study), extension, taken, token);
    if (path.empty())
        ThrowBrondiException(where, __LINE__, "Saver path invalid", "Sanity check");
    return path;
}

// Writes under the given name, replacing a file already there, and leaves the study's saver folder
// alone. RewriteFile uses it to keep the old name.
void CStudySaver::NewFile(CPtStdy *study, const std::string &path)
{
    if (!study)
        ThrowBrondiException("CStudySaver::NewFile", __LINE__, "Invalid study object passed.", "Sanity Check");
    SetStudy(study);
    m_bRead = false;
    WriteNewFile(path);
}

// Writes the file and reads it back, so the members end up holding what the file says. Callers
// must have set the study and cleared m_bRead.
void CStudySaver::WriteNewFile(const std::string &path)
{
    m_strFileName = path.c_str();
    // Compares folders without regard to case. A false here is not final: StudyDescText asks again
    // with case, so folders that differ only in case still lead to full paths.
    m_bFullPath = m_pStudy->GetFDSList() && DecideFullPath(false);
    WriteStudyDesc();
    ReadSaver();
    Close();
}

void CStudySaver::WriteFirstFile(CPtStdy *study, CStudySaver *saver, const CString &saverDirBefore)
{
    FirstFile(study, saver, saverDirBefore, [&] { saver->NewFile(study); });
}

// Takes charge of saver if write throws: it is deleted, so it must come from new and the caller
// must not use it afterwards. The study gets back its earlier saver folder, which NewFilePath may
// have changed. On success nothing is freed.
void CStudySaver::FirstFile(CPtStdy *study, CStudySaver *saver, const CString &saverDirBefore,
                            const std::function<void()> &write)
{
    try {
        write();
    } catch (...) {
        // Cleared only if the study points to this saver, and before the delete, so no dangling
        // pointer is left behind.
        if (study && study->m_Saver == saver)
            study->m_Saver = nullptr;
        saver->DetachStudy();
        delete saver;
        if (study)
            study->m_SaverDir = saverDirBefore;
        throw;
    }
}

// Replaces the study's saver object and its file. The old object stays alive until the new file is
// written and read back, so a failure can put it back. A null templateName keeps the old template.
// After success, pointers to the old saver are no longer valid.
void CStudySaver::RewriteFile(CPtStdy *study, const char *templateName)
{
    CStudySaver *old = study ? study->m_Saver : nullptr;
    if (!old)
        ThrowBrondiException("CStudySaver::RewriteFile", __LINE__, "No saver to rewrite.", "Sanity check");
    const std::string oldPath = old->m_strFileName.str();
    const CString saverDirBefore = study->m_SaverDir;
    // The old file is replaced in one step when it lies in the saver folder,
    // or the study (made from that file) has no saver folder: the study then
    // keeps its saver's name.  Elsewhere the new file gets a name of its own.
    struct stat st;
    // With the saver at /a/x.qvm and the saver folder /a the same name is used again; with the
    // folder /b a new name is made there. A path that is missing or no regular file also gets a
    // new name.
    const bool inPlace = !oldPath.empty() && ::stat(oldPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                         && (saverDirBefore.IsEmpty()
                             || NormalizedDir(FolderOf(oldPath)) == NormalizedDir(saverDirBefore.str()));
    CStudySaver *fresh = new CStudySaver(*old);
    if (templateName)
        fresh->m_strTemplateName = templateName;
    try {
        if (inPlace)
            fresh->NewFile(study, oldPath);
        else
            fresh->NewFile(study);
    } catch (...) {
        // Undoes the change of saver: the study goes back to the old object and its earlier
        // folder, and the copy is dropped.
        fresh->DetachStudy();
        delete fresh;
        study->m_Saver = old;
        study->m_SaverDir = saverDirBefore;
        throw;
    }
    // The new file is in place: only now may the old one go.
    old->DetachStudy();
    delete old;
    // Skipped when the file was replaced in place, since the old path then holds the new saver.
    if (!oldPath.empty() && fresh->m_strFileName.str() != oldPath)
        fileio::RemoveReplacedFile(fresh->m_strFileName.str(), oldPath);
}

// Writes the short record that ReadIndex takes back: the head with the index marker, then counts
// without any file names. The saver needs a study and must not be open.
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
        // At least 1, because DigestSaver refuses a smaller count.
        NewKeyInt(SK_NUM_STUDY_FILES, std::max(1, m_pStudy->GetNumStudies()));
        NewKeyInt(SK_NUM_IMAGES, info.numImages);
        NewKeyInt(SK_NUM_INTERVALS, info.numTimeSlots);
        m_nNumTimeSlots = info.numTimeSlots;
        NewKeyInt(SK_NUM_IMAGE_FILES, info.numFiles);
        NewKeyInt(SK_COMPRESSED_SIZE, m_nCompressedSize);
        m_pOut = nullptr;
        WriteFileReplacing(path ? path : "", text, where);
    } catch (CException *e) {
        // The reason is copied out before Delete frees the exception; it is thrown anew below,
        // after m_pOut has been cleared.
        caught = CaughtReason(e);
        e->Delete();
    }
    m_pOut = nullptr;
    if (!caught.empty())
        ThrowBrondiExceptionStr(where, __LINE__, caught, "");
}

// Writes only when the pages, patient name, patient ID or description differ from what the saver
// holds. A change in another value, such as the width, does not cause a write by itself.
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
    // The caller may pass the saver's own list, which needs no copy.
    if (&pages != &m_Pages)
        m_Pages = pages;
    WriteStudyDesc();
}

// Reads the file and returns its text with every line written anew; storing it is left to the
// caller. lineFor sees each key first, with its value in the members, and returns true when it has
// dealt with the line, by writing another or dropping it. Text after a semicolon is not carried
// over.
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
            // An unknown key has no row to write it back with, so the rewrite stops rather than
            // lose the line.
            if (code == 0)
                ThrowBrondiException(where, __LINE__, "Unknown key code ", "Sanity check");
            if (lineFor(code))
                continue;
            // Values are written from their converted form, so a number that could not be read
            // comes out as 0.
            switch (m_pRow->type) {
            case SAVER_TYPE_MARKER: NewKey(code, nullptr); break;
            case SAVER_TYPE_INT: NewKeyInt(code, m_iValue); break;
            case SAVER_TYPE_TEXT: NewKey(code, m_strValue.c_str()); break;
            case SAVER_TYPE_REAL: NewKeyFloat(code, m_fValue); break;
            case SAVER_TYPE_RECT:
                // Pairs the array so that NewKeyRect restores the file's order: "1, 2, 3, 4" is
                // held as {1, 3, 2, 4} and comes out unchanged.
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
