// The open road (OpenLocation, TransferStudies) with a scripted Select A
// Study dialog and a scripted location, through the real Study Transfer
// dialog on the offscreen platform; the studies that Transfer and Send work
// on are real ones (DICOM files made by dump2dcm, with their savers).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "InterfaceTestSupport.h"
#include "LibraryDialogs.h"
#include "LocationSelectSeam.h"
#include "ModalButtons.h"
#include "MultiStudyPlan.h"
#include "PlannedStudies.h"
#include "PythonStandIn.h"
#include "StudyOfSaver.h"
#include "StudyTransferDlg.h"
#include "TemplateData.h"
#include "QTXInterface_Private.h"
#include "SaverStudies.h"
#include "ScriptedLocation.h"
#include "SettingsEditSeams.h"
#include "StudyFetchSeams.h"
#include "UiThread.h"

namespace fs = std::filesystem;

namespace {
// What one Select A Study run was given.
struct SeenRun {
    int level;
    std::vector<std::string> parentRefs;
    bool haveCached;
    std::vector<std::string> cachedRefs;
    bool canOpen;
    std::string profile;
    // Both pointers in this record serve as identities: the tests compare them and never
    // dereference them, so holding them keeps no selector alive.
    const CSelector *selector;
    const CTransferStatus *record;  // the selector's, which its kind object reports into
};

// Flattens the rows into one list of study references, in row order. Row boundaries are lost: a
// row with two references gives two entries, and a row without references gives none.
std::vector<std::string> Refs(const std::vector<CMatch> &rows)
{
    std::vector<std::string> refs;
    for (const CMatch &row : rows)
        for (int s = 0; s < row.GetNumStdys(); ++s)
            refs.push_back(row.GetStdyAt(s));
    return refs;
}

// Copies the names into a standard vector, so that a whole list can be compared with one
// EXPECT_EQ.
std::vector<std::string> Names(const CStringArray &files)
{
    std::vector<std::string> names;
    for (INT_PTR i = 0; i < files.GetSize(); ++i)
        names.push_back(files[i].str());
    return names;
}

using Step = std::function<int(CLocationMatchRun &)>;

// Ends a run with an action on the given rows.
Step Act(int action, std::vector<CMatch> results, int level = 0)
{
    // The captures are copies because the step runs later, inside OpenLocation, when the arguments
    // of Act are long gone. The parent rows, the profile and the other fields of the run stay as
    // the road set them.
    return [=](CLocationMatchRun &run) {
        run.action = action;
        run.results = results;
        run.level = level;
        return IDOK;
    };
}

// Releases the script's hung fetches when it goes and waits until their
// workers are gone with every kind object, whatever failed before.
struct ReleaseAtEnd {
    // A share of its own, so the guard releases the script it was made with even if the fixture's
    // script member is replaced meanwhile.
    std::shared_ptr<CFetchScript> script;
    ~ReleaseAtEnd()
    {
        // The release has to come before the wait: a fetch that still hangs keeps its kind object
        // alive, and the count would not reach zero.
        script->release = true;
        EXPECT_TRUE(script->WaitUntil([](const auto &, int kindsAlive) { return kindsAlive == 0; }));
    }
};

// Presses Cancel in the Study Transfer dialog once its fetch is under way.
void CancelWhenFetching(bool &cancelled)
{
    // The watcher must be set before the dialog opens, since the modal dialog then holds the
    // calling code. Its first function picks the moment, its second acts. The reject is queued, so
    // it runs from the event loop and not inside the watcher's own call. Tests check the flag
    // afterwards to prove that a fetch was really cancelled.
    WhenModalShown(
        [](QWidget *modal) {
            // The status field is looked up by its object name and may not be found, so the
            // pointer is tested before its text is read.
            auto *status = modal->findChild<QWidget *>("104");
            return modal->windowTitle() == "Study Transfer" && status &&
                   status->property("text").toString() == "Fetching";
        },
        [](QWidget *modal) { QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection); }, cancelled);
}

