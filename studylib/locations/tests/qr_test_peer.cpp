// A small DICOM node for the network client's tests, for what a real archive
// will not do on request.
//   qr_test_peer PORT [--echo-status HEX] [--echo-only] [--find-status HEX]
//                [--stall-find] [--record DIR] [--answers DIR] [--silent]
// --echo-status: every C-ECHO is answered with this status.
// --echo-only: only the Verification class is accepted (no FIND context).
// --find-status: the final C-FIND status (after the answers).
// --stall-find: a C-FIND is received and never answered.
// --record: every C-FIND identifier received is saved as DIR/qNNN.dcm.
// --answers: every *.dcm in DIR (sorted by name) is sent as a pending answer.
// --silent: accepts TCP connections and never says anything.
// --move-to PORT: a C-MOVE makes the peer call back 127.0.0.1:PORT with the
//   move destination as called AE title (or --move-called AE) and
//   --move-calling AE (default TESTPEER), send one secondary capture object
//   whose SOP Instance UID is --move-uid UID, and end the move with
//   --move-status HEX (default 0).
// --move-count N: the move sends N objects (UIDs --move-uid followed by ".1",
//   ".2" ...) on one association, each followed by a pending move response,
//   pausing --move-pause-ms MS between them; a refused or broken store ends
//   the sending.
// --store-status HEX: secondary capture objects are taken and answered with
//   this status.
// Runs until it is killed.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmnet/scp.h>
#include <dcmtk/dcmnet/scu.h>

