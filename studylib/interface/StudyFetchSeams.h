// How the open road runs its two dialogs: Select A Study (one run per level
// shown) and Study Transfer (the fetch on a worker).  The dialog library
// installs them; tests install scripted ones.  The selector is made through
// a third seam so that tests can open a scripted location.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Match.h"

class CLocation;
class CQTXInterface_Private;
class CSelector;
class CUserDefButtonData;
class CWnd;

// The action codes a Select A Study run ends with.
enum : int {
    MATCH_PREVIOUS = 0,
    MATCH_NEXT = 1,
    MATCH_OPEN = 2,
    MATCH_TRANSFER = 3,
    MATCH_SEND = 4,
    MATCH_USERDEF = 5,
    MATCH_LOCATION = 6,
};

// Turns the transferred rows (one per chosen row, in order; a row that did
// not arrive has no study references) into the host's file names; false
// when the user gave the multi-study plan up.
using MultiStudyFetch = std::function<bool(CQTXInterface_Private &owner, const std::vector<CMatch> &transferred,
                                           std::vector<std::string> &files)>;

// One run of the Select A Study dialog: what it starts from and what it
// hands back.
struct CLocationMatchRun {
    // --- given ---
    std::shared_ptr<CSelector> selector;
    bool showSend = true;
    bool showUserDef = true;
    int level = 0;
    CMatch query;
    std::vector<CMatch> parentRows;
    bool haveCachedRows = false;  // the level's rows are shown without a search
    std::vector<CMatch> cachedRows;
    bool canOpen = false;
    CWnd *parent = nullptr;
    // --- given and handed back ---
    std::string profile;
    // --- handed back after IDOK ---
    int action = -1;
    std::vector<CMatch> results;
    const CUserDefButtonData *userButton = nullptr;
    // Set by a dialog that built a multi-study plan: combined studies, then
    // the singles.
    MultiStudyFetch multiStudies;
};

// Returns IDOK or IDCANCEL.
using LocationMatchDialog = std::function<int(CQTXInterface_Private &owner, CLocationMatchRun &run)>;
LocationMatchDialog SetLocationMatchDialog(LocationMatchDialog dialog);
int RunLocationMatchDialog(CQTXInterface_Private &owner, CLocationMatchRun &run);

// What a Study Transfer run ends with besides IDOK and IDCANCEL: the worker
// failed (its error was shown); the rows hold what arrived.
inline constexpr int kStudyTransferFailed = 3;
// The user stopped waiting for a worker that did not stop ("Ignore"): it goes
// on by itself and owns the selector until it ends, so the caller opens the
// location again for its next call.  Nothing arrived; the rows are as given.
// Otherwise a Cancel.
inline constexpr int kStudyTransferLeftRunning = 4;

// Fetches rows into destination (Open in open mode, else Transfer) on a
// worker; rows come back as the worker left them once it has finished.
using StudyTransferDialog =
    std::function<int(CQTXInterface_Private &owner, const std::shared_ptr<CSelector> &selector,
                      std::vector<CMatch> &rows, const std::string &destination, bool openMode, CWnd *parent)>;
StudyTransferDialog SetStudyTransferDialog(StudyTransferDialog dialog);
int RunStudyTransferDialog(CQTXInterface_Private &owner, const std::shared_ptr<CSelector> &selector,
                           std::vector<CMatch> &rows, const std::string &destination, bool openMode, CWnd *parent);

// Opens a location (the location kinds by default).
using SelectorMaker = std::function<std::shared_ptr<CSelector>(const CLocation &location)>;
SelectorMaker SetSelectorMaker(SelectorMaker maker);
std::shared_ptr<CSelector> MakeSelector(const CLocation &location);
