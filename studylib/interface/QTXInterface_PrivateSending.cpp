// Handing studies to the send-queue program.
#include "QTXInterface_Private.h"
#include "RunProgram.h"

int CQTXInterface_Private::SendToLocationQueue(const std::string &studyFile, const std::string &locationName,
                                               CString *errorText)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CUserConfig config;
    config.SetDefaultsFromBaseDir();
    config.LoadFromRegistry();
    const std::string program = config.m_strSendProgramPath.str();
    CString ignored;
    CString &error = errorText ? *errorText : ignored;
    if (program.empty()) {
        error = "BrondiSend does not apear to be installed.  Please reinstall.";
        return 1;
    }
    // Argument vectors: the file and location names reach the program as they
    // are, whatever characters they hold.
    CString message;
    int exitCode = -1;
    if (RunProgramAndWait({program, "/QuitWhenEmpty"}, false, 0, &message, &exitCode) == 1) {
        error.Format("Unable to start %s", program.c_str());
        return 1;
    }
    const int run = RunProgramAndWait({program, "/sendfile:" + studyFile, "/senddest:" + locationName}, false,
                                      100000, &message, &exitCode);
    if (run == 1) {
        // The second start is checked too.
        error.Format("Unable to start %s", program.c_str());
        return 1;
    }
    if (run == 2)
        return 1;
    if (exitCode != 0)
        error = "Error queueing study";
    return exitCode;
}

int CQTXInterface_Private::SendToLocation(CPtStdy *, CLocation &, CString *)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return 1;
}
