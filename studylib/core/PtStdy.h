// One patient study: its files, the images read from them, its saver and
// its summary record.  The abstract base of every study format; a format
// supplies GetHead, InitImage, DuplicateMe, GetStdyInfo and OpenStdyFile.
// The study owns its files, images, saver, orthogonal views, histogram,
// filter taps and piece table, and frees each exactly once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "StudyInfo.h"
#include "afx.h"

class CFDS;
class CImage;
class CImageAd;
class COrthView;
class CHistogram;
class CStudySaver;
class CStagedStudyFiles;

using CFDSList = CArray<CFDS *>;
using CImageList = CArray<CImage *>;
using CStudyList = CArray<class CPtStdy *>;

// Default visibility: the host of the shared library hands studies in.
class __attribute__((visibility("default"))) CPtStdy : public CObject {
    DECLARE_SERIAL(CPtStdy)
public:
    // Where a format keeps each image's pixel data in its file.
    struct Piece {
        std::int32_t offset;
        std::int32_t length;
    };

    CPtStdy();
    CPtStdy(const CPtStdy &other);

    // --- non-virtual operations ---
    void InitMembers();
    void CopyMe(const CPtStdy &other);
    CPtStdy *GetStudy(int n);
    const char *GetSaverName() const;
    // Refuses paths the system cannot name; returns GetHead's result.
    int SetPathAndGetHead(const char *path, int size);
    CImage *GetImage(const CImageAd &address);
    CImage *GetImageByIndex(int n);
    bool IsValidImageAd(const CImageAd &address);
    int SetFiltX(const float *taps, int count);
    int SetFiltY(const float *taps, int count);
    int SetFiltT(const float *taps, int count);
    void CopyFilters(CPtStdy &other);
    void MakeHistogram(bool allFrames);
    // Byte order of big-endian study files; nothing happens for little-endian ones.
    void SwapShort(std::int16_t &v) const;
    void SwapUShort(std::uint16_t &v) const;
    void SwapLong(std::int32_t &v) const;
    void SwapULong(std::uint32_t &v) const;
    void SwapInt(int &v) const;
    void SwapFloat(float &v) const;
    void SwapRect(std::int16_t *fourValues) const;
    // Adds a file to the study's list (created on first use); the study owns it.
    void AddFile(CFDS *file);
    // The file list; made from m_Path (one record) when there is none yet.
    CFDSList *GetFDSList();
    // Copies of every record / DuplicateMe of every study, in order; null for null.
    static CFDSList *CopyFileList(const CFDSList *list);
    static CStudyList *CopySubStudyList(const CStudyList *list);
    // The one-line index text (out holds at least kIndexLineSize characters).
    static constexpr int kIndexLineSize = 160;
    void MakeIndexLine(char *out);
    // The summary from the saver's index data when the study file was not read; the image count.
    int GetIndexInfo(StudyInfo *out);
    // The fingerprint of the main file (and its companion file) that the saver
    // keeps; both values mark a current saver.
    std::uint32_t GetFingerprint(std::uint32_t *second);
    std::uint32_t GetSaverFingerprint();

