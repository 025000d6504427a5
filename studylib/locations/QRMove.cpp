// C-MOVE with the client's own store receiver: the node opens associations
// back to us during the move and sends the objects with C-STORE; each is
// streamed into a work file in the destination folder as it arrives and,
// once checked, staged in the fetch's set, which names them all together
// when the fetch succeeds.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/dcompat.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/dul.h>

#include "BrondiException.h"
#include "DimseStatusText.h"
#include "NetworkLog.h"
#include "PublishWritten.h"
#include "QROperationLock.h"
#include "ReceivedFile.h"
#include "SDQueryRetrieve.h"
#include "StagedFiles.h"
#include "StoppableTransport.h"
#include "StoreFileNames.h"
#include "TransferStatus.h"

namespace {

// Sum of the bytes received, the base of the progress figures; a study move
// starts it again, an image move continues it.
std::uint32_t g_runningBytes = 0;

// Native first, so that a node offering a choice sends what we store; then
// every coding the study reader decodes, so that a node holding coded
// objects that cannot decode them (dcmqrscp) may still send them as they are.
const char *const kReceiverSyntaxes[] = {
    UID_LittleEndianExplicitTransferSyntax, UID_BigEndianExplicitTransferSyntax,
    UID_LittleEndianImplicitTransferSyntax,
    "1.2.840.10008.1.2.4.50",   // JPEG baseline
    "1.2.840.10008.1.2.4.51",   // JPEG extended
    "1.2.840.10008.1.2.4.57",   // JPEG lossless
    "1.2.840.10008.1.2.4.70",   // JPEG lossless, first-order prediction
    "1.2.840.10008.1.2.5",      // RLE
    "1.2.840.10008.1.2.4.80",   // JPEG-LS lossless
    "1.2.840.10008.1.2.4.81",   // JPEG-LS near-lossless
    "1.2.840.10008.1.2.4.90",   // JPEG 2000 lossless
    "1.2.840.10008.1.2.4.91",   // JPEG 2000
    "1.2.840.10008.1.2.4.201",  // HTJ2K lossless
    "1.2.840.10008.1.2.4.202",  // HTJ2K lossless RPCL
    "1.2.840.10008.1.2.4.203",  // HTJ2K
    "1.2.840.10008.1.2.4.110",  // JPEG XL lossless
    "1.2.840.10008.1.2.4.111",  // JPEG XL recompressed JPEG
    "1.2.840.10008.1.2.4.112",  // JPEG XL
    UID_DeflatedExplicitVRLittleEndianTransferSyntax,
};

// The receiver's syntaxes that DCMTK can receive: it refuses to read a data
// set in a syntax it does not know (its 3.6.7 knows neither HTJ2K nor JPEG
// XL), so accepting one would fail every object sent in it, where leaving it
// out lets the node choose another.  Built by the first move and never
// destroyed: a static's destructor is registered when the static is first
// built, here after the library's exit hook, so it would run before the hook
// has stopped a move that is still accepting a store association with it.
std::vector<const char *> &ReceiverSyntaxes()
{
    static std::vector<const char *> &known = *[] {
        auto *out = new std::vector<const char *>;
        for (const char *uid : kReceiverSyntaxes)
            if (DcmXfer(uid).getXfer() != EXS_Unknown)
                out->push_back(uid);
        return out;
    }();
    return known;
}

// The failure of a move its location's Stop ended.
const char *const kMoveStopped = CSDQueryRetrieve::kMoveStoppedText;

void SetProgressText(CTransferStatus *record, const char *text)
{
    if (record)
        record->SetStatusText(text);
}

// What the receiver needs while one move runs.
struct MoveRun {
    CSDQueryRetrieve *client = nullptr;
    // The status of the location that started the move: its progress and
    // its stop request, whatever other locations are made meanwhile.
    CTransferStatus *record = nullptr;
    T_ASC_Association *moveAssociation = nullptr;
    std::string folder;
    T_ASC_PresentationContextID presId = 0;
    DIC_US messageId = 0;
    bool cancelSent = false;
    std::string storeError;  // first failed C-STORE receive
    // Every checked object is adopted here unsynced: the peer never waits
    // for the disk; the set syncs them side by side when it is published.
    fileio::StagedFiles *staged = nullptr;
    // One C-STORE being received.
    std::string finalName;
    std::string tempName;
    // Our own hold on the work file DCMTK writes by name: its write-back is
    // started as it grows, and it outlives DCMTK's removal of a file it
    // could not write.
    int workFd = -1;
    fileio::WritebackStarter writeback;
    int writeError = 0;  // the system's reason the object could not be written
    bool refuse = false;
    bool cannotWrite = false;  // the folder takes no file
    bool stopped = false;    // the stop request aborted it
    T_ASC_Association *storeAssociation = nullptr;
    // The node's store association, open between our calls; one still
    // open when the move ends is freed by the move.
    T_ASC_Association *openStore = nullptr;

