// The library's interface object: its settings (folders, locations, contrast
// presets, user-defined buttons), the host window and the current read and
// send locations, with the operations that read and change those lists.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ContrastPredef.h"
#include "Location.h"
#include "PtStdy.h"
#include "SelectionProfile.h"
#include "TemplateData.h"
#include "TemplatePageData.h"
#include "UserConfig.h"
#include "UserDefButtonData.h"
#include "afx.h"

class CBrondiException;
class CDIB;
class CPtDirBase;
class CSelector;
struct CLocationMatchRun;
class CWnd;

// What the library exports to its host keeps default visibility.
#define QTX_EXPORT __attribute__((visibility("default")))

class QTX_EXPORT CQTXInterface_Private {
public:
    CQTXInterface_Private();
    ~CQTXInterface_Private();
    CQTXInterface_Private(const CQTXInterface_Private &) = delete;
    CQTXInterface_Private &operator=(const CQTXInterface_Private &) = delete;

    // Reads every setting; 0, or 1 when the temporary folder cannot be made.
    int Create(CWnd *mainWnd, int productType);
    void GetProductString(CString *productName, CString *versionLine);
    // The folder settings back to the registry; the library's exception when
    // they cannot be written.
    void WritePrefs();
    // Makes <folder>/BrondiDLLTMP (mode 0700); false on success, true on failure.
    bool SetTmpDir(CString folder);
    // SetTmpDir, saying why it failed (the folder named, and the system's
    // error or what makes an existing folder unusable) when it returns true.
    bool MakeTmpDir(const CString &folder, std::string *why);
    // The program name whose registry branch the dialogs' saved state uses
    // (empty: the host's own).  Out of line so that the library exports them.
    std::string GetRegStateProgramName() const;
    void SetRegStateProgramName(const std::string &name);
    const CString &GetTmpDir() const { return m_strTmpDir; }

    // The message number the host window receives before a study file it may
    // hold open is deleted or moved.
    static unsigned int UWM_CLOSEIFOPEN;

    // Stores the host window and returns the previous one.
    CWnd *SetMainWnd(CWnd *wnd);
    // The folder settings from the data root's defaults and the registry.
    void ReadPrefs();

    // Location list.
    void ReadLocations(CString folder);
    void CreateDemoLocations();
    void DeleteLocation(int index);
    // 0 when written, 1 when the user declined to overwrite a location of the same name.
    int WriteLocation(const CLocation &location);
    void NewLocation();
    void CopyLocation(int index);
    void EditLocation(int index);
    void LocationSetSelProfile(int index, const std::string &profileName);
    int LocationIndexFromName(const std::string &name);
    void SetCurReadLocation(int index);
    void SetCurSendLocations(const std::vector<int> &indexes);
    // The Select Location dialog: the read location (read) or the send
    // locations; 1 when confirmed, 0 when cancelled.  names, when given, is
    // the preselection and comes back as the current location names.
    int ChooseLocation(bool offerOpen, bool read, bool *openChosen, std::vector<std::string> *names);

    // The main road: Select A Study on the current read location (chosen
    // first when there is none), level by level, until the user opens
    // studies (their local saver files come back in files; mayDelete says
    // whether the host may delete them) or leaves.  Transfer, Send and the
    // user-defined buttons work on the chosen studies and show the dialog
    // again.  Every failure is shown in the Error dialog.
    void OpenLocation(bool allowOpen, CStringArray *files, bool *mayDelete);
    // Fetches the run's chosen rows in the Study Transfer dialog and appends
    // the local file names of what arrived; the dialog's result (IDOK,
    // IDCANCEL, kStudyTransferFailed, or kStudyTransferLeftRunning: nothing
    // appended, and the selector may no longer be used).
    int TransferStudies(const std::shared_ptr<CSelector> &selector, CLocationMatchRun &run, CStringArray *files,
                        bool *mayDelete);

