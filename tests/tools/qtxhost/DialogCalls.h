// The test host's calls that open the library's dialogs, one JSON line each:
//   call SelectDim A B F              {"result","first","second","auto"}
//   dialog Text "TEXT" "CAPTION"      {"result","text"}  (1 IDOK, 2 IDCANCEL)
//   call ShowErrorDlg "LEAD" exception FUNC MESSAGE CATEGORY [context FUNC MESSAGE CATEGORY]...
//   call ShowErrorDlg "MESSAGE" "DETAILS"
//   call ShowAboutBox [LOGO.bmp]
//   call EditSelectionProfile NAME LEVEL  {"result","saved"} (NAME "" for an empty profile)
//   call EditMPTemplate [NAME]        {"result","template"} (else the default template)
//   call OpenLocation ALLOW-OPEN      {"result","files":[...],"may_delete"} (result: the file count)
//   call NewLocation | call EditLocation INDEX | call LocationIndexFromName NAME
//   call ChooseReadLocation OFFER-OPEN [NAME]  {"result","open","name"}
//   call ChooseWriteLocation [NAME...]         {"result","names"}
//   call SelectStudies SEND USERBUTTONS "CAPTION"  {"result","status","savers"} (flags 0 or 1)
// "call --thread OP ..." makes the call from a worker thread while the UI
// thread keeps serving it.  Every call goes through the interface object's
// exported operations, as a host's would.
#pragma once

#include <functional>
#include <string>
#include <vector>

class CQTXInterface_Private;

// Whether the words are one of the calls above.
bool IsDialogCall(const std::vector<std::string> &words);
// False with an error line in out when the words are no known call or fail.
bool RunDialogCall(CQTXInterface_Private &owner, const std::vector<std::string> &words, std::string &out);
// Runs work on a worker thread while the calling (UI) thread serves Qt's
// events, so that dialogs the worker asks for can run; returns work's result.
bool RunOnWorkerThread(const std::function<bool()> &work);