// SetUp swaps the dialogs and the selector maker for scripted ones and keeps what each setter
// returned; TearDown puts those back. A test fills script and steps, calls Open, then reads seen,
// opened, errors and the recorder's boxes to see which way the road went.
class OpenRoad : public ::testing::Test {
public:
    void SetUp() override
    {
        // Qt reads this variable when the application object is created, so it has to be set
        // before the next call.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        EnsureUiApplication();
        ::setenv("QTX_SETTINGS_DIR", root.path().c_str(), 1);
        // Comes before the setters below, so that the scripted dialogs stand in place of whatever
        // this call installs.
        InstallLibraryDialogs();
        recorder = std::make_unique<MessageBoxRecorder>();  // after the dialogs' own message box
        // Keeps the message alone and opens no window, so a test can go on after a failure and
        // compare the text.
        m_oldError = SetErrorDialog([this](CQTXInterface_Private &, const char *message, const char *, CWnd *) {
            errors.push_back(message);
        });
        m_oldSelect = SetLocationSelectDialog(
            [](CQTXInterface_Private &, const CLocationSelectRequest &, CLocationSelectAnswer &, CWnd *) {
                return IDCANCEL;
            });
        // The run is recorded before its step is called, because the step overwrites fields of the
        // same object. With no step left the dialog is cancelled, which ends the road. A script of
        // two steps whose actions both return to the dialog therefore shows three runs in seen.
        m_oldMatch = SetLocationMatchDialog([this](CQTXInterface_Private &, CLocationMatchRun &run) {
            seen.push_back({run.level, Refs(run.parentRows), run.haveCachedRows, Refs(run.cachedRows), run.canOpen,
                            run.profile, run.selector.get(), &run.selector->m_TransferStatus});
            if (steps.empty())
                return IDCANCEL;
            // The step is copied out before the pop, which destroys the queue's own element.
            Step step = steps.front();
            steps.pop_front();
            return step(run);
        });
        // The real Study Transfer dialog, but Cancel asks "Test Hung" after two short polls.
        m_oldTransfer = SetStudyTransferDialog(
            [](CQTXInterface_Private &owner, const std::shared_ptr<CSelector> &selector, std::vector<CMatch> &rows,
               const std::string &destination, bool openMode, CWnd *parent) {
                return RunStudyTransferDlg(owner, selector, rows, destination, openMode, parent,
                                           [](CStudyTransferDlg &dialog) {
                                               dialog.m_nPollMs = 2;
                                               dialog.m_nPollsBeforeQuestion = 2;
                                           });
            });
        // The lambda reads makerFails, noKind and script at each opening, not when it is
        // installed. A test can therefore change them between two calls of Open, or from inside a
        // step to affect only a reopening.
        m_oldMaker = SetSelectorMaker([this](const CLocation &location) {
            if (makerFails)
                ThrowBrondiException("OpenRoad", __LINE__, "The location cannot be reached", "Network");
            // Reached only past the failure check, so an opening that throws leaves no name in
            // opened.
            opened.push_back(location.GetName());
            if (noKind)  // every call of the location refused
                return std::make_shared<CSelector>(location, true);
            return MakeScriptedSelector(location, script);
        });
        CLocation first;
        first.m_strName = "First";
        first.m_strSelProfileName = "Prof A";
        // Transfers of this location land in the dest folder, which is where the tests count and
        // compare the copies.
        first.m_bUseDestPath = 1;
        first.m_strDestPath = dest.path().string() + "/";
        qtx.m_locations.push_back(first);
        // An index into m_locations, so it has to fit the one location added just above; tests
        // that change the list set it again.
        qtx.m_nCurReadLocation = 0;
        qtx.m_strTmpDir = (tmp.path().string() + "/").c_str();
        qtx.m_userConfig.m_strImageDir = (studies.path().string() + "/").c_str();
    }
    void TearDown() override
    {
        // The scripted functions hold a pointer to this fixture, so they are taken out here, while
        // its members still exist.
        SetErrorDialog(m_oldError);
        SetLocationSelectDialog(m_oldSelect);
        SetLocationMatchDialog(m_oldMatch);
        SetSelectorMaker(m_oldMaker);
        SetStudyTransferDialog(m_oldTransfer);
        recorder.reset();
        ::unsetenv("QTX_SETTINGS_DIR");
    }
    // Runs the road once and returns the names it left in the list. Without a second argument
    // OpenLocation gets a null flag pointer.
    std::vector<std::string> Open(bool allowOpen, bool *mayDelete = nullptr)
    {
        CStringArray files;
        // The list starts with an entry so that an empty result proves that the road cleared it,
        // and did not merely add nothing.
        files.Add("left over");
        qtx.OpenLocation(allowOpen, &files, mayDelete);
        return Names(files);
    }

    // Members are destroyed in reverse order, so the folders declared here outlive the interface
    // object and the script that use their paths.
    TempFolder root{"road_settings"}, tmp{"road_tmp"}, dest{"road_dest"}, studies{"road_studies"};
    CQTXInterface_Private qtx;
    std::unique_ptr<MessageBoxRecorder> recorder;
    std::shared_ptr<CFetchScript> script = std::make_shared<CFetchScript>();
    // Taken from the front, one for each run of the Select A Study dialog.
    std::deque<Step> steps;
    std::vector<SeenRun> seen;
    std::vector<std::string> errors, opened;
    // Makes the selector maker throw, as a location that cannot be reached would.
    bool makerFails = false;
    // Makes the maker return a selector without a scripted kind object, so the location opens but
    // its calls fail.
    bool noKind = false;
    ErrorDialog m_oldError;
    LocationSelectDialog m_oldSelect;
    LocationMatchDialog m_oldMatch;
    SelectorMaker m_oldMaker;
    StudyTransferDialog m_oldTransfer;
};

TEST_F(OpenRoad, WithoutAReadLocationTheUserIsToldAndNothingComesBack)
{
    qtx.m_locations.clear();
    // The index goes to -1 along with the emptied list, so that it points at no location.
    qtx.m_nCurReadLocation = -1;
    EXPECT_TRUE(Open(true).empty());
    ASSERT_EQ(recorder->boxes.size(), 1u);
    EXPECT_EQ(recorder->boxes[0].caption, "No Location Selected");
    EXPECT_EQ(recorder->boxes[0].text, "A valid location must be first created/selected");
    EXPECT_EQ(recorder->boxes[0].type, MB_ICONEXCLAMATION);
    // Neither the study dialog nor the selector maker was reached, so the check comes before the
    // location is opened.
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(opened.empty());
}