namespace {

// With the defaults the peer answers echo and find with success, returns no matches, makes no call
// of its own and does not offer storage.
struct PeerOptions {
    int port = 0;
    int echoStatus = STATUS_Success;
    bool echoOnly = false;
    int findStatus = STATUS_Success;
    bool stallFind = false;
    std::string recordDir;
    std::string answersDir;
    bool silent = false;
    // 0 means that a C-MOVE is answered without calling anyone.
    int movePort = 0;
    std::string moveCalling = "TESTPEER";
    std::string moveCalled;
    std::string moveUid = "1.2.826.0.1.3680043.2.1143.99.1";
    int moveStatus = STATUS_Success;
    // A negative value cannot be a DIMSE status, so it marks the option as not given, and
    // --store-status 0 can still ask for success.
    int storeStatus = -1;
    int moveCount = 1;
    int movePauseMs = 0;
};

// Calls the move destination and sends it the objects, calling between(i)
// after each stored object but the last; the number of objects stored and
// failed.
std::pair<int, int> SendObjects(const PeerOptions &o, const std::string &calledAE,
                                const std::function<void(int)> &between)
{
    // This runs inside the handling of the C-MOVE, on the same thread. The requester gets no final
    // move response until it has taken this second association, so it must accept the call while
    // it waits.
    DcmSCU scu;
    scu.setPeerHostName("127.0.0.1");
    scu.setPeerPort(static_cast<Uint16>(o.movePort));
    scu.setAETitle(o.moveCalling.c_str());
    // The called title is the move destination from the request unless --move-called gives
    // another, so the peer can call under a title the requester did not ask for.
    scu.setPeerAETitle(o.moveCalled.empty() ? calledAE.c_str() : o.moveCalled.c_str());
    scu.setACSETimeout(10);
    scu.setDIMSETimeout(10);
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    // Contexts must be added before the association is negotiated, because they are what is
    // proposed to the other side.
    scu.addPresentationContext(UID_SecondaryCaptureImageStorage, syntaxes);
    // No connection or no association counts as one failure, whatever the number of objects
    // planned.
    if (scu.initNetwork().bad() || scu.negotiateAssociation().bad())
        return {0, 1};
    int stored = 0, failed = 0;
    for (int i = 0; i < o.moveCount; ++i) {
        // A single object has exactly the UID given. With a count of 3 the objects get that UID
        // with .1, .2 and .3 added, so no two share one.
        const std::string uid = o.moveCount == 1 ? o.moveUid : o.moveUid + "." + std::to_string(i + 1);
        // Just enough to identify an object: there is no pixel data, so a receiver can store and
        // index it but has no image to show.
        DcmDataset ds;
        ds.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
        ds.putAndInsertString(DCM_SOPInstanceUID, uid.c_str());
        ds.putAndInsertString(DCM_Modality, "OT");
        ds.putAndInsertString(DCM_PatientID, "PEER");
        Uint16 status = 0;
        // The empty file name makes DCMTK send the data set passed here, from which it also takes
        // the class and instance UIDs. The empty transfer syntax accepts whichever context was
        // agreed for the class.
        const OFCondition cond = scu.sendSTORERequest(
            scu.findPresentationContextID(UID_SecondaryCaptureImageStorage, ""), "", &ds, status);
        // Any status other than 0 counts as a failure, warnings included. The loop ends there, so
        // failed is 1 at most and the objects after it are not tried.
        if (cond.bad() || status != 0) {
            ++failed;
            break;
        }
        ++stored;
        // Nothing is reported after the last object, because the final move response carries its
        // count. With 3 objects there are pending responses after the first and second, each
        // followed by the pause.
        if (i + 1 < o.moveCount) {
            between(stored);
            if (o.movePauseMs > 0)
                usleep(static_cast<useconds_t>(o.movePauseMs) * 1000);
        }
    }
    // Reached after a failed store too, so the association is released whichever way the loop
    // ended.
    scu.releaseAssociation();
    return {stored, failed};
}

// An empty or missing folder gives an empty list, which is how a peer started without --answers
// returns no matches.
std::vector<std::string> SortedDicomFiles(const std::string &dir)
{
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            // The ending is matched in lower case only, and a file named just ".dcm" is left out
            // because something must stand before it.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dcm") == 0)
                files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    // The order in which a directory is read is not defined, so sorting fixes the order of the
    // answers. It goes by characters: "10.dcm" comes before "2.dcm".
    std::sort(files.begin(), files.end());
    return files;
}

// DcmSCP listens, negotiates and reads the commands; this class decides the answers. Associations
// are served one after another on one thread, so the counter needs no lock, but a handler that
// does not return blocks every later client.
class CTestPeer : public DcmSCP {
public:
    explicit CTestPeer(const PeerOptions &o) : m_options(o) {}

protected:
    // Each branch must read the data set that follows its command before it answers, or those
    // bytes would be left on the association. Returning a bad condition ends the association.
    OFCondition handleIncomingCommand(T_DIMSE_Message *message, const DcmPresentationContextInfo &info) override
    {
        if (message->CommandField == DIMSE_C_ECHO_RQ) {
            T_DIMSE_Message rsp;
            // The message is a plain C structure with a union inside, so it is cleared first.
            // Fields not set below then hold zero and not leftover stack bytes.
            std::memset(&rsp, 0, sizeof rsp);
            rsp.CommandField = DIMSE_C_ECHO_RSP;
            rsp.msg.CEchoRSP.MessageIDBeingRespondedTo = message->msg.CEchoRQ.MessageID;
            OFStandard::strlcpy(rsp.msg.CEchoRSP.AffectedSOPClassUID, message->msg.CEchoRQ.AffectedSOPClassUID,
                                sizeof rsp.msg.CEchoRSP.AffectedSOPClassUID);
            // This declares that no data set follows and has to agree with the null pointer passed
            // to sendDIMSEMessage.
            rsp.msg.CEchoRSP.DataSetType = DIMSE_DATASET_NULL;
            rsp.msg.CEchoRSP.DimseStatus = static_cast<DIC_US>(m_options.echoStatus);
            rsp.msg.CEchoRSP.opts = O_ECHO_AFFECTEDSOPCLASSUID;
            return sendDIMSEMessage(info.presentationContextID, &rsp, nullptr);
        }
        if (message->CommandField == DIMSE_C_FIND_RQ) {
            T_DIMSE_C_FindRQ &req = message->msg.CFindRQ;
            DcmDataset *identifier = nullptr;
            OFCondition cond = receiveFINDRequest(req, info.presentationContextID, identifier);
            if (cond.bad())
                return cond;
            if (!m_options.recordDir.empty() && identifier) {
                char name[32];
                // Counting starts at 1 and runs on over all associations until the peer ends, so
                // the first find gives q001.dcm and a later client does not overwrite it.
                std::snprintf(name, sizeof name, "/q%03d.dcm", ++m_recorded);
                // The file is written before any answer goes out, so a test that has its find
                // result can read it at once.
                identifier->saveFile((m_options.recordDir + name).c_str(), EXS_LittleEndianExplicit);
            }
            delete identifier;
            // The request is already recorded here. The handler never returns, so the peer serves
            // nobody else afterwards and has to be killed.
            if (m_options.stallFind) {
                for (;;)
                    sleep(60);
            }
            // The folder is read again for each find, so a test can change the answers between two
            // queries. Files that do not load as DICOM are skipped.
            for (const std::string &file : SortedDicomFiles(m_options.answersDir)) {
                DcmFileFormat answer;
                if (answer.loadFile(file.c_str()).good()) {
                    cond = sendFINDResponse(info.presentationContextID, req.MessageID, req.AffectedSOPClassUID,
                                            answer.getDataset(), STATUS_Pending);
                    if (cond.bad())
                        return cond;
                }
            }
            // The closing response carries no data set. It is sent after the matches even when its
            // status is an error, so a client can be given results followed by a failure.
            return sendFINDResponse(info.presentationContextID, req.MessageID, req.AffectedSOPClassUID, nullptr,
                                    static_cast<Uint16>(m_options.findStatus));
        }
        if (message->CommandField == DIMSE_C_MOVE_RQ) {
            T_DIMSE_C_MoveRQ &req = message->msg.CMoveRQ;
            DcmDataset *identifier = nullptr;
            OFString destination;
            OFCondition cond = receiveMOVERequest(req, info.presentationContextID, identifier, destination);
            // The identifier is dropped unread: what gets sent depends on the options, not on what
            // the client asked to move.
            delete identifier;
            if (cond.bad())
                return cond;
            // One move response: pending ones between the objects, the final one after.
            auto respond = [&](DIC_US status, int completed, int failed) {
                T_DIMSE_Message rsp;
                std::memset(&rsp, 0, sizeof rsp);
                rsp.CommandField = DIMSE_C_MOVE_RSP;
                T_DIMSE_C_MoveRSP &move = rsp.msg.CMoveRSP;
                move.MessageIDBeingRespondedTo = req.MessageID;
                OFStandard::strlcpy(move.AffectedSOPClassUID, req.AffectedSOPClassUID,
                                    sizeof move.AffectedSOPClassUID);
                move.DataSetType = DIMSE_DATASET_NULL;
                move.DimseStatus = status;
                move.NumberOfCompletedSubOperations = static_cast<DIC_US>(completed);
                move.NumberOfFailedSubOperations = static_cast<DIC_US>(failed);
                // What is neither stored nor failed is still outstanding. With 3 objects and the
                // second refused, 3 - 1 - 1 leaves 1. The lower bound of 0 keeps a negative result
                // from wrapping in the unsigned field.
                move.NumberOfRemainingSubOperations =
                    static_cast<DIC_US>(std::max(0, m_options.moveCount - completed - failed));
                // These flags say which optional fields are put in the message. The warning count
                // is announced without being set, so it goes out as the zero from the clearing
                // above.
                move.opts = O_MOVE_AFFECTEDSOPCLASSUID | O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS |
                            O_MOVE_NUMBEROFFAILEDSUBOPERATIONS | O_MOVE_NUMBEROFREMAININGSUBOPERATIONS |
                            O_MOVE_NUMBEROFWARNINGSUBOPERATIONS;
                return sendDIMSEMessage(info.presentationContextID, &rsp, nullptr);
            };
            // Stays like this when no port was given: nothing stored, one failed.
            std::pair<int, int> counts{0, 1};
            if (m_options.movePort)
                counts = SendObjects(m_options, destination.c_str(),
                                     [&](int stored) { respond(STATUS_Pending, stored, 0); });
            std::fprintf(stderr, "qr_test_peer: move stored %d, failed %d\n", counts.first, counts.second);
            // The final status comes from the options and not from the counts, so a move can
            // report success along with a failed object, or an error after storing everything.
            return respond(static_cast<DIC_US>(m_options.moveStatus), counts.first, counts.second);
        }
        // Storage is offered only when a store status was given, so a client that keeps to the
        // accepted contexts cannot get here with the default of -1. The object is received whole
        // and thrown away.
        if (message->CommandField == DIMSE_C_STORE_RQ) {
            T_DIMSE_C_StoreRQ &req = message->msg.CStoreRQ;
            DcmDataset *dataset = nullptr;
            OFCondition cond = receiveSTORERequest(req, info.presentationContextID, dataset);
            delete dataset;
            if (cond.bad())
                return cond;
            return sendSTOREResponse(info.presentationContextID, req, static_cast<Uint16>(m_options.storeStatus));
        }
        return DcmSCP::handleIncomingCommand(message, info);
    }

private:
    PeerOptions m_options;
    int m_recorded = 0;
};

// A client connects normally and then waits for an association answer that does not come, so only
// its own timeout ends the wait.
[[noreturn]] void RunSilent(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    // Lets the port be bound again soon after an earlier run, while old connections on it are
    // still closing.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Bound to the loopback address, so only programs on this machine can connect.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s, 16) != 0) {
        std::perror("qr_test_peer");
        std::exit(1);
    }
    std::vector<int> kept;  // held open, never read or written
    for (;;) {
        // Closing an accepted socket would tell the client that the connection ended, which is not
        // silence. The descriptors are therefore collected, and a failed accept is simply tried
        // again.
        const int c = accept(s, nullptr, nullptr);
        if (c >= 0)
            kept.push_back(c);
    }
}

}  // namespace

