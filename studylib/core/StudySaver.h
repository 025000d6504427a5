// The study saver: the small text file beside a study that records its type,
// identity, files, cached value ranges and series pages, and the factory that
// makes a study of the right class from it.  The same key format, opened by
// "index info", describes a study that a location keeps; those records are
// read from memory.  A study and its saver point at each other, and deleting
// either frees both exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "SeriesPage.h"
#include "StudyInfo.h"
#include "afx.h"

class CPtStdy;
class CFDS;
class CStagedSavers;
class CStagedStudyFiles;

// Study-type numbers kept in a saver, with their four-letter codes.
enum StudyType : int {
    STUDY_TYPE_NONE = 0,
    STUDY_TYPE_ADAC = 1,
    STUDY_TYPE_AVI = 3,
    STUDY_TYPE_DICOM = 4,
    STUDY_TYPE_GE = 7,
    STUDY_TYPE_ICON = 9,
    STUDY_TYPE_IFILE = 10,
    STUDY_TYPE_JPEG = 13,
    STUDY_TYPE_MULTI = 15,
    STUDY_TYPE_GE5X = 17,
    STUDY_TYPE_PICKER = 19,
    STUDY_TYPE_PICT = 21,
    STUDY_TYPE_SMV = 24,
    STUDY_TYPE_STF = 25,
    STUDY_TYPE_TIFF = 27,
    STUDY_TYPE_TOSHIBA = 28,
};
// The code of a study-type number, or null for a number that is not used.
const char *StudyTypeCode(int number);
// The number of a code (letters lowered, then compared exactly), or 0.
int StudyTypeFromCode(const char *code);

// A cached value range; minimum equal to maximum means "not known".
struct SaverRange {
    std::int32_t min = 0;
    std::int32_t max = 0;
    bool IsKnown() const { return min != max; }
};

// Value forms of the saver's key table.
enum SaverKeyType : int {
    SAVER_TYPE_MARKER = 0,
    SAVER_TYPE_INT = 1,
    SAVER_TYPE_TEXT = 2,
    SAVER_TYPE_REAL = 3,
    SAVER_TYPE_RECT = 4,
    SAVER_TYPE_POINT = 5,
    SAVER_TYPE_BOOL = 6,
};

// Key codes the saver itself uses (the series-page keys are looked up by name).
enum SaverKey : int {
    SK_STUDY_SAVER = 1,
    SK_INDEX_INFO = 2,
    SK_VERSION = 3,
    SK_STUDY_TYPE = 4,
    SK_PATIENT_NAME = 5,
    SK_PATIENT_ID = 6,
    SK_STUDY_ID = 7,
    SK_STUDY_DATE = 8,
    SK_MATRIX_1 = 9,
    SK_MATRIX_2 = 10,
    SK_BITS_PER_PIXEL = 11,
    SK_NUM_IMAGES = 12,
    SK_NUM_INTERVALS = 15,
    SK_NUM_IMAGE_FILES = 16,
    SK_IMAGE_FILE = 17,
    SK_AUX_FILE = 20,
    SK_NUM_STUDY_FILES = 21,
    SK_STUDY_FILE = 22,
    SK_END_OF_SAVER = 23,
    SK_MIN_PIXEL = 26,
    SK_MAX_PIXEL = 27,
    SK_MAX_SUMMED = 28,
    SK_MIN_SUMMED = 29,
    SK_SAVER_CHECKSUM = 30,
    SK_IMAGE_CHECKSUM = 31,
    SK_COMPRESSED_SIZE = 32,
    SK_FULL_PATH = 33,
    SK_PATH_TYPE = 34,
    SK_TEMPLATE_NAME = 114,
};

struct SaverKeyRow {
    int code;
    const char *name;
    int type;
};
// The key table, closed by the row {-1, "Undefined key", 0}.
const SaverKeyRow *SaverKeyTable();

using CFDSList = CArray<CFDS *>;