TEST_F(OpenRoad, AgeingRunsOnlyWhenALimitIsSetAndNeverForALocationChosenLater)
{
    // One limit above zero is enough to age: 7 days with 0 megabytes gives one call, and so does 0
    // days with 500 megabytes. Only 0 and 0 gives none.
    const struct {
        int days, megabytes;
        int calls;
    } cases[] = {{0, 0, 0}, {7, 0, 1}, {0, 500, 1}, {3, 40, 1}};
    for (const auto &c : cases) {
        // A new script for each case, so that ageCalls counts from zero.
        script = std::make_shared<CFetchScript>();
        // Drops the second location that the previous case added, leaving the first one to be set
        // up again.
        qtx.m_locations.resize(1);
        qtx.m_locations[0].m_nAgeDays = c.days;
        qtx.m_locations[0].m_nAgeMBytes = c.megabytes;
        CLocation second = qtx.m_locations[0];
        second.m_strName = "Second";
        // The second location has a limit of its own in each case. If ageing ran for it too, the
        // first case would count 1 instead of 0 and the others 2 instead of 1.
        second.m_nAgeDays = 9;
        qtx.m_locations.push_back(second);
        qtx.m_nCurReadLocation = 0;
        opened.clear();
        // The only step: the road opens the second location and shows the dialog once more, which
        // finds no step and is cancelled.
        steps = {[this](CLocationMatchRun &run) {
            qtx.m_nCurReadLocation = 1;  // what "Location:" leaves behind
            run.action = MATCH_LOCATION;
            return IDOK;
        }};
        EXPECT_TRUE(Open(true).empty());
        EXPECT_EQ(opened, (std::vector<std::string>{"First", "Second"}));
        EXPECT_EQ(script->ageCalls, c.calls) << c.days << " " << c.megabytes;
        // The aged values are compared only when ageing ran. They must be the first location's, so
        // 9 days would show that the wrong one was aged.
        if (c.calls) {
            EXPECT_EQ(script->agedDays, c.days);
            EXPECT_EQ(script->agedMegabytes, c.megabytes);
        }
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(OpenRoad, LevelsNextAndPreviousThenOpenHandsOnEveryReferenceOfEveryRow)
{
    // One entry for each chosen row, in order: R2 brings two files and R3 one, so the two rows
    // must hand on three names.
    script->fetched = {{"/s/2a.sav", "/s/2b.sav"}, {"/s/3.sav"}};
    script->canDeleteOpened = false;
    steps = {
        [](CLocationMatchRun &run) {
            // The profile chosen in this run has to carry over: the next run is expected to start
            // with Prof B, not with the location's Prof A.
            run.profile = "Prof B";
            run.action = MATCH_NEXT;
            run.level = 1;
            // On Next the step gives back two lists. The parent rows are what this level was
            // showing and return as cached rows on Previous; the results are the chosen rows and
            // become the parents of the next level.
            run.parentRows = {RemoteRow("shown0")};
            run.results = {RemoteRow("R1")};
            return IDOK;
        },
        Act(MATCH_PREVIOUS, {}, 0),
        Act(MATCH_NEXT, {RemoteRow("R2"), RemoteRow("R3")}, 1),
        Act(MATCH_OPEN, {RemoteRow("R2"), RemoteRow("R3")}, 1),
    };
    // Starts as the opposite of what the script answers, so a false afterwards can only have been
    // written by the road.
    bool mayDelete = true;
    EXPECT_EQ(Open(true, &mayDelete), (std::vector<std::string>{"/s/2a.sav", "/s/2b.sav", "/s/3.sav"}));
    EXPECT_FALSE(mayDelete);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].level, 0);
    EXPECT_TRUE(seen[0].parentRefs.empty());
    EXPECT_FALSE(seen[0].haveCached);
    EXPECT_TRUE(seen[0].canOpen);
    EXPECT_EQ(seen[0].profile, "Prof A");
    EXPECT_EQ(seen[1].level, 1);
    EXPECT_EQ(seen[1].parentRefs, std::vector<std::string>{"R1"});
    // Level 1 is entered for the first time here, so there are no rows to show again and the
    // dialog has to search.
    EXPECT_FALSE(seen[1].haveCached);
    EXPECT_EQ(seen[1].profile, "Prof B");
    // Previous shows level 0 again with the rows it showed when it was left.
    EXPECT_EQ(seen[2].level, 0);
    EXPECT_TRUE(seen[2].haveCached);
    EXPECT_EQ(seen[2].cachedRefs, std::vector<std::string>{"shown0"});
    // The second Next chose other rows, so the parents are R2 and R3 and nothing of the earlier R1
    // remains.
    EXPECT_EQ(seen[3].parentRefs, (std::vector<std::string>{"R2", "R3"}));
    EXPECT_TRUE(errors.empty());
}