// Exit code 2 means a wrong command line; 1 means that the peer could not listen or stopped
// listening.
int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: qr_test_peer PORT [options]\n");
        return 2;
    }
    PeerOptions o;
    o.port = std::atoi(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but stands last matches no branch that takes one, so it
        // ends up as an unknown option with exit code 2.
        const bool hasValue = i + 1 < argc;
        // Taking the value moves i on, so the loop does not read it as an option. Statuses are hex
        // with or without the prefix: "A700" and "0xA700" both give 42752.
        if (a == "--echo-status" && hasValue)
            o.echoStatus = static_cast<int>(std::strtol(argv[++i], nullptr, 16));
        else if (a == "--find-status" && hasValue)
            o.findStatus = static_cast<int>(std::strtol(argv[++i], nullptr, 16));
        else if (a == "--record" && hasValue)
            o.recordDir = argv[++i];
        else if (a == "--answers" && hasValue)
            o.answersDir = argv[++i];
        else if (a == "--move-to" && hasValue)
            o.movePort = std::atoi(argv[++i]);
        else if (a == "--move-calling" && hasValue)
            o.moveCalling = argv[++i];
        else if (a == "--move-called" && hasValue)
            o.moveCalled = argv[++i];
        else if (a == "--move-uid" && hasValue)
            o.moveUid = argv[++i];
        else if (a == "--move-status" && hasValue)
            o.moveStatus = static_cast<int>(std::strtol(argv[++i], nullptr, 16));
        else if (a == "--move-count" && hasValue)
            o.moveCount = std::max(1, std::atoi(argv[++i]));
        else if (a == "--move-pause-ms" && hasValue)
            o.movePauseMs = std::max(0, std::atoi(argv[++i]));
        else if (a == "--store-status" && hasValue)
            o.storeStatus = static_cast<int>(std::strtol(argv[++i], nullptr, 16));
        else if (a == "--echo-only")
            o.echoOnly = true;
        else if (a == "--stall-find")
            o.stallFind = true;
        else if (a == "--silent")
            o.silent = true;
        else {
            std::fprintf(stderr, "qr_test_peer: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    // Does not return, and comes before the DICOM peer is set up, so the port is opened by one of
    // the two only.
    if (o.silent)
        RunSilent(o.port);

    CTestPeer peer(o);
    peer.setPort(static_cast<Uint16>(o.port));
    peer.setAETitle("TESTPEER");
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_BigEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    peer.addPresentationContext(UID_VerificationSOPClass, syntaxes);
    // Without these contexts a client's find or move class is refused during negotiation, while
    // its verification class is still accepted.
    if (!o.echoOnly) {
        peer.addPresentationContext(UID_FINDPatientRootQueryRetrieveInformationModel, syntaxes);
        peer.addPresentationContext(UID_FINDStudyRootQueryRetrieveInformationModel, syntaxes);
        peer.addPresentationContext(UID_MOVEPatientRootQueryRetrieveInformationModel, syntaxes);
        peer.addPresentationContext(UID_MOVEStudyRootQueryRetrieveInformationModel, syntaxes);
    }
    // Does not depend on --echo-only: a peer started with both options accepts verification and
    // storage.
    if (o.storeStatus >= 0) {
        OFList<OFString> any;
        any.push_back(UID_LittleEndianExplicitTransferSyntax);
        any.push_back(UID_LittleEndianImplicitTransferSyntax);
        peer.addPresentationContext(UID_SecondaryCaptureImageStorage, any);
    }
    // Blocks while the peer serves its clients. Normal use ends with a kill, so coming back from
    // here is reported and gives exit code 1 whatever the condition says.
    const OFCondition cond = peer.listen();
    std::fprintf(stderr, "qr_test_peer: %s\n", cond.text());
    return 1;
}
