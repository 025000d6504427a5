// The library's DICOM network client: one peer node, the patient-root or
// study-root information model, C-ECHO and the C-FIND requests of each level,
// with query identifiers built from templates and override keys.  Every
// operation opens its own association and closes it before it returns.
//
// One client operation runs at a time in the process: each operation holds a
// process-wide lock from its start until its association is gone, so a second
// thread waits for it, at most the time-out.  Every network wait is bounded by the client's
// time-out (SetTimeout, seconds), and ends within about a second once the
// stop check (SetStopCheck) is true.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include "QROperationLock.h"
#include "QRResultTree.h"

class CBrondiException;
class CTransferStatus;
class TransportStopState;
namespace fileio {
class StagedFiles;
}

// One row of a built-in query key table.
struct QueryKey {
    std::uint16_t group;
    std::uint16_t element;
    const char *value;
};

class CSDQueryRetrieve {
public:
    enum AssociationKind { kEchoAssociation = 0, kFindAssociation = 1, kMoveAssociation = 2 };
    static constexpr int kDefaultTimeoutSeconds = 30;
    // The first message of the exception an operation that a stop ended
    // throws; a stopped move keeps its own.
    static constexpr const char *kStoppedText = "Stopped by the user.";
    static constexpr const char *kMoveStoppedText = "The move was stopped before every object arrived";

    CSDQueryRetrieve();
    ~CSDQueryRetrieve();
    CSDQueryRetrieve(const CSDQueryRetrieve &) = delete;
    CSDQueryRetrieve &operator=(const CSDQueryRetrieve &) = delete;

    // Peer settings.  An empty host changes nothing and gives 1; a port of 0
    // or 1 keeps the old one.
    int SetPeer(const char *host, int port);
    void SetOwnAETitle(const char *title);
    void SetPeerAETitle(const char *title);
    void SetQueryRoot(bool patientRoot);
    // Seconds for connecting, for the association and for every DIMSE wait;
    // values below 1 are taken as 1.
    void SetTimeout(int seconds);
    // Port the store receiver of a move listens on; 0: the peer's own port.
    void SetReceivePort(int port) { m_receivePort = port < 0 ? 0 : port; }
    int GetReceivePort() const { return m_receivePort > 0 ? m_receivePort : m_peerPort; }
    // The record this client's moves and their store receiver update (the
    // status of the location that owns the client); null: none.
    void SetProgressRecord(CTransferStatus *record) { m_progress = record; }
    CTransferStatus *GetProgressRecord() const { return m_progress; }
    // Asked before and during every operation, also from another thread of
    // it: once true, the operation's network waits (the wait for another
    // thread's operation, the association request, echo, find, move and its
    // store receiver, release) end within about a second; the operation
    // throws the library exception whose first message is kStoppedText
    // (kMoveStoppedText for a move), with no association or network left.
    // Conditions it returns (RunMove) are QR_STOPPED then.  Empty: no stop
    // but the process's exit (threads::ProcessExiting), which every check
    // here counts as a stop too.
    void SetStopCheck(std::function<bool()> check);
    bool StopRequested() const { return m_stopCheck && m_stopCheck(); }
    // True when e is what a stop ended an operation with.
    static bool IsStopException(const CBrondiException &e);

    const std::string &GetPeerHost() const { return m_peerHost; }
    int GetPeerPort() const { return m_peerPort; }
    const std::string &GetPeerAETitle() const { return m_peerAETitle; }
    const std::string &GetOwnAETitle() const { return m_ownAETitle; }
    bool IsPatientRoot() const { return m_patientRoot; }
    int GetTimeout() const { return m_timeoutSeconds; }
    const std::string &GetFindSOPClass() const { return m_findSOPClass; }
    const std::string &GetMoveSOPClass() const { return m_moveSOPClass; }
    const std::string &GetGetSOPClass() const { return m_getSOPClass; }

    // Sends count C-ECHO requests on one association: 0 when every one was
    // answered with success, 2 otherwise.  Association failures and a stop throw.
    int Echo(int count, float &totalSeconds, float &secondsPerEcho);

    // Opens the association of one operation (kind: AssociationKind).
    int ReqAssociation(int kind);
    // Ends it according to the condition of the work done on it: 1 when the
    // peer had aborted, else 0.  A stop during the release throws (nothing is
    // left open).
    int ReleaseAssociation(OFCondition condition);
    // Throws the library exception (category: the collected network log)
    // when the condition is bad; the association and network are gone then.
    // A bad condition while a stop is asked throws the stop's exception.
    void CheckNThrow(OFCondition condition, const char *message);
    bool HasAssociation() const { return m_association != nullptr; }
    bool HasNetwork() const { return m_network != nullptr; }
    // The presentation contexts the open association proposed: abstract
    // syntax and transfer syntaxes of each.
    std::vector<std::pair<std::string, std::vector<std::string>>> ProposedContexts() const;