TEST_F(OpenRoad, TransferAndSendLeaveTheListEmptyAndTransferCopiesTheStudies)
{
    const std::string a = MakeSaverStudy(studies.path(), "alpha", 1);
    const std::string b = MakeSaverStudy(studies.path(), "beta", 2);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    // Both actions choose two rows, and each fetch starts from this same list.
    script->fetched = {{a}, {b}};
    const std::vector<CMatch> chosen = {RemoteRow("A"), RemoteRow("B")};
    steps = {Act(MATCH_TRANSFER, chosen), Act(MATCH_SEND, chosen)};
    EXPECT_TRUE(Open(false).empty());
    EXPECT_EQ(seen.size(), 3u);  // shown again after each
    EXPECT_FALSE(seen[0].canOpen);
    // One fetch for Transfer and one for Send: the studies fetched for the first are not used
    // again for the second.
    EXPECT_EQ(script->fetches, 2);
    // The copies in the destination are the studies' own bytes.
    std::vector<std::string> copies;
    for (const auto &entry : fs::directory_iterator(dest.path()))
        if (entry.path().extension() == ".dcm")
            copies.push_back(ReadText(entry.path().string()));
    // Two and not four: Transfer wrote one copy of each study, and Send put nothing in this
    // folder.
    ASSERT_EQ(copies.size(), 2u);
    // A directory is listed in no fixed order, so both lists of contents are sorted before they
    // are compared.
    std::sort(copies.begin(), copies.end());
    std::vector<std::string> originals = {ReadText(studies.file("alpha.dcm")), ReadText(studies.file("beta.dcm"))};
    std::sort(originals.begin(), originals.end());
    EXPECT_EQ(copies, originals);
    EXPECT_TRUE(errors.empty());
}

TEST_F(OpenRoad, AUserButtonRunsItsProgramOnTheFetchedStudiesAndLeavesTheListEmpty)
{
    const std::string a = MakeSaverStudy(studies.path(), "alpha", 7);
    const std::string b = MakeSaverStudy(studies.path(), "beta", 8);
    ASSERT_FALSE(a.empty() || b.empty());
    // The program writes its arguments one a line.
    const std::string program = root.file("record.py"), record = root.file("record.txt");
    proc_testing::WriteArgumentRecorder(program, record, "\n", proc_testing::RecordWrite::Replace);
    CUserDefButtonData button;
    button.m_label = "Record";
    button.m_commandLine = program;
    // With this type the program is given the saver paths of the fetched studies, as the recorded
    // arguments show at the end of the test.
    button.m_paramType = CUserDefButtonData::CParamType(PTYPE_SAVER);
    qtx.m_userDefButtons = {button};
    script->fetched = {{a}, {b}};
    // The run gets a pointer into m_userDefButtons, so that list must not be changed until the
    // road has finished with the button.
    steps = {[this](CLocationMatchRun &run) {
        run.action = MATCH_USERDEF;
        run.results = {RemoteRow("A"), RemoteRow("B")};
        run.userButton = &qtx.m_userDefButtons[0];
        return IDOK;
    }};
    EXPECT_TRUE(Open(true).empty());
    EXPECT_EQ(seen.size(), 2u);  // shown again after the program
    // Both studies went to one start of the program, in the order of the chosen rows, as two
    // separate arguments.
    EXPECT_EQ(ReadText(record), a + "\n" + b + "\n");
    EXPECT_TRUE(errors.empty());
}

