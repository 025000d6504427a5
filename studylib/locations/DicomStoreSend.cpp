/*
 * DicomStoreSend takes the operation lock, discards old log lines and runs Send, which checks the
 * file, opens an association for its one SOP class, lets StoreFile transmit the data set and
 * closes again. SendState carries the options down and the outcome back: StoreFile records the
 * node's status there and Send turns it into the result code. Diagnostics go through
 * WriteNetworkLog and are gathered into the caller's message at the end. Network and association
 * live in DicomStoreSend and are passed by reference, so that what an early return leaves open can
 * still be handed to CollectNetworkLog.
 */
#include "DicomStoreSend.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/dcmtrans.h>

#include "BrondiException.h"
#include "NetworkLog.h"
#include "QROperationLock.h"
#include "SDQueryRetrieve.h"
#include "StoppableTransport.h"

namespace {

// State of the one send that runs at a time.
struct SendState {
    const char *preferredSyntax = nullptr;  // null: explicit VR in the machine's byte order
    StopCheck stop;
    bool unsuccessful = false;
    // The node's answer, or 0 when none arrived; Send tells the two kinds of failure apart by it.
    DIC_US lastStatus = 0;
    int timeoutSeconds = 30;
};

void LogStoreMessage(const std::string &line) { WriteNetworkLog(line); }

const char *MapNetworkSyntaxChoice(NetworkSyntaxChoice choice)
{
    switch (choice) {
    case NetworkSyntaxChoice::ImplicitLittle:
        return UID_LittleEndianImplicitTransferSyntax;
    case NetworkSyntaxChoice::ExplicitLittle:
        return UID_LittleEndianExplicitTransferSyntax;
    case NetworkSyntaxChoice::ExplicitBig:
        return UID_BigEndianExplicitTransferSyntax;
    // Default has no fixed UID; the null is resolved against gLocalByteOrder when the contexts are
    // built.
    default:
        return nullptr;
    }
}

OFCondition AddPresentationContext(T_ASC_Parameters *params, int id, const char *abstractSyntax,
                                   std::vector<const char *> syntaxes)
{
    return ASC_addPresentationContext(params, static_cast<T_ASC_PresentationContextID>(id), abstractSyntax,
                                      syntaxes.data(), static_cast<int>(syntaxes.size()));
}

// For each class: the preferred syntax under an odd ID, the other
// uncompressed syntaxes under the next odd ID.
OFCondition AddStoragePresentationContexts(const SendState &state, T_ASC_Parameters *params,
                                           const std::vector<std::string> &classes)
{
    const char *preferred = state.preferredSyntax;
    if (!preferred)
        preferred = gLocalByteOrder == EBO_LittleEndian ? UID_LittleEndianExplicitTransferSyntax
                                                        : UID_BigEndianExplicitTransferSyntax;
    // An acceptor chooses one transfer syntax per presentation context, so the preferred one
    // stands alone and cannot lose to a fallback. On a little-endian machine with no choice given,
    // ID 1 offers explicit little endian and ID 3 offers explicit big endian and implicit little
    // endian. With implicit preferred there are no fallbacks, and ID 1 is the only one for the
    // class.
    std::vector<const char *> fallbacks;
    if (std::strcmp(preferred, UID_LittleEndianImplicitTransferSyntax) != 0) {
        for (const char *s : {UID_LittleEndianExplicitTransferSyntax, UID_BigEndianExplicitTransferSyntax,
                              UID_LittleEndianImplicitTransferSyntax})
            if (std::strcmp(s, preferred) != 0)
                fallbacks.push_back(s);
    }
    std::vector<std::string> done;
    int id = 1;
    for (const std::string &sopClass : classes) {
        bool seen = false;
        for (const std::string &d : done)
            seen = seen || d == sopClass;
        // A class listed twice is proposed once, which saves IDs: they are odd and fit in one
        // byte, so an association has room for 128 contexts.
        if (seen)
            continue;
        done.push_back(sopClass);
        OFCondition cond = AddPresentationContext(params, id, sopClass.c_str(), {preferred});
        if (cond.bad())
            return cond;
        id += 2;
        if (!fallbacks.empty()) {
            cond = AddPresentationContext(params, id, sopClass.c_str(), fallbacks);
            if (cond.bad())
                return cond;
            id += 2;
        }
    }
    return EC_Normal;
}

std::string SOPClassName(const char *uid)
{
    if (const char *modality = dcmSOPClassUIDToModality(uid))
        return modality;
    if (const char *name = dcmFindNameOfUID(uid))
        return name;
    return "unknown SOP class";
}

OFCondition StoreFile(SendState &state, T_ASC_Association *association, const std::string &path)
{
    // Assumed failed until the node answers with success or a warning, so that the early returns
    // below count as failures.
    state.unsuccessful = true;
    const DIC_US messageId = association->nextMsgID++;
    // Values past 4096 bytes (the pixel data) stay in the file: DCMTK reads
    // them piece by piece while it sends, so memory stays flat in the
    // object's size. Nothing here may ask for such a value before sending.
    DcmFileFormat file;
    OFCondition cond = file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect);
    if (cond.bad()) {
        LogStoreMessage("Bad DICOM file: " + path + ": " + cond.text());
        return cond;
    }
    DIC_UI sopClass = {}, sopInstance = {};
    if (!DU_findSOPClassAndInstanceInDataSet(file.getDataset(), sopClass, sizeof sopClass, sopInstance,
                                             sizeof sopInstance)) {
        LogStoreMessage("No SOP Class & Instance UIDs in file: " + path);
        return DIMSE_BADDATA;
    }
    // The file's own encoding is asked for first, since a context that matches it spares a
    // conversion while sending.
    const DcmXfer fileSyntax(file.getDataset()->getOriginalXfer());
    T_ASC_PresentationContextID presId = 0;
    if (fileSyntax.getXfer() != EXS_Unknown)
        presId = ASC_findAcceptedPresentationContextID(association, sopClass, fileSyntax.getXferID());
    else
        presId = ASC_findAcceptedPresentationContextID(association, sopClass);
    if (presId == 0) {
        LogStoreMessage("No presentation context for: (" + SOPClassName(sopClass) + ") " + sopClass);
        return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
    }