    // Contrast presets.
    void ReadContrastPredef(CString factoryFolder, CString userFolder);
    void InitDefaultContrastPredef();
    int ContrastPredefIndexFromName(CString name);

    // User-defined buttons.
    void ReadUserDefButtonData(CString factoryFolder, CString userFolder);
    void CreateUserDefButton(const char *label, const char *commandLine, CUserDefButtonParamType paramType);
    void RegisterAsUserDefButton(const char *label, CUserDefButtonParamType paramType);
    int UserDefButtonIndexFromName(const char *label);
    // Runs the button's program on the studies (saver files, or DICOM files
    // exported into the temporary folder) and waits for it; 1 when nothing
    // ran (no studies, no command line, no file to hand over, no start).
    int RunUserDefProgStudies(CUserDefButtonData &button, CStudyList &studies);

    // Page templates, multi-page templates and selection profiles.
    void ReadTemplatePages(CString factoryFolder, CString userFolder, CString *factoryMessages,
                           CString *userMessages);
    void ReadTemplates(CString factoryFolder, CString userFolder);
    void InitDefaultTemplate();
    int EditMPTemplate(CTemplateData &templ);
    // Writes a template the editor accepted to a new file that replaces
    // replacedFile (the user template it overwrites; may be empty) and every
    // other user file of its name: they go only once the new file is on
    // disk, as one staged set.  A refused or failed write is shown in a
    // message box and keeps the old files; 0 when written.
    int SaveEditedTemplate(CTemplateData &edited, const CString &replacedFile);
    // The user template files that the list reads as a template of name.
    std::vector<std::string> UserTemplateFilesNamed(const CString &name) const;
    int TemplateIndexFromName(CString name);
    int TemplateIndexFromCleanName(CString name);
    int TemplatePageIndexFromName(CString name);
    void ReadSelectionProfiles(CString folder);
    // 0 when written, 1 when the user declined to overwrite a profile of the same name.
    int WriteSelectionProfile(CSelectionProfile *profile, bool ask);
    // 0 when saved (its name in savedName), 1 when cancelled.
    int EditSelectionProfile(CSelectionProfile &profile, int level, std::string *savedName, CWnd *parent);
    // The same for the listed profile of that name, or for an empty profile
    // when name is empty; -1 (and no dialog) for a name that is not listed.
    int EditSelectionProfileNamed(const std::string &name, int level, std::string *savedName, CWnd *parent);
    int SelectionProfileIndexFromName(const std::string &name);

    // Queues every study for the send locations the user chooses; 0 when
    // all were queued or the choice was cancelled, 1 when any failed (or
    // there were no studies).
    int SendStudies(const CStudyList &studies);
    // Queues one study for one location through the send-queue program; 0
    // when queued, else 1 or the program's exit code, with errorText set.
    int SendToLocationQueue(const std::string &studyFile, const std::string &locationName, CString *errorText);
    // Direct sending is not offered: always 1.
    int SendToLocation(CPtStdy *study, CLocation &location, CString *message);

    // Asks the host window (UWM_CLOSEIFOPEN, waiting at most
    // m_nCloseIfOpenWaitMs) to close the study of the saver file if it has
    // it open; without a host window nothing happens.
    void CloseDocumentIfOpen(CString saverPath);
    // Asks the host window to close (the application ends); without a host
    // window nothing happens.
    void RequestHostClose();
    // Delete, move or archive (move into the archive folder) the study of a
    // saver file with all its files; 0 done, 1 failed (shown to the user).
    int DeleteDocument(CString saverPath);
    int MoveDocument(CString saverPath, CString targetFolder);
    int ArchiveDocument(CString saverPath);
    // The same for a study listed without a saver (its file names are ones a
    // saver cannot carry): the host is asked to close its first file, then
    // its files are deleted or moved; 0 done, 1 failed (shown to the user).
    int DeleteStudyWithoutSaver(CPtStdy &study);
    int ArchiveStudyWithoutSaver(CPtStdy &study);
    // How long CloseDocumentIfOpen waits for the host's acknowledgement.
    unsigned m_nCloseIfOpenWaitMs = 5000;