// Default visibility: a host of the shared library opens studies with it.
class __attribute__((visibility("default"))) CStudySaver : public CObject {
    DECLARE_SERIAL(CStudySaver)
public:
    static constexpr int kMaxListedFiles = 1024;
    static constexpr int kMaxValue = 255;
    // Extensions of saver files, in the order a folder scan reads them.
    static constexpr const char *kSaverExtensions[] = {"qvt", "Qvmulti", "qvm"};
    // Its listed files and values keep a saver within a few megabytes: a
    // larger file is refused unread.
    static constexpr std::uint64_t kMaxSaverBytes = std::uint64_t(16) << 20;

    static bool HasSaverExtension(const std::string &path);
    // Whether the file may be a saver: it has a saver's extension, or its
    // first key (read from its first bytes only) is "study saver".
    static bool MayBeSaverFile(const std::string &path);

    // False when a file entry holding the text would not read back as
    // written: a reader ends a value at ';', CR, LF and 0x16.
    static bool CanCarryName(const std::string &text);
    // The first file name that a new saver of the study, made in the folder,
    // would have to list and cannot carry; empty when there is none.
    static std::string FirstUncarriedName(CPtStdy *study, const std::string &saverFolder);
    // The name fit to show in one line: each byte a saver cannot carry as '?'.
    static std::string ShownName(const std::string &name);
    // Throws the library's exception naming the file (from where) when a new
    // saver of the study in the folder would list a name it cannot carry: it
    // would read back naming a file that does not exist.
    static void RequireCarriedNames(CPtStdy *study, const std::string &saverFolder, const char *where);

    CStudySaver();
    // Copies the description, the listed image files and the pages; the copy
    // belongs to no study and has no file open.
    CStudySaver(const CStudySaver &other);
    ~CStudySaver() override;
    CStudySaver &operator=(const CStudySaver &) = delete;
    void CopyFrom(const CStudySaver &other);

    CPtStdy *GetStudy() const { return m_pStudy; }
    // Links the saver and the study both ways (null unlinks).
    void SetStudy(CPtStdy *study);
    // Forgets the study without deleting it (the study is being deleted).
    void DetachStudy() { m_pStudy = nullptr; }

    const CString &GetFileName() const { return m_strFileName; }
    void SetFileName(const char *name) { m_strFileName = name ? name : ""; }

    // --- making and reading ---
    // Writes a new saver file for the study in its saver folder and reads it back.
    void NewFile(CPtStdy *study);
    // The same under the given path; a file already there is replaced whole
    // (it holds the old bytes or the new ones, never a part).
    void NewFile(CPtStdy *study, const std::string &path);
    // Links a saver made for the study and writes its first file (NewFile).
    // On failure the study is left without a saver and with the saver folder
    // it had before (saverDirBefore), the saver is deleted and the exception
    // passes on: no saver names a file that was never written.
    static void WriteFirstFile(CPtStdy *study, CStudySaver *saver, const CString &saverDirBefore);
    // The same with the first file staged in set instead (StagedSavers.h),
    // under a name neither taken in the study's saver folder nor claimed by
    // the set: the file takes its name when the set is published.  The
    // saver holds what the file says from the start.
    static void StageFirstFile(CPtStdy *study, CStudySaver *saver, const CString &saverDirBefore, CStagedSavers &set);
    // Writes the study's saver file anew from a copy of its saver (pages,
    // value ranges and template name; templateName instead when given) into
    // the study's saver folder: over the old file when that lies there, else
    // under a new name, the old file removed only once the new one is in
    // place.  The copy then becomes the study's saver.  On any failure the
    // study keeps its old saver object with its file, name and values, and
    // the exception passes on.
    static void RewriteFile(CPtStdy *study, const char *templateName);
    // Reads the saver file once; true when it opens with "study saver".  A
    // file larger than kMaxSaverBytes throws the library's exception naming it.
    bool ReadSaver();
    // False for a file shorter than 100 bytes; else ReadSaver on the record's path.
    bool ReadFromFDS(CFDS *file);
    // Reads an index-info record from the caller's memory.
    bool ReadIndex(const char *buffer, std::size_t length);
    // Reads the keys after the first line; true at "end of study saver" or the data's end.
    bool DigestSaver();
    // One line: the key's code, 0 for a key the table lacks, -1 at a byte 0x16
    // inside the key, -2 when the data end inside the key.
    int GetNextKey();
    // Reads the saver at path and makes its study (null when the saver or a
    // listed file cannot be read).  The study and this saver own each other.
    CPtStdy *MakeStudy(const char *path, const char *folder);
    // Why the last MakeStudy made none: the file (whole path) and the
    // system's reason; "" after one that made its study.
    const std::string &WhyNotMade() const { return m_whyNotMade; }

