/*
 * Opens, uses and closes one DICOM association at a time with a configured peer, and offers C-ECHO
 * as a complete operation on top of that. ReqAssociation takes the process-wide operation lock,
 * builds the network and negotiates the association; the work then runs on m_association, and
 * ReleaseAssociation or AbortAssociation ends it. The network, the association and the lock that
 * covers them are members, and DropNetwork gives the network and that lock back together. Failed
 * DCMTK conditions go through CheckNThrow, which turns them into the library's exception, or into
 * the stop's exception when a stop was asked for.
 */
#include "SDQueryRetrieve.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmnet/dcmtrans.h>

#include "BrondiException.h"
#include "NetworkLog.h"
#include "QROperationLock.h"
#include "StoppableTransport.h"

namespace {

// The two groups differ in the number before the last, 1 for patient root and 2 for study root.
// The last number is the service: 1 find, 2 move, 3 get.
const char *const kPatientRootFind = "1.2.840.10008.5.1.4.1.2.1.1";
const char *const kPatientRootMove = "1.2.840.10008.5.1.4.1.2.1.2";
const char *const kPatientRootGet = "1.2.840.10008.5.1.4.1.2.1.3";
const char *const kStudyRootFind = "1.2.840.10008.5.1.4.1.2.2.1";
const char *const kStudyRootMove = "1.2.840.10008.5.1.4.1.2.2.2";
const char *const kStudyRootGet = "1.2.840.10008.5.1.4.1.2.2.3";

// Explicit VR in the machine's byte order first, then the other order, then
// implicit VR little endian.
std::vector<const char *> UncompressedSyntaxes()
{
    const bool little = gLocalByteOrder == EBO_LittleEndian;
    return {little ? UID_LittleEndianExplicitTransferSyntax : UID_BigEndianExplicitTransferSyntax,
            little ? UID_BigEndianExplicitTransferSyntax : UID_LittleEndianExplicitTransferSyntax,
            UID_LittleEndianImplicitTransferSyntax};
}

std::string LocalHostName()
{
    // One byte less than the array is offered to gethostname, so the last of the 256 zeros stays
    // as the terminator even when a long name is cut without one.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
}

// Why nothing can listen on the port as the store receiver will (every
// local address, the address reusable); empty when something can.
std::string CannotListenReason(int port)
{
    // The probe socket is closed again before returning, so the port is tested but not reserved.
    // ReqAssociation therefore still checks the result of ASC_initializeNetwork.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::strerror(errno);
    // Without address reuse, a port whose earlier connections are still in TIME_WAIT would be
    // reported as taken although the receiver could listen on it.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The reason is copied out before close, which may set errno itself. When bind fails, listen
    // is not tried, so the text belongs to the first call that failed.
    std::string reason;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0)
        reason = std::strerror(errno);
    ::close(fd);
    return reason;
}

// Tells a silent peer from other failures, whether the DIMSE layer or the upper layer below it ran
// out of time. CheckNThrow uses it to put a plain sentence about the wait into the network log.
bool IsTimeout(const OFCondition &condition)
{
    return condition == DIMSE_NODATAAVAILABLE || condition == DUL_READTIMEOUT;
}

}  // namespace

CSDQueryRetrieve::CSDQueryRetrieve()
{
    // A throw here leaves nothing to free: the members still have their initial values, and the
    // destructor does not run for an object whose constructor threw.
    if (!dcmDataDict.isDictionaryLoaded()) {
        CString message;
        message.Format("Warning: no data dictionary loaded, check environment variable: %s\n", "DCMDICTPATH");
        ThrowBrondiException("CSDQueryRetrieve::CSDQueryRetrieve", __LINE__, message, "DICOM library initialize");
    }
    InstallNetworkLogCapture();
    SetQueryRoot(true);
    // An empty check is still passed through OrProcessExit, so the process's exit counts as a stop
    // even for a client that is given no check of its own.
    SetStopCheck({});
}

// An association is found here only when a caller opened one and did not end it. It goes before
// the network it runs on, and DropNetwork then also gives back the operation lock.
CSDQueryRetrieve::~CSDQueryRetrieve()
{
    if (m_association) {
        ASC_abortAssociation(m_association);
        ASC_destroyAssociation(&m_association);
    }
    DropNetwork();
    DiscardOverrideKeys();
}