    // The stop of the client or of the location's record.
    bool Stopping() const { return client->StopRequested() || (record && record->IsStopRequested()); }
};

void CloseWorkFile(MoveRun &run)
{
    if (run.workFd >= 0)
        ::close(run.workFd);
    run.workFd = -1;
}

// What the log says of an object that could not be written: its name and,
// when known, the system's reason.
void LogCannotWrite(const MoveRun &run)
{
    std::string line = "Cannot write image file: " + run.finalName;
    if (run.writeError)
        line += std::string(": ") + std::strerror(run.writeError);
    WriteNetworkLog(line);
}

void FinishReceivedFile(MoveRun &run, const T_DIMSE_C_StoreRQ &request, T_DIMSE_C_StoreRSP &response);

// Once the stop is asked, the node is asked once to cancel the move.
void CancelOnStop(MoveRun &run)
{
    if (!run.Stopping() || run.cancelSent)
        return;
    run.cancelSent = true;
    OFCondition cond = DIMSE_sendCancelRequest(run.moveAssociation, run.presId, run.messageId);
    if (cond.bad())
        WriteNetworkLog(std::string("C-CANCEL failed: ") + cond.text());
}

void OnMoveResponse(MoveRun &run)
{
    if (run.record)
        run.record->SetStatusText("Moving");
    CancelOnStop(run);
}

void OnStoreProgress(void *data, T_DIMSE_StoreProgress *progress, T_DIMSE_C_StoreRQ *request, char * /*fileName*/,
                     DcmDataset ** /*dataset*/, T_DIMSE_C_StoreRSP *response, DcmDataset **statusDetail)
{
    auto *run = static_cast<MoveRun *>(data);
    if (progress->state == DIMSE_StoreProgressing && run->workFd >= 0)
        run->writeback.Wrote(run->workFd, progress->progressBytes);
    if (progress->state == DIMSE_StoreEnd && response->DimseStatus == STATUS_STORE_Refused_OutOfResources
        && !run->writeError)
        run->writeError = ReceivedWriteFailure(run->workFd, progress->progressBytes);
    if (run->Stopping()) {
        run->stopped = true;
        ASC_abortAssociation(run->storeAssociation);
        response->DimseStatus = STATUS_STORE_Refused_OutOfResources;
    } else if (CTransferStatus *record = run->record) {
        if (progress->state == DIMSE_StoreBegin) {
            record->SetStatusText("Beginning Store");
            g_runningBytes += static_cast<std::uint32_t>(progress->totalBytes);
            record->SetTotalBytes(g_runningBytes);
        } else if (progress->state == DIMSE_StoreProgressing) {
            record->SetStatusText("Store in Progress");
            record->SetBytesDone(static_cast<std::uint32_t>(progress->progressBytes) + g_runningBytes);
        } else if (progress->state == DIMSE_StoreEnd) {
            record->SetTotalBytes(static_cast<std::uint32_t>(progress->progressBytes) + g_runningBytes);
            record->SetStatusText("Network transfer complete, Writiing File");
        }
    }
    if (progress->state != DIMSE_StoreEnd)
        return;
    *statusDetail = nullptr;
    if (run->refuse) {
        // Read to keep the stream in step, but nothing of it is kept.
        response->DimseStatus = STATUS_STORE_Error_CannotUnderstand;
        return;
    }
    if (run->cannotWrite) {
        LogCannotWrite(*run);
        response->DimseStatus = STATUS_STORE_Refused_OutOfResources;
        return;
    }
    FinishReceivedFile(*run, *request, *response);
}

// Checks the file that DCMTK streamed into the work name and adopts it into
// the fetch's set; sets the status the node receives.
void FinishReceivedFile(MoveRun &run, const T_DIMSE_C_StoreRQ &request, T_DIMSE_C_StoreRSP &response)
{
    if (response.DimseStatus != STATUS_Success) {
        // Stopped, or DCMTK could not take the object.
        if (response.DimseStatus == STATUS_STORE_Refused_OutOfResources && !run.stopped)
            LogCannotWrite(run);
        DiscardReceivedFile(run.tempName);
        return;
    }
    // Bytes that do not parse as a data set are as bad as one without UIDs.
    ReceivedIdentity identity;
    if (!ReadReceivedIdentity(run.tempName, identity) || identity.sopClass.empty() || identity.sopInstance.empty()) {
        std::fprintf(stderr, "storescp: Bad image file: %s\n", run.finalName.c_str());
        DiscardReceivedFile(run.tempName);
        response.DimseStatus = STATUS_STORE_Error_CannotUnderstand;
        return;
    }
    // Native objects are stored in explicit VR little endian; one sent in
    // another native syntax is rewritten, and only it is held in memory for
    // that.  A coded (or deflated) one is kept byte for byte as it came.
    if (identity.otherNative && !RewriteAsExplicitLittle(run.tempName)) {
        run.writeError = ReceivedWriteFailure(run.workFd, 0);
        DiscardReceivedFile(run.tempName);
        LogCannotWrite(run);
        response.DimseStatus = STATUS_STORE_Refused_OutOfResources;
        return;
    }
    // Its bytes start for the disk now; the set waits for them only when it
    // is published.
    if (run.workFd >= 0)
        fileio::StartWriteback(run.workFd);
    CloseWorkFile(run);
    // The same name is the same object: one already there stays.
    if (const int err = run.staged->StageWritten(run.tempName, run.finalName, fileio::IfTaken::KeepExisting)) {
        run.writeError = err;
        DiscardReceivedFile(run.tempName);
        LogCannotWrite(run);
        response.DimseStatus = STATUS_STORE_Refused_OutOfResources;
        return;
    }
    // Adopted: the file is the set's now, whatever becomes of the association.
    run.tempName.clear();
    if (identity.sopClass != request.AffectedSOPClassUID || identity.sopInstance != request.AffectedSOPInstanceUID)
        response.DimseStatus = STATUS_STORE_Error_DataSetDoesNotMatchSOPClass;
}

OFCondition StoreSCP(MoveRun &run, T_ASC_Association *association, T_DIMSE_C_StoreRQ &request,
                     T_ASC_PresentationContextID presId)
{
    StoreFileNames names;
    run.refuse = !MakeStoreFileNames(run.folder, request.AffectedSOPClassUID, request.AffectedSOPInstanceUID, names);
    run.finalName = names.finalName;
    run.tempName = names.tempName;
    if (run.refuse)
        WriteNetworkLog(std::string("Refused object with SOP Instance UID ") + request.AffectedSOPInstanceUID);
    run.storeAssociation = association;
    run.stopped = false;
    run.writeError = 0;
    run.writeback = fileio::WritebackStarter();
    run.workFd = run.refuse ? -1 : OpenReceivedFile(run.tempName);
    run.cannotWrite = !run.refuse && run.workFd < 0;
    if (run.cannotWrite)
        run.writeError = errno;
    // Streamed to the file as it arrives, bytes as sent; an object refused
    // or without a place is read to keep the stream in step and goes nowhere.
    const char *into = run.refuse || run.cannotWrite ? NULL_DEVICE_NAME : run.tempName.c_str();
    OFCondition cond = DIMSE_storeProvider(association, presId, &request, into, OFTrue, nullptr, OnStoreProgress,
                                           &run, DIMSE_NONBLOCKING, run.client->GetTimeout());
    CloseWorkFile(run);
    if (cond.bad()) {
        run.stopped = run.stopped || run.Stopping();
        DiscardReceivedFile(run.tempName);  // nothing once adopted by the set
        // An association the stop aborted failed for that reason alone.
        if (run.storeError.empty() && !run.stopped)
            run.storeError = cond.text();
    }
    return cond;
}

void DropStoreAssociation(T_ASC_Association **association)
{
    ASC_dropSCPAssociation(*association);
    ASC_destroyAssociation(association);
    *association = nullptr;
}

void AcceptStoreAssociation(MoveRun &run, T_ASC_Network *network, T_ASC_Association **association)
{
    OFCondition cond = ASC_receiveAssociation(network, association, 16384, nullptr, nullptr, OFFalse, DUL_NOBLOCK,
                                              run.client->GetTimeout());
    if (cond.good()) {
        // Only the node we asked may deliver, and only to us.
        char calling[64] = {}, called[64] = {};
        ASC_getAPTitles((*association)->params, calling, sizeof calling, called, sizeof called, nullptr, 0);
        T_ASC_RejectParameters reject{ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                      ASC_REASON_SU_NOREASON};
        if (run.client->GetOwnAETitle() != called)
            reject.reason = ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED;
        else if (run.client->GetPeerAETitle() != calling)
            reject.reason = ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED;
        if (reject.reason != ASC_REASON_SU_NOREASON) {
            WriteNetworkLog(std::string("Refused store association from ") + calling + " to " + called);
            ASC_rejectAssociation(*association, &reject);
            DropStoreAssociation(association);
            return;
        }
        const char *verification[] = {UID_VerificationSOPClass};
        cond = ASC_acceptContextsWithPreferredTransferSyntaxes((*association)->params, verification, 1,
                                                               ReceiverSyntaxes().data(),
                                                               static_cast<int>(ReceiverSyntaxes().size()));
    }
    if (cond.good())
        cond = ASC_acceptContextsWithPreferredTransferSyntaxes(
            (*association)->params, dcmAllStorageSOPClassUIDs, numberOfDcmAllStorageSOPClassUIDs,
            ReceiverSyntaxes().data(), static_cast<int>(ReceiverSyntaxes().size()));
    if (cond.good())
        cond = ASC_acknowledgeAssociation(*association);
    if (cond.bad() && *association)
        DropStoreAssociation(association);
}

void ServeStoreAssociation(MoveRun &run, T_ASC_Association **association)
{
    // Stopped, the association goes at once: DCMTK calls again and again
    // while one is left, and a stopped one never has data waiting.
    if (run.Stopping()) {
        ASC_abortAssociation(*association);
        DropStoreAssociation(association);
        return;
    }
    if (!ASC_dataWaiting(*association, 0))
        return;
    T_DIMSE_Message message;
    T_ASC_PresentationContextID presId = 0;
    OFCondition cond =
        DIMSE_receiveCommand(*association, DIMSE_NONBLOCKING, run.client->GetTimeout(), &presId, &message, nullptr);
    if (cond.good()) {
        if (message.CommandField == DIMSE_C_STORE_RQ)
            cond = StoreSCP(run, *association, message.msg.CStoreRQ, presId);
        else if (message.CommandField == DIMSE_C_ECHO_RQ)
            cond = DIMSE_sendEchoResponse(*association, presId, &message.msg.CEchoRQ, STATUS_Success, nullptr);
        else
            cond = DIMSE_BADCOMMANDTYPE;
    }
    if (cond == DUL_PEERREQUESTEDRELEASE) {
        ASC_acknowledgeRelease(*association);
        DropStoreAssociation(association);
    } else if (cond == DUL_PEERABORTEDASSOCIATION) {
        DropStoreAssociation(association);
    } else if (cond.bad()) {
        if (!run.Stopping())
            WriteNetworkLog(std::string("Store association: ") + cond.text());
        ASC_abortAssociation(*association);
        DropStoreAssociation(association);
    }
}

// The node's store association: a new one on the receiver's listening
// socket is accepted, an open one served.
void OnStoreSubOperation(MoveRun &run, T_ASC_Network *network)
{
    if (!run.openStore)
        AcceptStoreAssociation(run, network, &run.openStore);
    else
        ServeStoreAssociation(run, &run.openStore);
}

// The socket DCMTK reads an association through.
int SocketOf(T_ASC_Association *association)
{
    return ConnectionSocket(DUL_getTransportConnection(association->DULassociation));
}

// Receives one move response and the identifier it may carry; done once the
// response is the final one.
OFCondition ReceiveMoveResponse(MoveRun &run, int timeoutSeconds, T_DIMSE_C_MoveRSP &response, bool &done)
{
    T_DIMSE_Message message{};
    T_ASC_PresentationContextID presId = 0;
    DcmDataset *detail = nullptr;
    OFCondition cond =
        DIMSE_receiveCommand(run.moveAssociation, DIMSE_NONBLOCKING, timeoutSeconds, &presId, &message, &detail);
    delete detail;
    if (cond.bad())
        return cond;
    if (message.CommandField != DIMSE_C_MOVE_RSP || message.msg.CMoveRSP.MessageIDBeingRespondedTo != run.messageId)
        return makeOFCondition(OFM_dcmnet, DIMSEC_UNEXPECTEDRESPONSE, OF_error, "DIMSE: Unexpected Response");
    response = message.msg.CMoveRSP;
    if (response.DataSetType != DIMSE_DATASET_NULL) {
        DcmDataset *identifiers = nullptr;
        cond = DIMSE_receiveDataSetInMemory(run.moveAssociation, DIMSE_NONBLOCKING, timeoutSeconds, &presId,
                                            &identifiers, nullptr, nullptr);
        delete identifiers;
        if (cond.bad())
            return cond;
    }
    OnMoveResponse(run);
    done = !DICOM_PENDING_STATUS(response.DimseStatus);
    return EC_Normal;
}

// Sends the C-MOVE and runs the store receiver until the final response.
// The wait on the move association, the receiver's listening socket and an
// open store association is ours, not DCMTK's: a signal to the host ends a
// poll early, and DCMTK's own wait would poll again for the whole second it
// began with, so that a signal each second kept it from ever looking at the
// listening socket.  Here a signal only costs one more poll with the time
// left; DCMTK is called only for what is ready.  Nothing at all from the node
// for the time-out fails the move; a stop ends it after the grace the
// transport gives the C-CANCEL.
OFCondition DriveMove(MoveRun &run, T_ASC_Network *network, TransportStopState *stop, int timeoutSeconds,
                      T_DIMSE_C_MoveRQ &request, DcmDataset *identifier, T_DIMSE_C_MoveRSP &response)
{
    using Clock = std::chrono::steady_clock;
    constexpr long long kSliceMs = 100;
    T_DIMSE_Message message{};
    message.CommandField = DIMSE_C_MOVE_RQ;
    message.msg.CMoveRQ = request;
    OFCondition cond = DIMSE_sendMessageUsingMemoryData(run.moveAssociation, run.presId, &message, nullptr,
                                                        identifier, nullptr, nullptr);
    if (cond.bad())
        return cond;
    const auto idle = std::chrono::seconds(timeoutSeconds);
    auto deadline = Clock::now() + idle;
    for (;;) {
        CancelOnStop(run);
        if (stop && stop->StopNow())
            return QR_STOPPED;
        // Stopped, an open store association goes at once.
        if (run.openStore && run.Stopping())
            OnStoreSubOperation(run, network);
        const long long left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return DIMSE_NODATAAVAILABLE;
        pollfd ready[2] = {
            {SocketOf(run.moveAssociation), POLLIN, 0},
            {run.openStore ? SocketOf(run.openStore) : DUL_networkSocket(network->network), POLLIN, 0}};
        // What DCMTK already read from a socket (the rest of a PDU holding
        // two messages) shows in no poll: it is ready as it is.
        const bool buffered[2] = {ASC_dataWaiting(run.moveAssociation, 0) == OFTrue,
                                  run.openStore && ASC_dataWaiting(run.openStore, 0) == OFTrue};
        int count = 0;
        if (buffered[0] || buffered[1]) {
            for (int i = 0; i < 2; ++i)
                ready[i].revents = buffered[i] ? POLLIN : 0;
            count = 1;
        } else {
            count = ::poll(ready, 2, static_cast<int>(std::min(left, kSliceMs)));
        }
        if (count < 0 && errno != EINTR)
            return makeOFCondition(OFM_dcmnet, DULC_TCPIOERROR, OF_error, std::strerror(errno));
        if (count <= 0)
            continue;  // a slice passed or a signal came: the stop and the time left again
        deadline = Clock::now() + idle;
        if (ready[1].revents)
            OnStoreSubOperation(run, network);
        if (ready[0].revents) {
            bool done = false;
            cond = ReceiveMoveResponse(run, timeoutSeconds, response, done);
            if (cond.bad() || done)
                return cond;
        }
    }
}

}  // namespace