    // --- writing (each file is written whole to a temporary file, then renamed into place) ---
    virtual void WriteStudyDesc();
    void PutIndxInfo(const char *path);
    void SaveEverything(const CSeriesPageList &pages);
    // A copy of the saver file under a free name in folder, its file entries replaced.
    CFDS *CopyUnique(const char *folder, const CFDSList &imageFiles, const CFDSList &auxFiles,
                     const CFDSList &studyFiles);
    // The same copy staged in a study's set of files (in place once the set
    // is published); the record names its final path.
    CFDS *StageCopyUnique(CStagedStudyFiles &set, const CFDSList &imageFiles, const CFDSList &auxFiles,
                          const CFDSList &studyFiles);
    void WriteSeriesPages();
    void NewKey(int code, const char *text);
    void NewKeyInt(int code, std::int32_t value);
    void NewKeyBool(int code, bool value);
    void NewKeyFloat(int code, float value);
    // Two words each holding two 16-bit values: written low of the first, low
    // of the second, high of the first, high of the second.
    void NewKeyRect(int code, std::int32_t first, std::int32_t second);
    void NewKeyPoint(int code, std::int32_t packed);

    // --- file and state ---
    void Open(const char *folder);
    void Close();
    bool IsOpen() const { return m_bOpen; }
    bool IsReadOnly() const { return m_bReadOnly; }
    bool IsRead() const { return m_bRead; }
    const StudyInfo &GetIndexInfo();
    std::int32_t GetCompressedSize() const { return m_nCompressedSize; }
    bool IsUpToDate();
    void SetStudyDesc(const char *text) { m_strDescription = text ? text : ""; }
    void GetAuxFiles(const std::vector<std::string> **names, int *count) const;
    int DeleteSaverFile();
    int GetSaverFileSize();
    int MoveSaverFile(const char *folder);
    // The text of this saver file moved into folder: its entries name the
    // files that will lie there (arriving: the bare names the move puts
    // there), the others where they lie.  The saver keeps naming its old
    // path, as a moved study's records do.  A library exception when the
    // saver file cannot be read.
    std::string RelistedMoveText(const char *folder, const std::set<std::string> &arriving);
    // The text of this saver file copied into folder: entries whose files
    // are copied beside it (arriving) name the copies.
    std::string RelistedCopyText(const char *folder, const std::set<std::string> &arriving);
    int AddSaverToQVZ(const char *archive);
    CFDS *FindListedFile(const char *listedName, const char *folder);
    std::int32_t ComputeSaverChecksum() const;