// The host is tested first, so a call with an empty host drops its port as well: an empty host
// with port 11112 returns 1 and leaves both settings as they were. A valid host with port 0 or 1
// changes the host alone and returns 0.
int CSDQueryRetrieve::SetPeer(const char *host, int port)
{
    if (!host || !*host)
        return 1;
    m_peerHost = host;
    if (port > 1)
        m_peerPort = port;
    return 0;
}

void CSDQueryRetrieve::SetOwnAETitle(const char *title)
{
    if (title && *title)
        m_ownAETitle = title;
}

void CSDQueryRetrieve::SetPeerAETitle(const char *title)
{
    if (title && *title)
        m_peerAETitle = title;
}

// The flag and the three SOP classes change together, so that find, move and get use the same
// information model. An association already open keeps the class it was negotiated with.
void CSDQueryRetrieve::SetQueryRoot(bool patientRoot)
{
    m_patientRoot = patientRoot;
    m_findSOPClass = patientRoot ? kPatientRootFind : kStudyRootFind;
    m_moveSOPClass = patientRoot ? kPatientRootMove : kStudyRootMove;
    m_getSOPClass = patientRoot ? kPatientRootGet : kStudyRootGet;
}

void CSDQueryRetrieve::SetStopCheck(std::function<bool()> check) { m_stopCheck = OrProcessExit(std::move(check)); }

void CSDQueryRetrieve::SetTimeout(int seconds) { m_timeoutSeconds = seconds < 1 ? 1 : seconds; }

void CSDQueryRetrieve::ApplyTimeouts() const
{
    // DCMTK keeps these as process-wide settings; the operation lock makes
    // them this client's for the length of its association.
    dcmConnectionTimeout.set(m_timeoutSeconds);
    dcmSocketReceiveTimeout.set(m_timeoutSeconds);
    dcmSocketSendTimeout.set(m_timeoutSeconds);
}

// A stop is recognised by the text of the first message alone. An exception for a stop must
// therefore start with exactly one of these two texts, with any detail placed in the category.
bool CSDQueryRetrieve::IsStopException(const CBrondiException &e)
{
    const CString first = FirstMessage(e);
    return first == kStoppedText || first == kMoveStoppedText;
}

// The log is collected while the operation lock is still held, because DropNetwork gives up the
// hold kept in m_associationLock and another thread's operation could then write to the log.
void CSDQueryRetrieve::ThrowStopped()
{
    m_transport.reset();
    std::string log;
    CollectNetworkLog(log, &m_network, &m_association);
    DropNetwork();
    std::string category = "Stopped while waiting for " + m_peerHost + ":" + std::to_string(m_peerPort);
    if (!log.empty())
        category += "\r\n" + log;
    ThrowBrondiException("CSDQueryRetrieve::ThrowStopped", __LINE__, m_stopText, category.c_str());
}

// A good condition is returned unchanged even while a stop is asked for, so work that finished
// just before the stop still counts as done.
OFCondition CSDQueryRetrieve::StopOr(OFCondition condition) const
{
    return condition.bad() && StopRequested() ? OFCondition(QR_STOPPED) : condition;
}

// The wait can end without the lock for two reasons, a stop or the time-out, and the stop is
// tested first so that it is not reported as a busy client. Callers can rely on holding the lock
// when this returns.
QROperationLock CSDQueryRetrieve::LockOperation() const
{
    QROperationLock lock = WaitForQROperation(m_timeoutSeconds, m_stopCheck);
    // Not holding the lock, the network log is not ours to collect.
    if (!lock.owns_lock() && StopRequested())
        ThrowBrondiException("CSDQueryRetrieve::LockOperation", __LINE__, m_stopText,
                             "Stopped while waiting for another DICOM operation");
    if (!lock.owns_lock())
        ThrowBrondiException("CSDQueryRetrieve::LockOperation", __LINE__, kAnotherQROperation,
                             ("Waited " + std::to_string(m_timeoutSeconds) + " seconds for it").c_str());
    return lock;
}