    T_DIMSE_C_StoreRQ request{};
    request.MessageID = messageId;
    OFStandard::strlcpy(request.AffectedSOPClassUID, sopClass, sizeof request.AffectedSOPClassUID);
    OFStandard::strlcpy(request.AffectedSOPInstanceUID, sopInstance, sizeof request.AffectedSOPInstanceUID);
    request.DataSetType = DIMSE_DATASET_PRESENT;
    request.Priority = DIMSE_PRIORITY_LOW;
    T_DIMSE_C_StoreRSP response{};
    DcmDataset *statusDetail = nullptr;
    // The data set is sent from the object loaded above, so no file name is given. Non-blocking
    // mode makes the wait for the answer end after timeoutSeconds; blocking mode would not keep
    // that limit.
    cond = DIMSE_storeUser(association, presId, &request, nullptr, file.getDataset(), nullptr, nullptr,
                           DIMSE_NONBLOCKING, state.timeoutSeconds, &response, &statusDetail);
    // 0xB000 to 0xBFFF are warnings: the object was stored, perhaps with changes, so 0xB007 counts
    // as success like 0x0000.
    if (cond.good() && (response.DimseStatus == STATUS_Success || (response.DimseStatus & 0xF000) == 0xB000))
        state.unsuccessful = false;
    state.lastStatus = cond.good() ? response.DimseStatus : 0;
    if (cond.bad()) {
        OFString dump;
        LogStoreMessage("Store Failed, file: " + path + ":\n" + DimseCondition::dump(dump, cond).c_str());
    }
    if (statusDetail) {
        LogStoreMessage("Status detail received");
        delete statusDetail;
    }
    return cond;
}