OFCondition CSDQueryRetrieve::RunMove(const char *templateName, DcmDataset *overrideKeys, const char *folder,
                                      fileio::StagedFiles &staged, DIC_US &finalStatus, int &failedCount)
{
    finalStatus = STATUS_Success;
    failedCount = 0;
    std::unique_ptr<DcmDataset> identifier(GetTemplate(templateName));
    MoveRun run;
    run.client = this;
    run.record = m_progress;
    run.moveAssociation = m_association;
    run.folder = folder ? folder : "";
    run.staged = &staged;
    run.messageId = m_association->nextMsgID++;
    ApplyOverrideKeys(identifier.get(), overrideKeys);
    // A series-level move names no object below the series.
    OFString level;
    if (identifier->findAndGetOFString(DCM_QueryRetrieveLevel, level).good() && level == "SERIES") {
        identifier->findAndDeleteElement(DCM_InstanceNumber);
        identifier->findAndDeleteElement(DCM_SOPInstanceUID);
    }

    run.presId = ASC_findAcceptedPresentationContextID(m_association, m_moveSOPClass.c_str());
    if (run.presId == 0)
        return DIMSE_NOVALIDPRESENTATIONCONTEXTID;

    T_DIMSE_C_MoveRQ request{};
    request.MessageID = run.messageId;
    OFStandard::strlcpy(request.AffectedSOPClassUID, m_moveSOPClass.c_str(), sizeof request.AffectedSOPClassUID);
    request.Priority = DIMSE_PRIORITY_MEDIUM;
    request.DataSetType = DIMSE_DATASET_PRESENT;
    OFStandard::strlcpy(request.MoveDestination, m_ownAETitle.c_str(), sizeof request.MoveDestination);

    T_DIMSE_C_MoveRSP response{};
    OFCondition cond =
        DriveMove(run, m_network, m_transport.get(), m_timeoutSeconds, request, identifier.get(), response);
    if (run.openStore) {
        ASC_abortAssociation(run.openStore);
        DropStoreAssociation(&run.openStore);
    }
    cond = StopOr(cond);
    if (cond.good()) {
        finalStatus = response.DimseStatus;
        if (response.opts & O_MOVE_NUMBEROFFAILEDSUBOPERATIONS)
            failedCount = response.NumberOfFailedSubOperations;
    }
    if (cond.good() && !run.storeError.empty())
        cond = makeOFCondition(OFM_dcmnet, 1, OF_error, run.storeError.c_str());
    return cond;
}