// The lock is given up last: once it is free another thread may open its own network, and this one
// must be gone by then. Calling it with no network open is harmless, which lets the error paths
// use it at any stage.
void CSDQueryRetrieve::DropNetwork()
{
    m_transport.reset();
    if (m_network)
        ASC_dropNetwork(&m_network);
    m_network = nullptr;
    m_associationLock = QROperationLock();
}

void CSDQueryRetrieve::AbortAssociation()
{
    if (m_association) {
        // No A-ABORT: DCMTK would wait a further time-out for the peer to
        // close.  Dropping the connection ends the association just as well.
        ASC_destroyAssociation(&m_association);
        m_association = nullptr;
    }
    DropNetwork();
}

int CSDQueryRetrieve::ReqAssociation(int kind)
{
    // Until it is moved into m_associationLock below, the lock belongs to this local, so a throw
    // on the way gives it back by itself. Echo already holds it on the same thread when it calls
    // here, so the lock has to allow being taken again by its owner.
    QROperationLock operation = LockOperation();
    // A caller that left an association open gets it closed first.
    if (m_association || m_network)
        AbortAssociation();
    if (StopRequested())
        ThrowStopped();

    // The echo settings are the starting values, and a kind that is neither find nor move keeps
    // them.
    const char *description = "Echo assoc, role: requestor";
    T_ASC_NetworkRole role = NET_REQUESTOR;
    std::string abstractSyntax = UID_VerificationSOPClass;
    std::vector<const char *> syntaxes = UncompressedSyntaxes();
    if (kind == kFindAssociation) {
        description = "Find assoc, role: requestor";
        abstractSyntax = m_findSOPClass;
    } else if (kind == kMoveAssociation) {
        description = "Move assoc, role:acceptor/requetor";
        role = NET_ACCEPTORREQUESTOR;
        abstractSyntax = m_moveSOPClass;
        // The coded syntaxes go in front of the uncompressed ones, so a move proposes seven in its
        // single context where echo and find propose three.
        syntaxes.insert(syntaxes.begin(), {UID_RLELosslessTransferSyntax, UID_JPEGProcess14SV1TransferSyntax,
                                           UID_JPEGProcess2_4TransferSyntax, UID_JPEGProcess1TransferSyntax});
    }

    if (kind == kMoveAssociation) {
        // The node sends the objects to our receiver: one that cannot listen
        // fails the move here, before the node is asked for anything.
        const int port = GetReceivePort();
        // The range is tested before the probe because the probe narrows the port to 16 bits:
        // 70000 would become 4464, and the wrong port would be tried.
        const std::string reason = port < 1 || port > 65535 ? "no such port" : CannotListenReason(port);
        if (!reason.empty())
            ThrowBrondiException("CSDQueryRetrieve::ReqAssociation", __LINE__,
                                 ("The store receiver cannot listen on port " + std::to_string(port) + ": " + reason
                                  + ". Set \"ReceivePort\" of the DICOM settings to a free port that the node "
                                    "sends to.")
                                     .c_str(),
                                 "Starting the store receiver");
    }
    // From here the lock lives as long as the network and is given back by DropNetwork, not at the
    // end of this function. It must be in place before ApplyTimeouts, which changes settings of
    // the whole process.
    m_associationLock = std::move(operation);
    ApplyTimeouts();
    OFCondition cond = ASC_initializeNetwork(role, GetReceivePort(), m_timeoutSeconds, &m_network);
    CheckNThrow(cond, (std::string("CSDQueryRetrieve::ReqAssociation, ASC_initializeNetwork. ") + description).c_str());
    // Every connection of this network, the store receiver's too, waits in
    // slices that look at the stop check.  A move's gives the node half a
    // second to answer the C-CANCEL a stop sends.
    m_transport = std::make_shared<TransportStopState>(m_stopCheck, kind == kMoveAssociation ? 500 : 0);
    // The last argument hands the new layer over to the network, which deletes it along with
    // itself.
    cond = ASC_setTransportLayer(m_network, new StoppableTransportLayer(m_transport), 1);
    CheckNThrow(cond, "CSDQueryRetrieve::ReqAssociation, ASC_setTransportLayer");

    T_ASC_Parameters *params = nullptr;
    cond = ASC_createAssociationParameters(&params, 16384);
    CheckNThrow(cond,
                (std::string("CSDQueryRetrieve::ReqAssociation, ASC_createAssociationParameters. ") + description).c_str());

    ASC_setAPTitles(params, m_ownAETitle.c_str(), m_peerAETitle.c_str(), nullptr);
    const std::string peerAddress = m_peerHost + ":" + std::to_string(m_peerPort);
    ASC_setPresentationAddresses(params, LocalHostName().c_str(), peerAddress.c_str());

    cond = ASC_addPresentationContext(params, 1, abstractSyntax.c_str(), syntaxes.data(),
                                      static_cast<int>(syntaxes.size()));
    // No association owns the parameters yet, so they are freed here, before CheckNThrow leaves
    // the function by throwing.
    if (cond.bad())
        ASC_destroyAssociationParameters(&params);
    CheckNThrow(cond, "CSDQueryRetrieve::ReqAssociation, ASC_addPresentationContext");

    cond = RequestAssociation(m_network, params, &m_association);
    // Once DCMTK has made the association object it owns the parameters and frees them with
    // itself. They are freed here only when the request failed before there was one; doing it in
    // both cases would free them twice.
    if (!m_association && cond.bad())
        ASC_destroyAssociationParameters(&params);
    // Handled ahead of CheckNThrow so that a rejection has its own message, distinct from a
    // connection that failed.
    if (cond == DUL_ASSOCIATIONREJECTED) {
        T_ASC_RejectParameters reject;
        if (m_association)
            ASC_getRejectParameters(m_association->params, &reject);
        std::string log;
        CollectNetworkLog(log, &m_network, &m_association);
        DropNetwork();
        ThrowBrondiException("CSDQueryRetrieve::ReqAssociation", __LINE__, "Association rejected",
                             "Establishing network connection");
    }
    CheckNThrow(cond, "CSDQueryRetrieve::ReqAssociation, ASC_requestAssociation");

    // A peer may accept the association and still refuse the proposed context, and then no request
    // could be sent on it. The parameters are still valid here because the open association holds
    // them.
    if (ASC_countAcceptedPresentationContexts(params) == 0) {
        std::string log;
        CollectNetworkLog(log, &m_network, &m_association);
        DropNetwork();
        ThrowBrondiException("CSDQueryRetrieve::ReqAssociation", __LINE__, "No Acceptable Presentation Contexts",
                             "Network transfer negotiation");
    }
    return 0;
}