    // Query templates and override keys.
    void SetTemplateFolder(const char *path);
    const std::string &GetTemplateFolder() const { return m_templateFolder; }
    DcmDataset *GetTemplate(const char *name);
    static void EleAdd(DcmDataset *dataset, std::uint16_t group, std::uint16_t element, const char *value);
    void CheckTemplates();
    void AddOverrideKey(std::uint16_t group, std::uint16_t element, const char *value, bool wildcard);
    void AddOverrideKey(std::uint16_t group, std::uint16_t element, const std::string &value, bool wildcard);
    static void ApplyOverrideKeys(DcmDataset *query, DcmDataset *overrideKeys);
    const DcmDataset *GetOverrideKeys() const { return m_overrideKeys; }
    void DiscardOverrideKeys();
    static const std::vector<std::string> &TemplateNames();

    // Find requests, one per level; seconds receives the elapsed time.
    int ReqPtList(const char *patientName, const char *patientID, float &seconds);
    int ReqStdyList(CQRPatient *patient, float &seconds);
    int ReqsrStdyList(CQRSrStudy *keys, float &seconds);
    int ReqSeriesList(CQRStudy *study, float &seconds);
    int Req_srSeriesList(CQRSrStudy *study, float &seconds);
    int Req_srImgList(CQRSeries *series, float &seconds);

    // C-MOVE of the objects a series or image record names, or of a whole
    // study, into folder (ending in a separator) through the store receiver.
    // Each object received is staged in staged (a fetch's set, which its
    // owner names or abandons); without one, the move's own set is named
    // when the move succeeds.  Returns 0; a failed, refused or stopped move
    // throws and leaves nothing of its own set.
    int MoveImage(CQRImage *image, float &seconds, const char *folder, fileio::StagedFiles *staged = nullptr);
    int MoveImage(CQRStudy *study, float &seconds, const char *folder, fileio::StagedFiles *staged = nullptr);
    // One C-MOVE on the open move association, its objects staged in staged;
    // finalStatus and failedCount receive the node's final response.
    OFCondition RunMove(const char *templateName, DcmDataset *overrideKeys, const char *folder,
                        fileio::StagedFiles &staged, DIC_US &finalStatus, int &failedCount);

    int GetPatientCount() const { return m_patients.Count(); }
    CQRPatient *GetPatient(int index) const { return m_patients.At(index); }
    int GetSrStudyCount() const { return m_srStudies.Count(); }
    CQRSrStudy *GetSrStudy(int index) const { return m_srStudies.At(index); }

private:
    // Answers of one find: which handler reads them and where they go.
    struct FindTarget;
    static void FindCallback(void *callbackData, T_DIMSE_C_FindRQ *request, int responseCount,
                             T_DIMSE_C_FindRSP *response, DcmDataset *identifiers);
    OFCondition RunFind(const char *templateName, FindTarget &target, DIC_US &finalStatus);
    // Association, find and its end; the final C-FIND status goes to finalStatus.
    OFCondition FindAndRelease(const char *templateName, FindTarget &target, DIC_US &finalStatus);
    // FindAndRelease, then the result check; the elapsed seconds are written
    // before the check when timeFailures is set, else only on success.
    void FindAndFinish(const char *templateName, FindTarget &target, const char *message,
                       std::chrono::steady_clock::time_point start, float &seconds, bool timeFailures);
    // Throws when the find failed or the node's final status is not success.
    void CheckFind(OFCondition condition, DIC_US finalStatus, const char *message);
    void EndAssociationAfter(OFCondition condition);
    void AbortAssociation();
    void DropNetwork();
    [[noreturn]] void ThrowFindStatus(const char *message, DIC_US status);
    void ApplyTimeouts() const;
    // The stop's exception (see SetStopCheck); the association and network
    // are gone.
    [[noreturn]] void ThrowStopped();
    // QR_STOPPED for a bad condition while a stop is asked.
    OFCondition StopOr(OFCondition condition) const;
    // The process-wide operation lock, waited for at most the time-out; an
    // operation of another thread that runs longer fails this one with
    // "Another DICOM operation is running".
    QROperationLock LockOperation() const;
    // Association, move, release and the outcome check of both move forms.
    int MoveAndFinish(const char *templateName, bool resetBytes, std::chrono::steady_clock::time_point start,
                      float &seconds, const char *folder, fileio::StagedFiles *staged);

    std::string m_peerHost;
    int m_peerPort = 104;
    int m_timeoutSeconds = kDefaultTimeoutSeconds;
    int m_receivePort = 0;
    CTransferStatus *m_progress = nullptr;
    std::string m_peerAETitle = "ANY-SCP";
    std::string m_ownAETitle = "BRONDI";
    bool m_patientRoot = true;
    T_ASC_Network *m_network = nullptr;
    T_ASC_Association *m_association = nullptr;
    std::string m_findSOPClass;
    std::string m_moveSOPClass;
    std::string m_getSOPClass;
    CQRChildList<CQRPatient> m_patients;
    CQRChildList<CQRSrStudy> m_srStudies;
    DcmDataset *m_overrideKeys = nullptr;
    std::string m_templateFolder = "BOGUS_PATH";
    std::function<bool()> m_stopCheck;
    // The stop state of the open network's connections.
    std::shared_ptr<TransportStopState> m_transport;
    // First message of the stop's exception in the running operation.
    const char *m_stopText = kStoppedText;
    // Held from ReqAssociation until the association and network are gone.
    QROperationLock m_associationLock;
};
