// CSelector::TestLocation: the location test that the location editor's
// Test button runs on a worker thread.
#include <memory>

#include "BrondiDir.h"
#include "BrondiDir_BrondiXfer.h"
#include "BrondiDir_DiskPath.h"
#include "BrondiDir_FTPClient.h"
#include "BrondiDir_FTPSrvr.h"
#include "BrondiDir_QR_SCU.h"
#include "BrondiException.h"
#include "IcmpPing.h"
#include "NumberText.h"
#include "RowFields.h"
#include "RunningWork.h"
#include "Selector.h"

namespace {

// The library exception's texts as the report shows them.
std::string ExceptionLines(CBrondiException *e)
{
    return std::string(e->GetMessageText().GetString()) + e->GetContextText().GetString() + "\r\n";
}

// While the test runs, the dialog's Cancel (asked of the operation record)
// also reaches the kinds the test makes, which watch the transfer record.
class CStopFollowing {
public:
    CStopFollowing(CProgressRecord &follower, const CProgressRecord &followed) : m_follower(follower)
    {
        // Only a pointer to the followed record is handed over, so that record must outlive this
        // object.
        m_follower.FollowStopOf(&followed);
    }
    ~CStopFollowing() { m_follower.FollowStopOf(nullptr); }
    CStopFollowing(const CStopFollowing &) = delete;
    CStopFollowing &operator=(const CStopFollowing &) = delete;

private:
    CProgressRecord &m_follower;
};

}  // namespace

