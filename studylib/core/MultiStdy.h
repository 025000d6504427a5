// A combined study: an ordered list of sub-studies (each of any format) that
// is listed, copied, moved, archived and deleted as one study, with a saver
// file of its own ("mlti").  m_Files holds copies of every sub-study's file
// records so the file-level operations see all files.
#pragma once

#include "PtStdy.h"

class CMultiStdy : public CPtStdy {
    DECLARE_SERIAL(CMultiStdy)
public:
    CMultiStdy();
    CMultiStdy(const CMultiStdy &other);
    ~CMultiStdy() override;

    int AddToQVZ(const char *archive) override;
    CPtStdy *DuplicateMe() override;
    int FindStudy(CPtStdy *study) override;
    std::int16_t GetHead() override;
    void GetIndexLine(int n, char *out) override;
    std::int16_t GetStdyInfo(StudyInfo *out) override;
    void InsertStudy(CPtStdy *study, int position) override;
    bool IsMultiStdy() override { return true; }
    void FreeImageList() override;
    std::int16_t InitImage(int n, CImage **out) override;
    int OpenStdyFile(const char *path) override;
    void MakeSaver(const char *folder, const char *name) override;
    int DelStudy() override;
    int CopyStudy(const char *folder) override;
    int MoveStudy(const char *folder) override;
    int RemoveStudy(int n) override;

    char m_HeadName[32];
    char m_HeadId[32];
    char m_HeadDesc[32];
    char m_HeadDate[32];
};

// Wraps a single study (taken over, not copied) into a new combined study
// with its own saver.  saverFolder null: the folder of the study's saver.
CMultiStdy *MakeMulti(CPtStdy *study, const char *saverName, const char *saverFolder);
