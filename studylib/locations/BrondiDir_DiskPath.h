// The location kind of a folder on a local, removable or network disk: its
// studies are listed by the study directory and found by a two-level search
// over their summaries; opening hands out the folder's own savers (or, for a
// study that has none, one made in the library's folder for the location),
// transfer and put copy studies with their files.
#pragma once

#include <cstdint>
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
    // Scans the location's folder; one that cannot be listed throws, from
    // where, "Can't search the folder" with the system's text for why.
    void ScanFolder(const char *where);
    // The study a result row names: made from its saver (field 15), or for
    // a study listed without one, the study at its position (field 14) in
    // the folder's scan; throws when the row names none.
    std::unique_ptr<CPtStdy> StudyOfRow(const CMatch &row, const char *where);
    // The key row filled with the study's summary, position and saver.
    CMatch RowOf(const CMatch &key, CPtStdy &study, std::int32_t position);
    // Makes the study a saver in the library's folder for this location;
    // throws when none can be made.
    void GiveSaverOfOurOwn(CPtStdy &study, const char *where);
    // True when the two rows show the same summary (fields 5 to 13).
    static bool SameRow(const CMatch &a, const CMatch &b);

    std::unique_ptr<CPtDirBase> m_pStudyDir;
};