// Cancel of a fetch that never stops, answered Ignore: the worker goes on
// alone on its selector, and the road opens the location again for the next
// search and transfer, at the place the user was.
TEST_F(OpenRoad, IgnoreLeavesAHungFetchItsSelectorAndTheRoadGoesOnOnANewOne)
{
    const std::string alpha = MakeSaverStudy(studies.path(), "alpha", 1);
    ASSERT_FALSE(alpha.empty());
    script->fetched = {{alpha}};
    // Only the first fetch hangs; the second, on the new selector, runs to its end and delivers
    // alpha.
    script->hangingFetches = 1;
    // Indexed by level: a search at level 0 finds nothing and one at level 1 gives the row
    // "found", so the later check also proves that level 1 was searched.
    script->rowsAt = {{}, {RemoteRow("found")}};
    const ReleaseAtEnd releaseAtEnd{script};
    // The answer for the one question expected, the "Test Hung" box that follows the Cancel.
    recorder->answers = {IDIGNORE};
    bool cancelled = false;
    std::vector<CMatch> searched;
    steps = {
        [](CLocationMatchRun &run) {
            run.action = MATCH_NEXT;
            run.level = 1;
            run.parentRows = {RemoteRow("shown0")};
            run.results = {RemoteRow("R1")};
            return IDOK;
        },
        [&](CLocationMatchRun &run) {
            // Set while the study dialog is still up, because the transfer dialog opens only after
            // this step has returned.
            CancelWhenFetching(cancelled);  // the fetch never stops
            return Act(MATCH_TRANSFER, {RemoteRow("A")}, 1)(run);
        },
        [&](CLocationMatchRun &run) {
            // The search that Select A Study runs on the UI thread.
            std::vector<CMatch> keys = run.parentRows;
            run.selector->Search(run.level, keys, searched);
            return Act(MATCH_TRANSFER, {RemoteRow("B")}, 1)(run);
        },
    };
    EXPECT_TRUE(Open(false).empty());
    EXPECT_TRUE(cancelled);
    ASSERT_EQ(recorder->boxes.size(), 1u);
    EXPECT_EQ(recorder->boxes[0].caption, "Test Hung");
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(opened, (std::vector<std::string>{"First", "First"}));  // opened again, never aged again
    EXPECT_EQ(Refs(searched), std::vector<std::string>{"found"});

    // The place is kept on the new selector: level 1 with its parent rows.
    ASSERT_EQ(seen.size(), 4u);
    // Next keeps the selector, Ignore replaces it, and the transfer that goes well keeps the new
    // one: runs 0 and 1 share one selector, runs 2 and 3 the other.
    EXPECT_EQ(seen[1].selector, seen[0].selector);
    EXPECT_NE(seen[2].selector, seen[1].selector);
    EXPECT_EQ(seen[3].selector, seen[2].selector);
    EXPECT_EQ(seen[2].level, 1);
    EXPECT_EQ(seen[2].parentRefs, std::vector<std::string>{"R1"});
    // The script logs each call with the status record it reported into, so these two addresses
    // tell which selector a call was made on.
    const CTransferStatus *hung = seen[1].record, *fresh = seen[2].record;

    // The second transfer arrived whole while the first still hangs.
    std::vector<std::string> copies;
    for (const auto &entry : fs::directory_iterator(dest.path()))
        if (entry.path().extension() == ".dcm")
            copies.push_back(ReadText(entry.path().string()));
    // One copy only, so the cancelled first transfer added nothing to the folder.
    EXPECT_EQ(copies, std::vector<std::string>{ReadText(studies.file("alpha.dcm"))});

    // Released, the old worker ends on its own selector; then every kind object is gone.
    script->release = true;
    // Both conditions are needed: no kind object left shows that the workers are finished, and the
    // logged end shows that the hung fetch ended on its old selector and not on the new one.
    ASSERT_TRUE(script->WaitUntil([hung](const std::vector<CFetchScript::Call> &calls, int kindsAlive) {
        return kindsAlive == 0 && std::any_of(calls.begin(), calls.end(), [hung](const CFetchScript::Call &c) {
                   return c.what == "fetch ended" && c.on == hung;
               });
    }));
    // Each selector's calls, in order, with the thread each came from: the
    // hung one only ever saw its worker; the UI thread searched the new one.
    const std::thread::id ui = std::this_thread::get_id();
    std::vector<std::string> onHung, onFresh;
    std::thread::id hungWorker, freshWorker;
    for (const CFetchScript::Call &call : script->Calls()) {
        ASSERT_TRUE(call.on == hung || call.on == fresh) << call.what;
        const bool fromUi = call.thread == ui;
        // The first thread other than the UI thread that is seen on a selector counts as its
        // worker. A later call from a third thread would be labelled "another thread" and break
        // the comparison below.
        std::thread::id &worker = call.on == hung ? hungWorker : freshWorker;
        if (!fromUi && worker == std::thread::id())
            worker = call.thread;
        const char *from = fromUi ? " (ui)" : call.thread == worker ? " (its worker)" : " (another thread)";
        (call.on == hung ? onHung : onFresh).push_back(call.what + from);
    }
    EXPECT_EQ(onHung, (std::vector<std::string>{"fetch (its worker)", "fetch ended (its worker)"}));
    EXPECT_EQ(onFresh, (std::vector<std::string>{"search (ui)", "fetch (its worker)", "fetch ended (its worker)"}));
    // The hung worker was still running when the second one started, so the two ids cannot be one
    // id used twice.
    EXPECT_NE(hungWorker, freshWorker);
    EXPECT_EQ(script->fetches, 2);
}

