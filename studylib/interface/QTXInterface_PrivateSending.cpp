// Handing studies to the send-queue program.
#include "LibraryMessageBox.h"
#include "QTXInterface_Private.h"
#include "RunProgram.h"

// Queues each non-null study for each location the user picks, running an external program for
// every pair until the user drops a location. SendStudies asks for the locations, walks the
// studies and calls SendToLocationQueue, which finds the program's path in the settings, starts it
// and reports failure by a non-zero return. A failed pair is shown at once and does not stop the
// others. The result is 0 when nothing failed or no location was chosen, and 1 for an empty list
// or after even one failure.
int CQTXInterface_Private::SendStudies(const CStudyList &studies)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (studies.GetSize() == 0)
        return 1;
    bool open = false;
    std::vector<std::string> names;
    if (ChooseLocation(false, false, &open, &names) == 0)
        return 0;
    int result = 0;
    const INT_PTR count = studies.GetSize();
    for (INT_PTR i = 0; i < count; ++i) {
        CPtStdy *study = studies[i];
        if (!study)
            continue;
        const std::string saver = study->GetSaverName() ? study->GetSaverName() : "";
        // A location the user gives up on is left out for this study's
        // remaining turns and for every later study.
        for (size_t n = 0; n < names.size();) {
            CString error;
            if (SendToLocationQueue(saver, names[n], &error) == 0) {
                ++n;
                continue;
            }
            result = 1;
            CString message;
            message.Format("Error queueing %s to location '%s'\r\n'%s'", saver.c_str(), names[n].c_str(),
                           error.GetString());
            if (i + 1 < count) {
                message += "\r\n\r\nDo you want to continue attempting to send studies to this queue?";
                if (LibraryMessageBox(m_pMainWnd, message, "Error Queueing Study", MB_YESNO | MB_ICONEXCLAMATION) ==
                    IDNO) {
                    // The next name slides into slot n, so n must not advance. With names A, B, C
                    // and B given up at n = 1, the list becomes A, C and the loop goes on with C,
                    // still at n = 1.
                    names.erase(names.begin() + static_cast<std::ptrdiff_t>(n));
                    continue;
                }
            } else {
                LibraryMessageBox(m_pMainWnd, message, "Error Queueing Study", MB_OK | MB_ICONEXCLAMATION);
            }
            ++n;
        }
    }
    return result;
}

// Returns 0 only when the run that carries the file ends with exit code 0. The settings are loaded
// anew on every call, so a changed program path takes effect with the next study.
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
    // Only a failed start ends the call here; other outcomes of this first run are let pass, and
    // the second run decides the result.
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
    if (run == 3) {
        error = message;
        return 1;
    }
    if (exitCode != 0)
        error = "Error queueing study";
    return exitCode;
}

int CQTXInterface_Private::SendToLocation(CPtStdy *, CLocation &, CString *)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return 1;
}
