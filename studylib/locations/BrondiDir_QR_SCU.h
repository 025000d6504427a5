// The location kind of a DICOM query/retrieve node: finds patients, studies,
// series and images with C-FIND, fetches them into a local folder with
// C-MOVE and sends DICOM files to the node with C-STORE, all through the
// library's own network client.
#pragma once

#include <string>
#include <vector>

#include "BrondiDir.h"
#include "SDQueryRetrieve.h"

class CBrondiDir_QR_SCU : public CBrondiDir {
public:
    // Test mode skips the template check, the echo and the choice of model.
    CBrondiDir_QR_SCU(const CLocation &location, CTransferStatus *status, bool testMode);
    ~CBrondiDir_QR_SCU() override;

    void GetCapabilities(CDirCapability &out) override;
    std::string GetWindowTitle(int level) override;
    void PutFile(const char *path) override;
    void PutStudy(CPtStdy *study) override;
    void Search(int level, std::vector<CMatch> &keys, std::vector<CMatch> &result) override;
    int TransferOne(CMatch row, const char *destination) override;

    // Field numbers of the result rows.
    enum Field : int {
        kKeyName = 0, kKeyId, kKeyDate, kKeyStudyId,
        kPatientName = 4, kPatientId, kStudyId, kStudyDate, kStudyTime, kStudyUid, kAccession,
        kSeriesStudyUid = 11, kSeriesUid, kSopUid, kSeriesNumber, kModality, kSeriesDescription,
        kSopUidShown = 17, kImageId, kFrames, kRows, kColumns, kInstanceNumber,
        kFieldCount = 23
    };

    // Where the DICOM settings of the library live (under HKEY_CURRENT_USER).
    static constexpr const char *kDicomSettingsKey = "Software\\Tolvane\\QTXInterface\\DICOM";
    CSDQueryRetrieve &Client() { return m_client; }

private:
    void ReadSettings();
    void SearchOne(int level, const CMatch &key, std::vector<CMatch> &result);

    bool m_bPatientRoot = false;
    std::int32_t m_nPort = 0;
    CSDQueryRetrieve m_client;
};