// A good condition gets the normal release handshake, and a peer that asked for release itself is
// answered with an abort. For any other bad condition nothing is sent and the association is only
// destroyed. A release or abort that fails throws from CheckNThrow, so the lines after it are not
// reached.
int CSDQueryRetrieve::ReleaseAssociation(OFCondition condition)
{
    // This second hold keeps other operations out until the function returns, even though
    // DropNetwork gives up the one in m_associationLock before that.
    QROperationLock operation = LockOperation();
    int result = 0;
    if (condition.good()) {
        CheckNThrow(ASC_releaseAssociation(m_association), "CSDQueryRetrieve::ReleaseAssociation, ASC_releaseAssociation");
    } else if (condition == DUL_PEERREQUESTEDRELEASE) {
        CheckNThrow(ASC_abortAssociation(m_association), "CSDQueryRetrieve::ReleaseAssociation, ASC_abortAssociation");
    } else if (condition == DUL_PEERABORTEDASSOCIATION) {
        // Nothing more is said to a peer that aborted; only our record of the
        // association is freed.
        result = 1;
    }
    CheckNThrow(ASC_destroyAssociation(&m_association), "CSDQueryRetrieve::ReleaseAssociation, ASC_destroyAssociation");
    m_association = nullptr;
    DropNetwork();
    return result;
}