int CSDQueryRetrieve::MoveAndFinish(const char *templateName, bool resetBytes,
                                    std::chrono::steady_clock::time_point start, float &seconds, const char *folder,
                                    fileio::StagedFiles *staged)
{
    if (resetBytes)
        g_runningBytes = 0;
    // A move outside a fetch stages into a set of its own, named below when
    // the move succeeds.
    fileio::StagedFiles own;
    fileio::StagedFiles &set = staged ? *staged : own;
    // A stop ends a move with the move's own text wherever it comes.
    struct StopText {
        const char *&text;
        ~StopText() { text = kStoppedText; }
    } stopText{m_stopText};
    m_stopText = kMoveStopped;
    ReqAssociation(kMoveAssociation);
    if (!resetBytes)
        SetProgressText(m_progress, "Send Move Command");
    DIC_US status = STATUS_Success;
    int failed = 0;
    OFCondition cond = EC_Normal;
    try {
        cond = RunMove(templateName, m_overrideKeys, folder, set, status, failed);
    } catch (...) {
        EndAssociationAfter(EC_Normal);
        DiscardOverrideKeys();
        throw;
    }
    EndAssociationAfter(cond);
    DiscardOverrideKeys();
    seconds = static_cast<float>(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() * 0.001);
    // A refused, partial or stopped move is a failure, and nothing of it is
    // kept: its set is abandoned (here, or by the fetch that owns it).
    const bool stopped = (m_progress && m_progress->IsStopRequested()) || StopRequested();
    CheckNThrow(cond, stopped ? kMoveStopped : "CSDQueryRetrieve::MoveImage");
    if (status != STATUS_Success || failed > 0) {
        char category[96];
        std::snprintf(category, sizeof category, "C-MOVE failed with status 0x%04X, %d failed sub-operations",
                      status, failed);
        std::string log;
        CollectNetworkLog(log, nullptr, nullptr);
        std::string text = stopped ? std::string(kMoveStopped) + "\r\n" + category : std::string(category);
        const std::string meaning = MoveStatusMeaning(status);
        if (!meaning.empty())
            text += " (" + meaning + ")";
        if (!log.empty())
            text += "\r\n" + log;
        ThrowBrondiException("CSDQueryRetrieve::MoveImage", __LINE__, "CSDQueryRetrieve::MoveImage", text.c_str());
    }
    if (!staged) {
        if (const int err = own.Publish()) {
            const std::string text = "Cannot write image file: " + std::string(folder ? folder : "") + ": "
                                     + std::strerror(err);
            ThrowBrondiException("CSDQueryRetrieve::MoveImage", __LINE__, "CSDQueryRetrieve::MoveImage", text.c_str());
        }
    }
    return 0;
}