    // --- virtual operations, in the order of the class's table ---
    ~CPtStdy() override;
    virtual void GetSubStdyMinMax(int n, int *min, int *max);
    virtual void GetStdyMinMax(int *min, int *max, bool allFrames);
    virtual int AddOurFileToQVZ(CFDS *file, const char *archive);
    virtual int AddToQVZ(const char *archive);
    virtual bool NoDupFilenames(const char *folder, const std::vector<std::string> &files);
    virtual bool NoDupFiles(const char *folder);
    virtual bool IsReserved();
    virtual void FreeFileList(CFDSList *list);
    virtual CPtStdy *DuplicateMe();
    virtual int MatchPatterns(const char *include, const char *exclude);
    virtual int FindStudy(CPtStdy *study);
    virtual int FreeImageData();
    virtual void GetImageCounts(int *views, int *images, int *timeSlots, int *imagesView1, int *imagesView2);
    virtual std::vector<std::string> GetFilenameList();
    // GetFilenameList with each record's companion file (an Interfile data
    // file) before it: every file a copy of the study must hold.
    std::vector<std::string> GetCopyList();
    virtual std::int16_t GetHead();
    virtual int GetNumImages();
    virtual void GetMatrixSize(int *width, int *height, int *bits);
    virtual void GetIndexLine(int n, char *out);
    virtual int GetNumTimeSlots();
    virtual int GetNumStudies();
    virtual void GetDisplayParams(int *p1, int *p2, int *p3, int *p4);
    virtual int GetPhotometric();
    virtual float GetInterpPixel(float x, float y, float z, int frame);
    virtual std::int16_t GetPlanarConfig();
    virtual CStudyHeaderInfo *GetStdyHeader();
    virtual float GetScale();
    virtual void GetStdyInfoEx(StudyInfo *out, int unused);
    virtual std::int16_t GetStdyInfo(StudyInfo *out);
    virtual void GetStdyMinMaxUseClip(int view, int *min, int *max);
    virtual void GetSubStdyMinMaxAllFrames(int n, int *min, int *max);
    virtual float MapPixelValueF(int value, bool allFrames);
    virtual int MapPixelValue(float percent, bool allFrames);
    virtual bool CanHaveAuxStudy();
    virtual void InsertStudy(CPtStdy *study, int position);
    virtual bool IsMultiStdy();
    virtual bool IsMyAuxStudy(CFDS *file);
    virtual bool IsUsableStudy();
    virtual void FreeImageList();
    virtual std::int16_t GetImageList(CImageList **out);
    virtual std::int16_t InitImage(int n, CImage **out);
    virtual int LoadAllImages(int frame);
    virtual void SetImageList(CImageList *list);
    virtual int OpenStdyFile(const char *path);
    virtual void MakeSaver(const char *folder, const char *name);
    virtual void ReMakeSaver();
    virtual int DelStudy();
    virtual int DelOurFile(CFDS *file);
    virtual int CopyStudy(const char *folder);
    virtual CString CopyStudyUnique(const char *folder);
    virtual int CopyOurFile(CFDS *file, const char *folder);
    virtual CFDS *CopyOurFileUnique(CFDS *file, const char *folder, CFDS **companionCopy);
    // The copy CopyOurFileUnique makes, staged in the set that a unique copy
    // of the study puts in place at once: the records name the final paths.
    // Failures throw.
    virtual CFDS *StageOurFileUnique(CFDS *file, CStagedStudyFiles &set, CFDS **companionCopy);
    // Stages a copy of source under a free name in the set's folder; its record.
    static CFDS *StageFileUnique(const std::string &source, CStagedStudyFiles &set, const char *where);
    virtual int GetOurFileSize(CFDS *file);
    virtual int GetSize();
    virtual int MoveStudy(const char *folder);
    virtual int MoveOurFile(CFDS *file, const char *folder);
    virtual int RemoveStudy(int n);
    virtual const char *GetAuxFileName();
    virtual void SetDisplayParams(int p1, int p2, int p3, int p4);
    virtual void SetScale(float scale);
    virtual int ApplyFilters();
    virtual CPtStdy &operator=(const CPtStdy &other);
    virtual bool IsSameStudy(CPtStdy *other);
    virtual int GetPatientPosition();
    virtual void GetVoxelSize(float *x, float *y, float *z);
    virtual void GetPixelSize(float *x, float *y);
    virtual float GetSliceThickness();
    virtual void GetProjAngles(bool *arc180, bool *clockwise, float *start, float *step);
    virtual CString GetModality();
    virtual CString GetRadionuclide();
    virtual CString GetRadiopharmaceutical();
    virtual CString GetSeriesDesc();
    virtual char GetPatientSex();
    virtual float GetStartAngle();
    virtual CString GetStudyDesc();
    virtual CString GetStudyID();
    virtual bool IsTomo();
    virtual bool IsRecon();
    virtual bool IsArc180();
    virtual bool IsClockwise();
    // A text that this study and a new file's own study share whenever
    // IsMyAuxStudy could take that file in, so that a folder scan asks only
    // the studies that might; false when the format gives none (the scan
    // then asks this study about every new file, as before).
    virtual bool GetAuxClaimKey(std::string &key);
    // The image instance that file n of the study holds (a DICOM SOP
    // Instance UID), read as cheaply as the format can: a folder scan keeps
    // each instance in one listed file.  Empty when the format names none.
    virtual std::string GetInstanceKey(int n);
    // Takes file n (never the first) out of the study with the image it
    // holds; false when there is no such file.
    bool DropFile(int n);

    // --- members, in declaration order ---
    std::uint32_t m_Fingerprint[2];
    bool m_bFingerprintSet;
    int m_Rotation;
    float m_Scale;
    int m_DisplayParams[4];
    CHistogram *m_Histogram;
    CStudyHeaderInfo m_Header;
    std::vector<float> m_FiltXTaps, m_FiltYTaps, m_FiltTTaps;
    CFile *m_File;
    bool m_HeadRead;
    std::int16_t m_HeadResult;
    bool m_BigEndian;
    CString m_Path;
    CString m_SaverDir;
    int m_FileSize;
    CStudyList *m_SubStudies;
    CFDSList *m_Files;
    CImageList *m_Images;
    StudyInfo m_Info;
    COrthView *m_OrthView;
    int m_NumImages;
    int m_NumSourceFiles;
    CStudySaver *m_Saver;
    int m_ClipMin, m_ClipMax;
    int m_NumIntervals;
    std::vector<Piece> m_Pieces;  // allocated pieces; the used count is below
    int m_NumPiecesUsed;
    bool m_Flip;

private:
    void FreeOwned();
    // The companion file of one of this study's records, or null: its owner's,
    // and for the first record without an owner, this study's own.
    const char *CompanionOf(CFDS *file);
    void ScanViewRange(const char *function, int line, const char *levelMessage, int view, int count, int frame,
                       bool useClip, int *lo, int *hi);
};