void CSDQueryRetrieve::CheckNThrow(OFCondition condition, const char *message)
{
    if (condition.good())
        return;
    // A stop often shows up as a time-out or a broken connection, so it is tested before the
    // condition is looked at any further.
    if (condition == QR_STOPPED || StopRequested())
        ThrowStopped();
    if (IsTimeout(condition)) {
        // Written before the log is collected, so that this line becomes part of the exception's
        // category.
        WriteNetworkLog("E: " + m_peerHost + ":" + std::to_string(m_peerPort) + " did not answer within " +
                        std::to_string(m_timeoutSeconds) + " seconds (" + condition.text() + ")");
    }
    std::string log;
    CollectNetworkLog(log, &m_network, &m_association);
    DropNetwork();
    ThrowBrondiException("CSDQueryRetrieve::CheckNThrow", __LINE__, message, log.c_str());
}

// Gives an empty list when no association is open. The texts are copied, so the result stays valid
// after the association is gone. With what ReqAssociation proposes, an open move association gives
// one entry with seven transfer syntaxes.
std::vector<std::pair<std::string, std::vector<std::string>>> CSDQueryRetrieve::ProposedContexts() const
{
    std::vector<std::pair<std::string, std::vector<std::string>>> contexts;
    if (!m_association || !m_association->params)
        return contexts;
    T_ASC_Parameters *params = m_association->params;
    const int count = ASC_countPresentationContexts(params);
    for (int i = 0; i < count; ++i) {
        T_ASC_PresentationContext pc;
        if (ASC_getPresentationContext(params, i, &pc).bad())
            continue;
        std::vector<std::string> syntaxes;
        for (int s = 0; s < pc.transferSyntaxCount; ++s)
            syntaxes.emplace_back(pc.proposedTransferSyntaxes[s]);
        contexts.emplace_back(pc.abstractSyntax, syntaxes);
    }
    return contexts;
}

int CSDQueryRetrieve::Echo(int count, float &totalSeconds, float &secondsPerEcho)
{
    using Clock = std::chrono::steady_clock;
    QROperationLock operation = LockOperation();
    // The clock starts after the lock was obtained, so waiting for another thread's operation is
    // not counted in totalSeconds. Opening and closing the association are.
    const auto start = Clock::now();
    ReqAssociation(kEchoAssociation);

    const auto echoStart = Clock::now();
    OFCondition cond = EC_Normal;
    bool allSucceeded = true;
    // A bad condition ends the loop, since the association can no longer be relied on. A failure
    // status does not: the remaining echoes are still sent, and the result becomes 2.
    for (int sent = 0; cond.good() && sent < count; ++sent) {
        const DIC_US messageId = m_association->nextMsgID++;
        DIC_US status = 0;
        DcmDataset *detail = nullptr;
        cond = DIMSE_echoUser(m_association, messageId, DIMSE_NONBLOCKING, m_timeoutSeconds, &status, &detail);
        // The detail data set belongs to the caller of DIMSE_echoUser and has to be deleted here.
        if (detail) {
            WriteNetworkLog("C-ECHO status detail received");
            delete detail;
        }
        // A node that answers with a failure status has not passed the echo.
        if (cond.bad() || status != STATUS_Success)
            allSucceeded = false;
    }
    // AbortAssociation gives up the lock kept in the member, but the local hold taken at the start
    // remains, so ThrowStopped may still collect the log.
    if (cond.bad() && StopRequested()) {
        AbortAssociation();
        ThrowStopped();
    }
    const auto echoEnd = Clock::now();
    const double echoMs = std::chrono::duration<double, std::milli>(echoEnd - echoStart).count();
    // Four echoes in 200 ms give 0.05 seconds each. A count of 0 sends nothing and gives 0 instead
    // of dividing by zero, and the call then returns 0 once the association has opened and closed.
    secondsPerEcho = count > 0 ? static_cast<float>(echoMs * 0.001 / count) : 0.0f;

    if (cond.good() || cond == DUL_PEERREQUESTEDRELEASE || cond == DUL_PEERABORTEDASSOCIATION)
        ReleaseAssociation(cond);
    else
        AbortAssociation();  // a silent or broken peer gets no release to wait for
    totalSeconds =
        static_cast<float>(std::chrono::duration<double, std::milli>(Clock::now() - start).count() * 0.001);
    return cond.good() && allSucceeded ? 0 : 2;
}