int CSDQueryRetrieve::MoveImage(CQRImage *image, float &seconds, const char *folder, fileio::StagedFiles *staged)
{
    QROperationLock operation = LockOperation();
    const auto start = std::chrono::steady_clock::now();
    SetProgressText(m_progress, "Establish Move Association");
    DiscardOverrideKeys();
    const bool oneObject = !image->SOPInstanceUID.empty();
    if (oneObject)
        AddOverrideKey(0x0008, 0x0018, image->SOPInstanceUID, false);
    else
        AddOverrideKey(0x0008, 0x0052, "SERIES", false);
    AddOverrideKey(0x0008, 0x0060, image->Modality, false);
    if (m_patientRoot)
        AddOverrideKey(0x0010, 0x0020, image->PatientID, false);
    AddOverrideKey(0x0020, 0x000D, image->StudyInstanceUID, false);
    AddOverrideKey(0x0020, 0x000E, image->SeriesInstanceUID, false);
    AddOverrideKey(0x0020, 0x0011, image->SeriesNumber, false);
    return MoveAndFinish("moveImage_int", false, start, seconds, folder, staged);
}

int CSDQueryRetrieve::MoveImage(CQRStudy *study, float &seconds, const char *folder, fileio::StagedFiles *staged)
{
    QROperationLock operation = LockOperation();
    const auto start = std::chrono::steady_clock::now();
    SetProgressText(m_progress, "Establish Move Association");
    DiscardOverrideKeys();
    if (m_patientRoot)
        AddOverrideKey(0x0010, 0x0020, study->PatientID, false);
    AddOverrideKey(0x0020, 0x000D, study->StudyInstanceUID, false);
    return MoveAndFinish("srStdyMove_int", true, start, seconds, folder, staged);
}