    // --- values read ---
    float m_fVersion = 0;
    int m_nStudyType = 0;
    std::int32_t m_nNumImages = 0;
    std::int32_t m_nNumImageFiles = 0;
    std::int32_t m_nNumStudyFiles = 0;
    std::int32_t m_nNumTimeSlots = 0;
    std::int32_t m_nWidth = 0, m_nHeight = 0, m_nBitsPerPixel = 0;
    CString m_strPatientName;
    CString m_strPatientId;
    CString m_strDescription;
    char m_szTypeCode[4] = {};
    char m_szDate[16] = {};
    std::vector<std::string> m_ImageFiles;  // sized by "number of image files"
    int m_nImageFilesRead = 0;
    bool m_bHaveImageList = false;
    std::vector<std::string> m_StudyFiles;  // sized by "number of study files"
    int m_nStudyFilesRead = 0;
    bool m_bHaveStudyList = false;
    std::vector<std::string> m_AuxFiles;
    bool m_bFullPath = false;
    int m_nPathType = 1;  // 1 "win", 2 "mac"
    std::int32_t m_nSaverChecksum = 0;
    std::int32_t m_nImageChecksum = 0;
    std::int32_t m_nCompressedSize = 0;
    SaverRange m_rangeFirstFrame;   // "minimum/maximum pixel value"
    SaverRange m_rangeSummed;       // "minimum/maximum summed pixel value"
    SaverRange m_rangeVertical;
    SaverRange m_rangeHorizontal;
    CSeriesPageList m_Pages;
    CString m_strTemplateName;

private:
    void ClearMembers();
    // NewFile's writing and reading back once the path is chosen.
    void WriteNewFile(const std::string &path);
    // WriteFirstFile and StageFirstFile: write makes the first file; on
    // failure the study is left as before and the saver deleted.
    static void FirstFile(CPtStdy *study, CStudySaver *saver, const CString &saverDirBefore,
                          const std::function<void()> &write);
    // StageFirstFile's writing: the text staged, then read back from memory.
    void StageNewFile(CPtStdy *study, CStagedSavers &set);
    // The path of a new saver file of the study: a free name in its saver
    // folder that taken (when given) does not claim, or the saver folder
    // itself when that names a file.
    std::string NewFilePath(CPtStdy *study, const std::function<bool(const std::string &)> &taken,
                            const std::string &token = "");
public:
    // The start of a new saver's name for the study (its patient's name).
    static std::string NamePrefix(CPtStdy *study);
private:
    // The saver file's text as WriteStudyDesc writes it; false (nothing
    // made) for a read-only saver.
    bool StudyDescText(std::string *text);
    // Reads the saver held in m_buffer; true when it opens with "study saver".
    bool DigestBuffer();
    void FreeValues();
    void ReadWholeFile();
    // The saver file's text again, key by key; lineFor may write a key's line
    // itself (returning true) instead of the line as read.
    std::string RewrittenText(const char *where, const std::function<bool(int code)> &lineFor);
    // The saver file's text with its file entries relisted for newFolder
    // (see RelistedCopyText and RelistedMoveText).
    std::string RelistedText(const char *where, const std::string &newFolder, bool moved,
                             const std::set<std::string> &arriving);
    const SaverKeyRow *RowByCode(int code) const;
    void ConvertValue(const char *where);
    void AppendLine(const SaverKeyRow &row, const char *value);
    void WriteDescription();
    // The lines both layouts open with: marker, version, the five texts, matrix and template name.
    void WriteHead(int marker, const char *version, const StudyInfo &info);
    void ConvertMacPaths();
    bool DecideFullPath(bool caseMatters);
    // Whether a saver at saverPath lists the study's files with full paths.
    static bool ListsFullPaths(CPtStdy *study, const std::string &saverPath, bool caseMatters);

    CString m_strFileName;
    CPtStdy *m_pStudy = nullptr;
    bool m_bOpen = false;
    std::string m_whyNotMade;
    bool m_bReadOnly = false;
    bool m_bRead = false;

    // Reading: the whole file in memory, parsed in place.
    std::vector<char> m_buffer;
    std::size_t m_nPos = 0;
    std::string m_strKey;
    std::string m_strValue;
    const SaverKeyRow *m_pRow = nullptr;
    std::int32_t m_iValue = 0;
    float m_fValue = 0;
    bool m_bValue = false;
    std::int16_t m_aRect[4] = {};
    std::int16_t m_aPoint[2] = {};

    // Writing: the text of the file being made (null outside a write).
    std::string *m_pOut = nullptr;

    StudyInfo m_IndexInfo{};
};

// Replaces path with text: writes a temporary file beside it, then renames it
// into place, so a failed write leaves the old file whole.  Failures are thrown.
void WriteFileReplacing(const std::string &path, const std::string &text, const char *where);
