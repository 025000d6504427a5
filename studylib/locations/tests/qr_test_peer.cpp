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
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmnet/scp.h>
#include <dcmtk/dcmnet/scu.h>

namespace {

struct PeerOptions {
    int port = 0;
    int echoStatus = STATUS_Success;
    bool echoOnly = false;
    int findStatus = STATUS_Success;
    bool stallFind = false;
    std::string recordDir;
    std::string answersDir;
    bool silent = false;
    int movePort = 0;
    std::string moveCalling = "TESTPEER";
    std::string moveCalled;
    std::string moveUid = "1.2.826.0.1.3680043.2.1143.99.1";
    int moveStatus = STATUS_Success;
    int storeStatus = -1;
};

// Calls the move destination and sends it one small object; the store's
// response status, or -1 when no store took place.
int SendOneObject(const PeerOptions &o, const std::string &calledAE)
{
    DcmSCU scu;
    scu.setPeerHostName("127.0.0.1");
    scu.setPeerPort(static_cast<Uint16>(o.movePort));
    scu.setAETitle(o.moveCalling.c_str());
    scu.setPeerAETitle(o.moveCalled.empty() ? calledAE.c_str() : o.moveCalled.c_str());
    scu.setACSETimeout(10);
    scu.setDIMSETimeout(10);
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    scu.addPresentationContext(UID_SecondaryCaptureImageStorage, syntaxes);
    if (scu.initNetwork().bad() || scu.negotiateAssociation().bad())
        return -1;
    DcmDataset ds;
    ds.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds.putAndInsertString(DCM_SOPInstanceUID, o.moveUid.c_str());
    ds.putAndInsertString(DCM_Modality, "OT");
    ds.putAndInsertString(DCM_PatientID, "PEER");
    Uint16 status = 0;
    const OFCondition cond =
        scu.sendSTORERequest(scu.findPresentationContextID(UID_SecondaryCaptureImageStorage, ""), "", &ds, status);
    scu.releaseAssociation();
    return cond.good() ? status : -1;
}

std::vector<std::string> SortedDicomFiles(const std::string &dir)
{
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dcm") == 0)
                files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

class CTestPeer : public DcmSCP {
public:
    explicit CTestPeer(const PeerOptions &o) : m_options(o) {}

protected:
    OFCondition handleIncomingCommand(T_DIMSE_Message *message, const DcmPresentationContextInfo &info) override
    {
        if (message->CommandField == DIMSE_C_ECHO_RQ) {
            T_DIMSE_Message rsp;
            std::memset(&rsp, 0, sizeof rsp);
            rsp.CommandField = DIMSE_C_ECHO_RSP;
            rsp.msg.CEchoRSP.MessageIDBeingRespondedTo = message->msg.CEchoRQ.MessageID;
            OFStandard::strlcpy(rsp.msg.CEchoRSP.AffectedSOPClassUID, message->msg.CEchoRQ.AffectedSOPClassUID,
                                sizeof rsp.msg.CEchoRSP.AffectedSOPClassUID);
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
                std::snprintf(name, sizeof name, "/q%03d.dcm", ++m_recorded);
                identifier->saveFile((m_options.recordDir + name).c_str(), EXS_LittleEndianExplicit);
            }
            delete identifier;
            if (m_options.stallFind) {
                for (;;)
                    sleep(60);
            }
            for (const std::string &file : SortedDicomFiles(m_options.answersDir)) {
                DcmFileFormat answer;
                if (answer.loadFile(file.c_str()).good()) {
                    cond = sendFINDResponse(info.presentationContextID, req.MessageID, req.AffectedSOPClassUID,
                                            answer.getDataset(), STATUS_Pending);
                    if (cond.bad())
                        return cond;
                }
            }
            return sendFINDResponse(info.presentationContextID, req.MessageID, req.AffectedSOPClassUID, nullptr,
                                    static_cast<Uint16>(m_options.findStatus));
        }
        if (message->CommandField == DIMSE_C_MOVE_RQ) {
            T_DIMSE_C_MoveRQ &req = message->msg.CMoveRQ;
            DcmDataset *identifier = nullptr;
            OFString destination;
            OFCondition cond = receiveMOVERequest(req, info.presentationContextID, identifier, destination);
            delete identifier;
            if (cond.bad())
                return cond;
            const int stored = m_options.movePort ? SendOneObject(m_options, destination.c_str()) : -1;
            T_DIMSE_Message rsp;
            std::memset(&rsp, 0, sizeof rsp);
            rsp.CommandField = DIMSE_C_MOVE_RSP;
            T_DIMSE_C_MoveRSP &move = rsp.msg.CMoveRSP;
            move.MessageIDBeingRespondedTo = req.MessageID;
            OFStandard::strlcpy(move.AffectedSOPClassUID, req.AffectedSOPClassUID, sizeof move.AffectedSOPClassUID);
            move.DataSetType = DIMSE_DATASET_NULL;
            move.DimseStatus = static_cast<DIC_US>(m_options.moveStatus);
            move.NumberOfCompletedSubOperations = stored == 0 ? 1 : 0;
            move.NumberOfFailedSubOperations = stored == 0 ? 0 : 1;
            move.opts = O_MOVE_AFFECTEDSOPCLASSUID | O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS |
                        O_MOVE_NUMBEROFFAILEDSUBOPERATIONS | O_MOVE_NUMBEROFREMAININGSUBOPERATIONS |
                        O_MOVE_NUMBEROFWARNINGSUBOPERATIONS;
            std::fprintf(stderr, "qr_test_peer: move sub-operation status %d\n", stored);
            return sendDIMSEMessage(info.presentationContextID, &rsp, nullptr);
        }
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

[[noreturn]] void RunSilent(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s, 16) != 0) {
        std::perror("qr_test_peer");
        std::exit(1);
    }
    std::vector<int> kept;  // held open, never read or written
    for (;;) {
        const int c = accept(s, nullptr, nullptr);
        if (c >= 0)
            kept.push_back(c);
    }
}

}  // namespace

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
        const bool hasValue = i + 1 < argc;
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
    if (!o.echoOnly) {
        peer.addPresentationContext(UID_FINDPatientRootQueryRetrieveInformationModel, syntaxes);
        peer.addPresentationContext(UID_FINDStudyRootQueryRetrieveInformationModel, syntaxes);
        peer.addPresentationContext(UID_MOVEPatientRootQueryRetrieveInformationModel, syntaxes);
        peer.addPresentationContext(UID_MOVEStudyRootQueryRetrieveInformationModel, syntaxes);
    }
    if (o.storeStatus >= 0) {
        OFList<OFString> any;
        any.push_back(UID_LittleEndianExplicitTransferSyntax);
        any.push_back(UID_LittleEndianImplicitTransferSyntax);
        peer.addPresentationContext(UID_SecondaryCaptureImageStorage, any);
    }
    const OFCondition cond = peer.listen();
    std::fprintf(stderr, "qr_test_peer: %s\n", cond.text());
    return 1;
}