// Runs the test in phases: the location's own check, a ping unless it is a disk folder, an
// exercise of the kind that serves the connection type, and the verdict. A failure is noted in a
// flag instead of returning, so the later phases are skipped but the verdict is still given. The
// stop request is looked at between phases, and within the longer DICOM exercise between its
// steps.
void CSelector::TestLocation()
{
    const threads::RunningWork running;  // a process exit stops the test and waits for it
    COperationStatus &status = m_OperationStatus;
    // Two outputs are fed side by side: report adds to the running text, step sets the current
    // status line, and both does the two with the same words.
    auto report = [&status](const std::string &text) { status.AddStatusText(text.c_str()); };
    auto step = [&status](const std::string &text) { status.SetStatusText(text.c_str()); };
    auto both = [&](const std::string &text) {
        step(text);
        report(text);
    };

    // A Cancel pressed before the worker came this far stays asked.
    status.Reset(true);
    // Declared before the kind is made, so it is destroyed after it: the kind can still see a
    // Cancel while it is being torn down.
    const CStopFollowing following(m_TransferStatus, status);
    auto stopped = [&status] { return status.IsStopRequested(); };
    step("Verifying Location");
    report("Location Check:  ");
    bool failed = false;
    std::string checkText;
    if (!m_Location.Check(checkText)) {
        failed = true;
        step("Failed\n");
    }
    // Reported whether or not the check succeeded, since the text may explain a failure.
    report(checkText);

    const int type = m_Location.GetConnectionType().m_value;
    if (!failed && !stopped() && type != CONTYPE_DISK_DIRECTORY) {
        step("Ping Remote host");
        report("\r\nTCP/IP Ping:  ");
        CIcmpPing ping;
        ping.SetStopCheck(stopped);
        ping.OpenSocket();
        const std::string hostText = ping.SetHost(m_Location.GetHostName());
        if (CIcmpPing::IsOk(hostText)) {
            const std::string pingText = ping.Ping();
            report(pingText);
            // A ping without a good answer adds a note but leaves the failed flag alone, so a host
            // that blocks ICMP can still pass on the strength of the exercise below.
            if (!CIcmpPing::IsOk(pingText))
                report("Note: some security configurations disable ping.  This may not be fatal.\r\n");
        } else {
            // Unlike a failed ping, a host that cannot be set fails the test, and the exercise is
            // skipped.
            failed = true;
        }
    }

    // The test works on a local object of its own, so a kind left in the member is deleted first
    // and the pointer cleared to keep it from dangling.
    if (m_pBrondiDir) {
        report("Warning.  BrondiDir object already existed before test.\r\n.");
        delete m_pBrondiDir;
        m_pBrondiDir = nullptr;
    }

    if (!failed && !stopped()) {
        // Declared outside the try block, so the object still exists while a handler reports the
        // exception, and is deleted when this block ends, before the final stop check.
        std::unique_ptr<CBrondiDir> kind;
        try {
            report("\r\n");
            switch (type) {
            case CONTYPE_BRONDI_SERVER: {
                both("Testing Brondi Server:");
                auto *xfer = new CBrondiDir_BrondiXfer(m_Location, &m_TransferStatus, true);
                // Ownership passes to kind before the first call that may throw; xfer stays only
                // to reach the methods of the concrete class.
                kind.reset(xfer);
                // Each step is announced before it runs and marked passed after it. When Login
                // throws, the report therefore breaks off after "Login:" and the exception's text
                // follows, which shows the step that failed.
                report("   Created.\r\n   Login:");
                xfer->Login();
                report("Passed.\r\n");
                report("   GetCapabilties:");
                // The capabilities are thrown away; the step counts as passed when the call
                // returns without an exception.
                CDirCapability scratch;
                xfer->GetCapabilities(scratch);
                report("Passed.\r\n");
                break;
            }
            case CONTYPE_FTP_SERVER: {
                both("Testing FTP Client:");
                auto *ftp = new CBrondiDir_FTPClient(m_Location, &m_TransferStatus, true);
                kind.reset(ftp);
                report("    Created.\r\n    Login, set directory:  ");
                ftp->GetConnection();
                report("    Passed.\r\n    GetCapabilities: ");
                CDirCapability scratch;
                ftp->GetCapabilities(scratch);
                report("    Passed.\r\n    Close Connection: ");
                ftp->Disconnect();
                report("    Passed.\r\n");
                break;
            }
            case CONTYPE_BRONDI_FTP_SERVER: {
                both("Testing Brondi FTP Server:");
                auto *store = new CBrondiDir_FTPSrvr(m_Location, &m_TransferStatus, true);
                kind.reset(store);
                report("    Created.\r\n    Login:  ");
                store->GetConnection();
                report("    Passed.\r\n    Verify proper initialization:  ");
                if (store->IsStoreVerified()) {
                    report("    Passed.\r\n");
                } else {
                    // Noted without leaving the case, so the capabilities are still read and the
                    // connection is still closed.
                    failed = true;
                    report("Failed: Server not initialized propely\r\n");
                }
                report("    GetCapabilities: ");
                CDirCapability scratch;
                store->GetCapabilities(scratch);
                report("    Passed.\r\n    Close Connection: ");
                store->CloseConnection();
                report("    Passed.\r\n");
                break;
            }
            case CONTYPE_DICOM_QR: {
                both("Testing DICOM Query/Retrieve Client:");
                auto *qr = new CBrondiDir_QR_SCU(m_Location, &m_TransferStatus, true);
                kind.reset(qr);
                report("    Created.\r\n  Check Templates:");
                CSDQueryRetrieve &client = qr->Client();
                // Has a handler of its own, so that bad templates fail the test without keeping
                // the echo and association steps from running.
                try {
                    client.CheckTemplates();
                    report("    Passed.\r\n");
                } catch (CBrondiException *e) {
                    failed = true;
                    report("    Failed.\r\n" + ExceptionLines(e));
                    e->Delete();
                }
                // Leaves the switch, not just this step; the stop is reported after the exercise.
                if (stopped())
                    break;
                report("    Do DICOM Echo test:  ");
                float total = 0.0f, perEcho = 0.0f;
                // Echo signals failure by a non-zero result, not only by an exception, so it is
                // tested here.
                if (client.Echo(2, total, perEcho) != 0) {
                    failed = true;
                    report("    Failed.\r\n");
                } else {
                    CString line;
                    // The two echoes are taken off the total and the rest is halved: a total of
                    // 1.00 with perEcho 0.20 shows (1.00 - 0.40) * 0.5 = 0.30 as association time
                    // and 0.20 * 0.5 = 0.10 as echo time.
                    line.Format("Passed.\r\n    Assoc time: %s, Echo time: %s\r\n",
                                FormatFixed((total - 2.0 * perEcho) * 0.5, 2).c_str(), FormatFixed(perEcho * 0.5, 2).c_str());
                    report(line.GetString());
                }
                const struct {
                    int kind;
                    const char *title;
                } associations[] = {{CSDQueryRetrieve::kFindAssociation, "    DICOM Request Find Association:  "},
                                    {CSDQueryRetrieve::kMoveAssociation, "    DICOM Request Move Association:  "}};
                // Find and move are tried independently: a refused find association is reported
                // and the move association is still requested.
                for (const auto &a : associations) {
                    // This break ends only the loop; the one after it ends the case.
                    if (stopped())
                        break;
                    report(a.title);
                    try {
                        client.ReqAssociation(a.kind);
                        report("    PASSED.\r\n");
                    } catch (CBrondiException *e) {
                        failed = true;
                        report("    FAILED.\r\n" + ExceptionLines(e));
                        e->Delete();
                    }
                    // Runs after a failed request too, because that may leave a network open
                    // without an association. The release has its own handler, so an exception
                    // here fails the test but does not prevent the next request.
                    try {
                        if (client.HasAssociation() || client.HasNetwork())
                            client.ReleaseAssociation(EC_Normal);
                    } catch (CBrondiException *e) {
                        failed = true;
                        e->Delete();
                    }
                }
                break;
            }
            case CONTYPE_DISK_DIRECTORY: {
                // A folder has no log-on: the exercise reads its capabilities and lists it.
                both("Testing Disk Folder:");
                auto *disk = new CBrondiDir_DiskPath(m_Location, &m_TransferStatus, true);
                kind.reset(disk);
                report("    Created.\r\n    GetCapabilities: ");
                CDirCapability caps;
                disk->GetCapabilities(caps);
                report("    Passed.\r\n    Search: ");
                // The search runs with no keys, and the rows it finds are dropped: only its
                // completion matters.
                std::vector<CMatch> keys, rows;
                disk->Search(0, keys, rows);
                report("    Passed.\r\n");
                break;
            }
            // A type without a case gets no exercise, so its verdict rests on the check and the
            // ping.
            default:
                break;
            }
        } catch (CBrondiException *e) {
            failed = true;
            report(ExceptionLines(e));
            // The exception is caught by pointer, so the handler has to release it, through
            // Delete.
            e->Delete();
        } catch (CException *e) {
            failed = true;
            char text[257] = {};
            if (e->GetErrorMessage(text, sizeof text)) {
                CString line;
                line.Format("(CException):-- %s \r\n", text);
                report(line.GetString());
            } else {
                report("CException caught with no error string.\r\n");
            }
            // Released only after its message has been copied into the local buffer and reported.
            e->Delete();
        } catch (...) {
            // Catches whatever is left, so that nothing thrown by the exercise leaves the worker's
            // function and the verdict is still set.
            failed = true;
            report("Non-Brondi exception caught. \r\n");
        }
    }
    // Looked at last, so a Cancel during any phase turns the result into a failure, even when the
    // steps that did run had passed.
    if (stopped()) {
        failed = true;
        report("\r\nTest stopped by the user.\r\n");
    }
    // The verdict goes to the status line only, replacing the name of the last step; the report
    // text does not repeat it.
    step(failed ? "Test failed.\n" : "Test PASSED.\n");
}