// After Ignore nothing arrived: Open ends the road with no names and the
// may-delete flag unwritten; a location that no longer opens for the next
// call ends it in the error dialog.
TEST_F(OpenRoad, AfterIgnoreNothingIsHandedOnAndAFailedReopeningEndsTheRoad)
{
    const struct {
        const char *name;
        int action;
        bool reopenFails;
        bool mayDelete;
        std::vector<std::string> shown;
    } cases[] = {
        {"open", MATCH_OPEN, false, true, {}},
        {"transfer, the location gone", MATCH_TRANSFER, true, false,
         {"Error opening location:\nThe location cannot be reached"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        script = std::make_shared<CFetchScript>();
        script->fetched = {{"/s/1.sav"}};
        script->hangingFetches = 1;
        // Makes a write of the flag visible: the flag starts true, so in the "open" case it stays
        // true only if this false is never passed on.
        script->canDeleteOpened = false;
        const ReleaseAtEnd releaseAtEnd{script};
        seen.clear();
        errors.clear();
        opened.clear();
        makerFails = false;
        recorder->boxes.clear();
        recorder->answers = {IDIGNORE};
        bool cancelled = false;
        steps = {[&](CLocationMatchRun &run) {
            CancelWhenFetching(cancelled);
            // Set from inside the step, when the first opening has already succeeded, so that only
            // the reopening after Ignore can fail.
            makerFails = c.reopenFails;
            return Act(c.action, {RemoteRow("A")})(run);
        }};
        bool mayDelete = true;
        EXPECT_TRUE(Open(true, &mayDelete).empty());
        EXPECT_EQ(mayDelete, c.mayDelete);
        EXPECT_TRUE(cancelled);
        ASSERT_EQ(recorder->boxes.size(), 1u);
        EXPECT_EQ(recorder->boxes[0].caption, "Test Hung");
        // The dialog is not shown a second time in either case: Open ends the road, and the
        // transfer ends it because the location cannot be opened again.
        EXPECT_EQ(seen.size(), 1u);
        // One name in both cases: after Open no reopening is tried, and the failed one after the
        // transfer throws before its name is noted.
        EXPECT_EQ(opened, std::vector<std::string>{"First"});
        ASSERT_EQ(errors.size(), c.shown.size());
        // A search from the end limited to position 0 finds only a prefix, so the message may
        // carry more text after the expected beginning.
        for (std::size_t i = 0; i < errors.size(); ++i)
            EXPECT_EQ(errors[i].rfind(c.shown[i], 0), 0u) << errors[i];
    }
}

TEST_F(OpenRoad, AFailedFetchIsShownAndOnlyWhatArrivedIsOpenedNothingCopied)
{
    const std::string a = MakeSaverStudy(studies.path(), "alpha", 1);
    script->fetched = {{a}, {"/never.sav"}};
    // Counted from zero: row 0 delivers alpha, and the fetch fails at row 1 before its file
    // arrives.
    script->failAtRow = 1;
    const std::vector<CMatch> chosen = {RemoteRow("A"), RemoteRow("B")};
    steps = {Act(MATCH_TRANSFER, chosen), Act(MATCH_OPEN, chosen)};
    // Open hands on the one study that arrived before the failure, not an empty list.
    EXPECT_EQ(Open(true), std::vector<std::string>{a});
    // One error for each of the two fetches, since the script fails the Transfer and the Open
    // alike.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("Error transfering studies:\nThe peer went away", 0), 0u);
    // Alpha had arrived when the transfer failed, yet it was not copied: a transfer that fails
    // part way writes nothing here.
    EXPECT_TRUE(fs::is_empty(dest.path()));
}

TEST_F(OpenRoad, FailuresEndTheRoadInTheErrorDialogWithAnEmptyList)
{
    const struct {
        const char *name;
        // Gets the fixture as an argument, since the table's functions capture nothing.
        std::function<void(OpenRoad &)> arrange;
        const char *shown;
    } cases[] = {
        {"unreachable location", [](OpenRoad &t) { t.makerFails = true; },
         "Error opening location:\nThe location cannot be reached"},
        {"fetched file is no saver",
         [](OpenRoad &t) {
             t.script->fetched = {{"/nowhere/x.sav"}};
             t.steps = {Act(MATCH_TRANSFER, {RemoteRow("X")})};
         },
         "Error opening location:\nUnable to MakeStudy [/nowhere/x.sav]"},
        {"ageing refused",
         [](OpenRoad &t) {
             // An age limit makes ageing run before the study dialog, so the selector without a
             // kind object is refused there and no step is needed.
             t.qtx.m_locations[0].m_nAgeDays = 2;
             t.noKind = true;
         },
         "Error opening location:\nNo defined BrondiDir in object"},
    };
    for (const auto &c : cases) {
        errors.clear();
        // Only the flags and the errors are reset between cases. The age limit set by the last
        // case is not, so a case added after it would start with ageing switched on.
        makerFails = noKind = false;
        c.arrange(*this);
        EXPECT_TRUE(Open(true).empty()) << c.name;
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_EQ(errors[0].rfind(c.shown, 0), 0u) << c.name << ": " << errors[0];
    }
}

TEST_F(OpenRoad, AMultiStudyPlanDecidesTheNamesAndItsCancelGivesAnEmptyList)
{
    script->fetched = {{"/s/1.sav"}, {"/s/2.sav"}};
    const std::vector<CMatch> chosen = {RemoteRow("A"), RemoteRow("B")};
    std::vector<std::string> handed;
    // The flag is captured by value because the step outlives this call; the chosen rows and the
    // handed list belong to the test and may be captured by reference.
    const auto withPlan = [&](bool keep) {
        return [&, keep](CLocationMatchRun &run) {
            run.action = MATCH_OPEN;
            run.results = chosen;
            run.multiStudies = [&, keep](CQTXInterface_Private &, const std::vector<CMatch> &rows,
                                         std::vector<std::string> &files) {
                // The rows arrive after the fetch, so they carry the fetched file names and not
                // the references A and B that were chosen.
                handed = Refs(rows);
                files.push_back("/s/combined.sav");
                // A false answer counts as Cancel: the name added just before is dropped and the
                // list comes back empty.
                return keep;
            };
            return IDOK;
        };
    };
    steps = {withPlan(true)};
    EXPECT_EQ(Open(true), std::vector<std::string>{"/s/combined.sav"});
    EXPECT_EQ(handed, (std::vector<std::string>{"/s/1.sav", "/s/2.sav"}));
    steps = {withPlan(false)};
    EXPECT_TRUE(Open(true).empty());
    EXPECT_TRUE(errors.empty());
}

// A chosen row of patient Doe that the profile put under series (empty: a single study).
CMatch PlannedRow(const std::string &series)
{
    CMatch row = ListedRow("Doe", series, MATCH_TERMINAL);
    row.SetText(series);
    // This reference stands for the study at the location. The plan's step later sees the fetched
    // file name in its place.
    row.AddStdy("remote " + series);
    return row;
}

// The plan the Multi Study dialog confirms for rows chosen at level 1: one
// "Cardiac" multi-study of Rest and Stress, the rest single studies.
CMultiStudyPlan CardiacPlan(const std::vector<CMatch> &rows, int restMinimum)
{
    CTemplateData templ;
    templ.m_strName = "Cardiac";
    for (const char *name : {"Rest", "Stress"}) {
        CTemplateSeries series;
        series.m_strName = name;
        // Only Rest gets a minimum, so only a Rest series left without studies can make a plan
        // invalid. With 1, one study that can be made is enough.
        series.m_nMinSeries = std::string(name) == "Rest" ? restMinimum : 0;
        series.m_nMaxSeries = 0;
        templ.m_Series.Add(series);
    }
    CDirCapability caps;
    CLocation somewhere;
    // A throwaway selector, used only to ask a scripted location for its capabilities; the plan
    // needs those of level 1, where the rows were chosen.
    MakeScriptedSelector(somewhere, std::make_shared<CFetchScript>())->GetCapabilities(caps);
    CMultiStudyPlan plan;
    plan.Build(templ, caps.GetLevelCap(1), rows);
    return plan;
}

// Opens the rows chosen at level 1, grouped by the plan.
Step OpenThroughPlan(const std::vector<CMatch> &chosen, const CMultiStudyPlan &plan)
{
    // Rows and plan are copied into the step, so it does not depend on the caller's objects when
    // the road runs it.
    return [chosen, plan](CLocationMatchRun &run) {
        run.action = MATCH_OPEN;
        run.level = 1;
        run.results = chosen;
        run.multiStudies = PlannedStudiesStep(plan);
        return IDOK;
    };
}

// A study whose saver still makes it but whose image file no longer reads.
std::string GarbledStudy(const fs::path &folder, const std::string &name, int instance)
{
    // The saver has to be made while the image is still valid; only then is the image overwritten.
    const std::string saver = MakeSaverStudy(folder, name, instance);
    // At 300 bytes the text runs past offset 128, where a DICOM file carries its DICM mark, so
    // that mark is gone as well.
    WriteText((folder / (name + ".dcm")).string(), std::string(300, 'x'));
    return saver;
}

// Error texts carry at most 40 characters of a name; a shorter name comes back whole.
std::string Cut40(const std::string &text) { return text.substr(0, 40); }

TEST_F(OpenRoad, APlanBecomesOneCombinedStudyAndItsSinglesAndNamesEveryStudyLeftOutOnce)
{
    const std::string alpha = MakeSaverStudy(studies.path(), "alpha", 1);
    const std::string beta = MakeSaverStudy(studies.path(), "beta", 2);
    const std::string gamma = MakeSaverStudy(studies.path(), "gamma", 3);
    const std::string garbled = GarbledStudy(studies.path(), "garbled_study_with_a_name_past_forty", 4);
    // Longer than 40 characters, so the expected error shows the name both cut in the first line
    // and whole in the line with the system's reason.
    const std::string missing = "/nowhere/a/saver/whose/name/runs/well/past/forty/characters.sav";
    ASSERT_FALSE(alpha.empty() || beta.empty() || gamma.empty() || garbled.empty());
    // The Rest series lists the missing study first: the combined study starts with alpha.
    const std::vector<CMatch> chosen = {PlannedRow("Rest"), PlannedRow("Rest"), PlannedRow("Stress"),
                                        PlannedRow(""), PlannedRow("Stress")};
    // Matched to the chosen rows by position: Rest gets the missing study and alpha, Stress gets
    // beta and the garbled one, and gamma is the single study.
    script->fetched = {{missing}, {alpha}, {beta}, {gamma}, {garbled}};
    script->canDeleteOpened = false;
    // A minimum of 1 is still met by alpha when the missing study drops out, so the plan stays
    // valid and no dialog asks about it.
    const CMultiStudyPlan plan = CardiacPlan(chosen, 1);
    steps = {OpenThroughPlan(chosen, plan)};
    bool mayDelete = true;
    const std::vector<std::string> files = Open(true, &mayDelete);
    EXPECT_FALSE(mayDelete);
    // Five rows give two names: the combined study of alpha and beta comes first, then gamma.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1], gamma);
    EXPECT_NE(files[0], alpha);
    EXPECT_EQ(fs::path(files[0]).parent_path(), fs::path(alpha).parent_path());  // beside its first study

    // The combined study as the host will open it: alpha, then beta.
    std::unique_ptr<CPtStdy> combined = MakeStudyOfSaver(files[0].c_str(), CString());
    ASSERT_TRUE(combined);
    EXPECT_TRUE(combined->IsMultiStdy());
    ASSERT_EQ(combined->GetNumStudies(), 2);
    EXPECT_STREQ(combined->GetStudy(0)->GetSaverName(), alpha.c_str());
    EXPECT_STREQ(combined->GetStudy(1)->GetSaverName(), beta.c_str());
    EXPECT_NE(ReadText(files[0]).find("Cardiac"), std::string::npos);  // the template it records
    // Each study's saver now names its series as its one page.
    EXPECT_NE(ReadText(alpha).find("Rest"), std::string::npos);
    EXPECT_NE(ReadText(beta).find("Stress"), std::string::npos);

    // Both studies left out are named in one error dialog, names cut at 40.
    ASSERT_EQ(errors.size(), 1u);
    // The two studies fail at different points: the missing one cannot be made at all, while the
    // garbled one is made but its header cannot be read.
    EXPECT_EQ(errors[0], "Unable to MakeStudy [" + Cut40(missing) + "]\n" + missing +
                             ": No such file or directory\nSaver header error [" + Cut40(garbled) + "]");
    EXPECT_TRUE(recorder->boxes.empty());
}

// A combined study of transferred studies, each in a transfer folder of its
// own, moved into a study folder: its saver goes along and, read afresh
// there, makes the combined study with every series in the study folder.
TEST_F(OpenRoad, ACombinedStudyOfTwoTransferFoldersMovesWithItsSaver)
{
    // Two folders, so that the combined study, which lies in only one of them, has to reach its
    // second series in the other.
    const fs::path first = tmp.path() / "xfer_1", second = tmp.path() / "xfer_2";
    fs::create_directories(first);
    fs::create_directories(second);
    const std::string rest = MakeSaverStudy(first, "rest", 1);
    const std::string stress = MakeSaverStudy(second, "stress", 2);
    ASSERT_FALSE(rest.empty() || stress.empty());
    const std::vector<CMatch> chosen = {PlannedRow("Rest"), PlannedRow("Stress")};
    script->fetched = {{rest}, {stress}};
    script->canDeleteOpened = false;
    const CMultiStudyPlan plan = CardiacPlan(chosen, 1);
    steps = {OpenThroughPlan(chosen, plan)};
    const std::vector<std::string> files = Open(true);
    ASSERT_EQ(files.size(), 1u);

    std::unique_ptr<CPtStdy> combined = MakeStudyOfSaver(files[0].c_str(), CString());
    ASSERT_TRUE(combined);
    ASSERT_EQ(combined->GetNumStudies(), 2);
    const std::string into = studies.path().string() + "/";
    // Zero means success. The checks that follow expect the saver, the savers of both series and
    // their image files in the new folder.
    EXPECT_EQ(combined->MoveStudy(into.c_str()), 0);
    const std::string moved = into + fs::path(files[0]).filename().string();
    EXPECT_TRUE(fs::exists(moved));
    // The old saver must be gone, which tells a move from a copy.
    EXPECT_FALSE(fs::exists(files[0]));
    // The object is dropped first, so that what is checked next comes from the files on disk and
    // not from what it held in memory.
    combined.reset();

    std::unique_ptr<CPtStdy> again = MakeStudyOfSaver(moved.c_str(), CString());
    ASSERT_TRUE(again);
    ASSERT_EQ(again->GetNumStudies(), 2);
    const char *series[] = {"Rest", "Stress"};
    for (int s = 0; s < 2; ++s) {
        CPtStdy *sub = again->GetStudy(s);
        EXPECT_EQ(fs::path(sub->GetSaverName()).parent_path(), studies.path());
        EXPECT_NE(ReadText(sub->GetSaverName()).find(series[s]), std::string::npos);
        // Stops the test before the loop would go through a null list.
        ASSERT_NE(sub->GetFDSList(), nullptr);
        for (CFDS *file : *sub->GetFDSList())
            EXPECT_EQ(fs::path(file->GetPath()).parent_path(), studies.path());
        // Shows that the series still has images after the move, not only correct paths.
        EXPECT_GT(sub->GetNumImages(), 0);
    }
}

TEST_F(OpenRoad, AnInvalidPlanIsShownThenTheMultiStudyDialogDecidesWhatIsMade)
{
    const std::string stress = MakeSaverStudy(studies.path(), "stress", 5);
    const std::string single = MakeSaverStudy(studies.path(), "single", 6);
    ASSERT_FALSE(stress.empty() || single.empty());
    // Rest needs one study and its only one is missing.
    const struct {
        const char *name;
        std::vector<CMatch> chosen;
        std::vector<std::vector<std::string>> fetched;
        int button;
        std::vector<std::string> files;
    } cases[] = {
        {"Cancel gives an empty list", {PlannedRow("Rest"), PlannedRow("Stress")}, {{"/nowhere/rest.sav"}, {stress}},
         IDCANCEL, {}},
        // The dialog drops the multi-study left without studies: OK keeps the single.
        {"OK makes the reviewed plan", {PlannedRow("Rest"), PlannedRow("")}, {{"/nowhere/rest.sav"}, {single}}, IDOK,
         {single}},
    };
    for (const auto &c : cases) {
        errors.clear();
        recorder->boxes.clear();
        script->fetched = c.fetched;
        // With a minimum of 1 and its only study missing, Rest holds 0 studies, which is the count
        // the message box reports.
        const CMultiStudyPlan plan = CardiacPlan(c.chosen, 1);
        steps = {OpenThroughPlan(c.chosen, plan)};
        bool reviewed = false;
        // Set before Open, which does not return while the Multi Study dialog is waiting for a
        // button.
        PressWhenShown("Multi Study", c.button, reviewed);
        // Cancel drops even the Stress study that could be made, while OK in the second case still
        // hands on the single study.
        EXPECT_EQ(Open(true), c.files) << c.name;
        EXPECT_TRUE(reviewed) << c.name;
        ASSERT_EQ(recorder->boxes.size(), 1u) << c.name;
        EXPECT_EQ(recorder->boxes[0].caption, "Invalid Multi-Study");
        EXPECT_EQ(recorder->boxes[0].text,
                  "In Multistudy # 1 'Cardiac':\nERRORS:\nStudy 'Rest' contains 0 entries and the min is 1\n");
        // The missing study is reported once, whichever button then closes the dialog.
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_EQ(errors[0], "Unable to MakeStudy [/nowhere/rest.sav]\n/nowhere/rest.sav: No such file or directory")
            << c.name;
    }
}
}  // namespace
