// The location kind of a folder on a local, removable or network disk: its
// studies are listed by the study directory and found by a two-level search
// over their summaries; opening hands out the folder's own savers, transfer
// and put copy studies with their files.
#pragma once

#include <memory>

#include "BrondiDir.h"
#include "PtDirBase.h"

class CBrondiDir_DiskPath : public CBrondiDir {
public:
    CBrondiDir_DiskPath(const CLocation &location, CTransferStatus *status, bool testMode);
    ~CBrondiDir_DiskPath() override;

    // The folder's own savers are handed out: the caller must not delete them.
    bool CanDeleteOpened() override { return false; }
    void GetCapabilities(CDirCapability &out) override;
    std::string GetWindowTitle(int level) override;
    int OpenOne(CMatch &row, const char *tempRoot, CString &folder) override;
    void PutFile(const char *path) override;
    void PutStudy(CPtStdy *study) override;
    void Search(int level, std::vector<CMatch> &keys, std::vector<CMatch> &result) override;
    int TransferOne(CMatch row, const char *destination) override;

    // Field numbers of the result rows.
    enum Field : int {
        kKeyName = 0, kKeyId, kKeyStudy, kKeyType, kKeyAge,
        kName = 5, kId, kStudy, kType, kDate, kFiles, kSize, kImages, kFormat, kIndex, kSaver,
        kNumFields
    };

private:
    // True when the study's summary passes every set key field 0 to 4.
    bool KeyMatches(const CMatch &key, const StudyInfo &info);
    // The saver path of a row's field 15; throws when it is unset.
    std::string SaverOf(const CMatch &row, const char *where);

    std::unique_ptr<CPtDirBase> m_pStudyDir;
};
