// Running a user-defined button's program on studies.
#include "BrondiException.h"
#include "DicomStdy.h"
#include "LibraryMessageBox.h"
#include "PathUtils.h"
#include "PtStdy.h"
#include "QTXInterface_Private.h"
#include "RunProgram.h"
#include "StudyInfo.h"
#include "UserCommandLine.h"
#include "UserConfig.h"

namespace {

template <class Exception>
void ShowExportError(CQTXInterface_Private &qtx, const std::string &description, Exception *e)
{
    CString leadIn;
    leadIn.Format("Error creating export file.\n\nStudy: %s", description.c_str());
    qtx.ShowErrorDlg(leadIn, e);
    e->Delete();
}

// Exports one sub-study as a DICOM file into the temporary folder; the file
// name, or empty when the export failed (shown to the user).
std::string ExportForProgram(CQTXInterface_Private &qtx, CPtStdy *study)
{
    StudyInfo info{};
    std::string description;
    try {
        study->GetStdyInfo(&info);
        description.assign(info.description, strnlen(info.description, sizeof info.description));
        const std::string name = MakeUniqueFileName(qtx.GetTmpDir().str(), "usrtmp", "tmp");
        if (name.empty())
            ThrowBrondiException(__FUNCTION__, __LINE__, "No free file name in the temporary folder", "File");
        CDicomStdy dicom;
        dicom.NewDCMFile(study, 1, "", name.c_str());
        return name;
    } catch (CBrondiException *e) {
        ShowExportError(qtx, description, e);
    } catch (CException *e) {
        ShowExportError(qtx, description, e);
    } catch (...) {
        CString message;
        message.Format("Error creating export file.\n\nStudy: %s", description.c_str());
        qtx.ShowErrorDlg(message, "CQTXInterface_Private::RunUserDefProgStudies\nNo Further Information Available");
    }
    return std::string();
}

// Names the studies a "Saver" program does not get, one a line.
std::string StudiesWithoutSaverText(const std::vector<std::string> &paths)
{
    std::string text = paths.size() == 1 ? "This study has no saver file and is left out:\r\n"
                                         : "These studies have no saver file and are left out:\r\n";
    for (const std::string &path : paths)
        text += "\t" + path + "\r\n";
    return text;
}

}  // namespace

int CQTXInterface_Private::RunUserDefProgStudies(CUserDefButtonData &button, CStudyList &studies)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (studies.GetSize() == 0)
        return 1;
    std::vector<std::string> argv = SplitUserCommandLine(button.m_commandLine);
    if (argv.empty()) {
        LibraryMessageBox(m_pMainWnd, "The User button is not properly configured - program name not set.", nullptr,
                          MB_OK);
        return 1;
    }
    std::vector<std::string> files;
    const bool dicom = button.m_paramType == PTYPE_DICOM;
    std::vector<std::string> withoutSaver;  // listed from their files: nothing to hand a "Saver" program
    for (int i = 0; i < studies.GetSize(); ++i) {
        CPtStdy *study = studies[i];
        if (!dicom) {
            if (const char *saver = study->GetSaverName(); saver && *saver)
                files.push_back(saver);
            else
                withoutSaver.push_back(study->m_Path.str());
            continue;
        }
        for (int n = 0; n < study->GetNumStudies(); ++n) {
            std::string name = ExportForProgram(*this, study->GetStudy(n));
            if (!name.empty())
                files.push_back(name);
        }
    }
    if (!withoutSaver.empty())
        LibraryMessageBox(m_pMainWnd, StudiesWithoutSaverText(withoutSaver).c_str(), "Error Running Program", MB_OK);
    // Nothing to hand over (every export failed, no study has a saver): the
    // program does not run, and the caller learns that nothing happened.
    if (files.empty())
        return 1;

    // Each file is one more argument, its path unchanged; no shell is involved.
    const std::string found = FindProgram(argv[0]);
    if (!found.empty())
        argv[0] = found;
    argv.insert(argv.end(), files.begin(), files.end());
    CString message;
    int exitCode = -1;
    const int run = RunProgramAndWait(argv, false, -1, &message, &exitCode);
    if (run == 1) {
        CString text;
        text.Format("Unable to launch %s", button.m_commandLine.c_str());
        LibraryMessageBox(m_pMainWnd, text, "Error Running Program", MB_OK);
        return 1;
    }
    if (run == 3) {
        LibraryMessageBox(m_pMainWnd, message, "Error Running Program", MB_OK);
        return 1;
    }
    if (exitCode != 0) {
        CString text;
        text.Format("%s returned the error code '%d'", button.m_commandLine.c_str(), exitCode);
        LibraryMessageBox(m_pMainWnd, text, "Error Running Program", MB_OK);
    }
    return 0;
}