std::string LocalHostName()
{
    char name[256] = {};
    // One byte less than the array, so a name cut short still ends in a zero.
    if (gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
}

// Sets up, sends and closes; returns the result code.
int Send(SendState &state, const char *host, int port, const char *calledAE, const char *callingAE,
         const std::string &path, T_ASC_Network *&network, T_ASC_Association *&association)
{
    // The local checks come before any connection, so a missing, non-DICOM or unsupported file
    // gives 1 without troubling the node.
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
        LogStoreMessage("cannot access file " + path + "\r\n");
        return 1;
    }
    probe.close();
    DIC_UI sopClass = {}, sopInstance = {};
    if (!DU_findSOPClassAndInstanceInFile(path.c_str(), sopClass, sizeof sopClass, sopInstance, sizeof sopInstance)) {
        LogStoreMessage("missing SOP class (or instance) in file: " + path);
        return 1;
    }
    if (!dcmIsaStorageSOPClassUID(sopClass, ESSC_All)) {
        LogStoreMessage("unknown storage sop class in file: " + path + ": " + sopClass);
        return 1;
    }
    const std::vector<std::string> classes = {sopClass};
    // Attribute lookups depend on the data dictionary. Its absence concerns the whole program
    // rather than this one file, so it throws instead of giving 1.
    if (!dcmDataDict.isDictionaryLoaded())
        ThrowBrondiException("BrondiDCMStoresend", __LINE__, "DICOM data dictionary is not loaded",
                             "DICOM library check");

    // A process-wide DCMTK setting for the TCP connect, which is one reason the caller must hold
    // the operation lock.
    dcmConnectionTimeout.set(state.timeoutSeconds);
    // A node that never answers the association request fails within the
    // time-out too, not after the old fixed 1000 seconds.
    if (ASC_initializeNetwork(NET_REQUESTOR, 0, state.timeoutSeconds, &network).bad())
        return 1;
    // Its connection's waits end on the stop.
    if (ASC_setTransportLayer(network, new StoppableTransportLayer(std::make_shared<TransportStopState>(state.stop)), 1)
            .bad())
        return 1;
    // Owned here until RequestAssociation ties it to an association; the failures in between have
    // to destroy it by hand.
    T_ASC_Parameters *params = nullptr;
    if (ASC_createAssociationParameters(&params, 16384).bad())
        return 1;
    if (ASC_setAPTitles(params, callingAE, calledAE, nullptr).bad() ||
        ASC_setTransportLayerType(params, OFFalse).bad()) {
        ASC_destroyAssociationParameters(&params);
        return 1;
    }
    const std::string peer = std::string(host) + ":" + std::to_string(port);
    ASC_setPresentationAddresses(params, LocalHostName().c_str(), peer.c_str());
    if (AddStoragePresentationContexts(state, params, classes).bad()) {
        ASC_destroyAssociationParameters(&params);
        return 1;
    }
    OFCondition cond = RequestAssociation(network, params, &association);
    if (cond.bad()) {
        // Once an association exists it owns params, and destroying them here as well would free
        // them twice.
        if (!association)
            ASC_destroyAssociationParameters(&params);
        LogStoreMessage(cond == DUL_ASSOCIATIONREJECTED ? "Association Rejected:" : "Association Request Failed:");
        if (cond == DUL_ASSOCIATIONREJECTED && association) {
            T_ASC_RejectParameters reject;
            ASC_getRejectParameters(association->params, &reject);
            OFString text;
            std::fprintf(stderr, "%s\n", ASC_printRejectParameters(text, &reject).c_str());
        }
        return 1;
    }
    // A node can accept the association and still refuse each context in it, which leaves nothing
    // to send over.
    if (ASC_countAcceptedPresentationContexts(association->params) == 0) {
        LogStoreMessage("No Acceptable Presentation Contexts");
        return 1;
    }
    cond = StoreFile(state, association, path);
    if (cond.bad()) {
        // An association the peer has already aborted needs no abort from this side. After other
        // errors the exchange may have broken off halfway, so the association is aborted rather
        // than released in the orderly way.
        OFCondition end = EC_Normal;
        if (cond == DUL_PEERREQUESTEDRELEASE) {
            LogStoreMessage("Protocol Error: peer requested release (Aborting)");
            end = ASC_abortAssociation(association);
        } else if (cond != DUL_PEERABORTEDASSOCIATION) {
            LogStoreMessage("SCU Failed:");
            end = ASC_abortAssociation(association);
        }
        if (end.bad()) {
            LogStoreMessage("Association Abort Failed:");
            return 1;
        }
    } else if (ASC_releaseAssociation(association).bad()) {
        LogStoreMessage("Association Release Failed:");
        return 1;
    }
    // A failed store whose association was aborted properly still comes through here, so its code
    // is taken from lastStatus below.
    if (ASC_destroyAssociation(&association).bad())
        return 1;
    association = nullptr;
    if (ASC_dropNetwork(&network).bad())
        return 1;
    network = nullptr;
    if (!state.unsuccessful)
        return 0;
    // Status 0 here means that no failure status was received, giving 255; a refusal such as
    // 0xA700 gives 0xA7, which is 167.
    return state.lastStatus == 0 ? 255 : state.lastStatus >> 8;
}

}  // namespace

int DicomStoreSend(const char *host, int port, const char *calledAETitle, const char *callingAETitle,
                   const char *path, NetworkSyntaxChoice choice, std::string &message, int timeoutSeconds,
                   const std::function<bool()> &givenStop)
{
    const StopCheck stop = OrProcessExit(givenStop);
    auto stopped = [&stop] { return stop(); };
    // One DICOM network operation at a time: the sender shares DCMTK's
    // process-wide settings and the collected log with the client.
    QROperationLock operation = WaitForQROperation(timeoutSeconds, stop);
    message.clear();
    // The lock is held until return, so the settings and the log stay this send's. A stop and a
    // lock that stayed busy need different texts.
    if (!operation.owns_lock()) {
        message = stopped() ? CSDQueryRetrieve::kStoppedText : kAnotherQROperation;
        return 1;
    }
    InstallNetworkLogCapture();
    SendState state;
    state.preferredSyntax = MapNetworkSyntaxChoice(choice);
    // At least one second, so 0 or a negative value still gives a bounded wait.
    state.timeoutSeconds = timeoutSeconds < 1 ? 1 : timeoutSeconds;
    state.stop = stop;
    std::string earlier;
    CollectNetworkLog(earlier, nullptr, nullptr);  // lines of earlier operations are not this send's
    T_ASC_Network *network = nullptr;
    T_ASC_Association *association = nullptr;
    int result = 1;
    try {
        result = Send(state, host ? host : "", port, calledAETitle ? calledAETitle : "",
                      callingAETitle ? callingAETitle : "", path ? path : "", network, association);
    } catch (...) {
        // An exception takes the same collecting step, with the text thrown away, so that network
        // and association are handed over on this path too.
        std::string ignored;
        CollectNetworkLog(ignored, &network, &association);
        throw;
    }
    CollectNetworkLog(message, &network, &association);
    // A stop that comes after a successful store changes nothing; otherwise it overrides the code,
    // and the diagnostics follow its text.
    if (result != 0 && stopped()) {
        message = std::string(CSDQueryRetrieve::kStoppedText) + (message.empty() ? "" : "\r\n" + message);
        return 1;
    }
    return result;
}