    // The Error dialog with a message and its details, owned by the host window.
    void ShowErrorDlg(const char *message, const char *details);
    // The Error dialog for an exception after a lead-in; the exception is
    // neither changed nor deleted.
    void ShowErrorDlg(const char *leadIn, CBrondiException *e);
    void ShowErrorDlg(const char *leadIn, CException *e);
    // The About dialog with the host's logo (the host keeps the bitmap).
    void ShowAboutBox(CDIB *logo);

    // Choosers: Select Dimension (1 and the values written back on OK, else
    // 0), a folder ending in "/" (start on Cancel; the host window is the
    // parent when none is given) and a target folder (empty on Cancel).
    int SelectDim(unsigned *first, unsigned *second, int *autoRows);
    CString SelectDir(CString start, CWnd *parent);
    // Select A Patient over the current image and saver folders: 1 with the
    // chosen studies in studies (the caller owns them) and status 0 on Open,
    // 0 with studies empty otherwise.
    int SelectStudies(CStudyList *studies, int *status, bool offerSend, bool offerUserButtons,
                      const std::string &openCaption);
    // The local study directory that Select A Patient lists; it lives as long as this object.
    CPtDirBase &GetStudyDir();
    CString GetTargetPath95(CString start);

    CWnd *m_pMainWnd = nullptr;
    std::string m_strRegStateProgramName;
    int m_nProductType = 7;
    std::vector<CLocation> m_locations;
    int m_nCurReadLocation = -1;
    std::string m_strCurReadLocationName;
    std::vector<int> m_curSendLocations;
    std::vector<std::string> m_curSendLocationNames;
    CUserConfig m_userConfig;
    CString m_strImageDir;
    CString m_strSaverDir;
    CString m_strTmpDir;
    CContrastPredefArray m_contrastPredefs;
    CContrastPredef m_defaultContrastPredef;
    std::vector<CUserDefButtonData> m_userDefButtons;
    CTemplatePageDataArray m_templatePages;
    CTemplateData m_defaultTemplate;
    CTemplateDataArray m_templates;
    std::vector<CSelectionProfile> m_selectionProfiles;

private:
    std::unique_ptr<CPtDirBase> m_pStudyDir;
    // Copies (Transfer) into targetFolder, sends or runs the run's
    // user-defined program on the fetched studies.
    void HandOnFetched(const CLocationMatchRun &run, const CString &targetFolder, const CStringArray &files);
    // CloseDocumentIfOpen, then change on the study of the saver file; every
    // failure is shown with leadIn and gives 1.
    int ChangeDocument(const CString &saverPath, const char *where, const char *leadIn,
                       const std::function<int(CPtStdy &)> &change);
    // CloseDocumentIfOpen with closePath, then change on the study study()
    // gives; the failures as for ChangeDocument.
    int ChangeStudy(const CString &closePath, const std::function<CPtStdy &()> &study, const char *leadIn,
                    const std::function<int(CPtStdy &)> &change, const char *where);
    // Writes location as a new file, then removes the file it replaces (and,
    // when the user agreed to overwrite, the file of the location of the
    // same name); see WriteLocation.
    int WriteLocationReplacing(const CLocation &location, const std::string &replacedFile);
    // The location at the index; the library's exception when there is none.
    const CLocation &LocationAt(int index, const char *context) const;
    // Finds the current read and send locations again by name after the list
    // was read; keepNames leaves the remembered names as they are.
    void RefindCurrentLocations(bool keepNames);
    void RunLocationEdit(CLocation location, const std::string &replacedFile);
    // Adds the templates of one folder whose names are new; the others are
    // reported in messages.
    void AddTemplatesOf(const CString &folder, CString *messages);
    void ReadUserDefButtonsFrom(const CString &folder, bool factory, std::vector<bool> &fromFactory);
};
