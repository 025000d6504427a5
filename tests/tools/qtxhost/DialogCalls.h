// The test host's calls that open the library's dialogs, one JSON line each:
//   call SelectDim A B F              {"result","first","second","auto"}
//   dialog Text "TEXT" "CAPTION"      {"result","text"}  (1 IDOK, 2 IDCANCEL)
//   call ShowErrorDlg "LEAD" exception FUNC MESSAGE CATEGORY [context FUNC MESSAGE CATEGORY]...
//   call ShowErrorDlg "MESSAGE" "DETAILS"
//   call ShowAboutBox LOGO.bmp
//   call NewLocation | call EditLocation INDEX | call LocationIndexFromName NAME
//   call ChooseReadLocation OFFER-OPEN [NAME]  {"result","open","name"}
//   call ChooseWriteLocation [NAME...]         {"result","names"}
// "call --thread OP ..." makes the call from a worker thread while the UI
// thread keeps serving it.
#pragma once

#include <string>
#include <vector>

class CQTXInterface_Private;

// False with an error line in out when the words are no known call or fail.
bool RunDialogCall(CQTXInterface_Private &owner, const std::vector<std::string> &words, std::string &out);
