// The interface's location list in a fresh settings root: reading the
// connections folder, writing, editing, copying and deleting through a
// scripted Edit Location dialog, and the current locations kept by name.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "InterfaceTestSupport.h"
#include "LibraryApp.h"
#include "LocationEditSeam.h"
#include "ModulePath.h"
#include "QTXInterface_Private.h"
#include "SettingsEditSeams.h"
#include "support/BrondiFailure.h"

namespace {

// Stands in for the Edit Location dialog: each run takes the next step,
// which may change the location and says how the dialog ends.
class ScriptedEditDialog {
public:
    using Step = std::function<int(CLocation &)>;
    // The installed function keeps a pointer to this object, so the object must stay where it was
    // built until the destructor puts the earlier dialog back.
    ScriptedEditDialog()
    {
        m_old = SetLocationEditDialog([this](CQTXInterface_Private &, CLocation &location, CWnd *) {
            // The name is noted before the step runs, so it shows what the dialog was opened with
            // and not what the step made of it.
            seen.push_back(location.GetName());
            // With no step left the dialog cancels. This ends the loop of an edit that reopens the
            // dialog after a refused or failed save.
            if (steps.empty())
                return IDCANCEL;
            // The step is copied out first, because pop_front destroys the element that front
            // refers to.
            Step step = steps.front();
            steps.pop_front();
            return step(location);
        });
    }
    ~ScriptedEditDialog() { SetLocationEditDialog(m_old); }

    std::deque<Step> steps;
    std::vector<std::string> seen;

private:
    LocationEditDialog m_old;
};

// Makes a step that applies the edit, if there is one, and ends with OK. The edit is captured by
// value, so the step can wait in the queue after this call has returned.
ScriptedEditDialog::Step Ok(std::function<void(CLocation &)> edit = {})
{
    return [edit](CLocation &l) {
        if (edit)
            edit(l);
        return IDOK;
    };
}

}  // namespace

class LocationList : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("QTX_SETTINGS_DIR", root.path().c_str(), 1);
        // The root has to be in the settings before ReadPrefs, which works out the connections and
        // template folders from it.
        LibraryApp().WriteProfileStringIn(kSharedProfile, "Directories", "BrondiDir", root.path().c_str());
        qtx.ReadPrefs();
        // The path ends in a slash, so the tests append file names to it directly. Mode 0700 keeps
        // the folder to its owner.
        connections = MakeFolder(root.path().string(), "Connections", 0700);
    }
    void TearDown() override { ::unsetenv("QTX_SETTINGS_DIR"); }

    // A location file written by the record itself.
    std::string Put(const std::string &name, const std::string &host = "h")
    {
        // This writes to the folder without going through qtx, so a test must call ReadLocations
        // before the list knows the file. A second call with the same name makes a second file:
        // "Lab_00.loc", then "Lab_01.loc".
        CLocation l;
        l.m_strName = name;
        l.m_strHostName = host;
        // The password is derived from the name, so a test can tell whether it survived a rewrite
        // of the file.
        l.m_strPassword = "pw-" + name;
        l.Write(connections);
        return l.GetFilePath();
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (const CLocation &l : qtx.m_locations)
            names.push_back(l.GetName());
        return names;
    }
    std::string HostInFolder(const std::string &name)
    {
        CQTXInterface_Private other;
        // Copying the folders saves a ReadPrefs and makes sure both interfaces look in the same
        // place.
        other.m_userConfig = qtx.m_userConfig;
        other.ReadLocations("");
        int i = other.LocationIndexFromName(name);
        return i < 0 ? "<none>" : other.m_locations[static_cast<size_t>(i)].GetHostName();
    }

    // Members are destroyed in reverse order, so qtx goes first, while the dialog, the recorder
    // and the folder still exist.
    TempFolder root{"locations"};
    std::string connections;
    MessageBoxRecorder boxes;
    ScriptedEditDialog dialog;
    CQTXInterface_Private qtx;
};

TEST_F(LocationList, FoldersComeFromTheSettingsRoot)
{
    EXPECT_EQ(qtx.m_userConfig.m_strConnectionsDir.str(), root.path().string() + "/Connections/");
    EXPECT_EQ(qtx.m_userConfig.m_strUserTemplateDir.str(), root.path().string() + "/Template/user/");
}

TEST_F(LocationList, SecondFileOfOneNameIsReportedAndSkipped)
{
    std::string first = Put("Lab", "first");
    std::string second = Put("Lab", "second");
    Put("Ward");
    // A file that is no location at all is passed by without a message: the single box checked
    // below is the one about "Lab". Mode 0600 rules out its permissions as the reason for skipping
    // it.
    WriteBytes(connections + "junk.loc", "not a location file\r\n");
    ::chmod((connections + "junk.loc").c_str(), 0600);
    qtx.ReadLocations("");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Lab", "Ward"}));
    // Files are read in name order, so "Lab_00.loc" is kept and "Lab_01.loc" is the one reported.
    EXPECT_EQ(qtx.m_locations[0].GetHostName(), "first");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Multiple Definitions of location");
    EXPECT_EQ(boxes.boxes[0].text, "There are two locations with the name 'Lab' : '" + first + "' and '" + second
                                       + "' only adding the one specified in '" + first + "'");
    EXPECT_EQ(boxes.boxes[0].type, MB_ICONEXCLAMATION | MB_OK);
}

TEST_F(LocationList, CurrentLocationsFollowTheirNames)
{
    Put("A");
    Put("B");
    Put("C");
    qtx.ReadLocations("");
    qtx.SetCurReadLocation(1);
    // The indexes stand for C and A. Deleting A drops it from the send list and moves the others
    // down by one: C from 2 to 1, and the read location B from 1 to 0.
    qtx.SetCurSendLocations({2, 0});
    qtx.DeleteLocation(0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(qtx.m_nCurReadLocation, 0);
    EXPECT_EQ(qtx.m_curSendLocations, (std::vector<int>{1}));
    EXPECT_EQ(qtx.m_curSendLocationNames, (std::vector<std::string>{"C"}));

    qtx.DeleteLocation(0);  // the current read location
    // Deleting the read location itself clears both index and name, so a later location cannot
    // slip into its place.
    EXPECT_EQ(qtx.m_nCurReadLocation, -1);
    EXPECT_EQ(qtx.m_strCurReadLocationName, "");

    // With the files gone, a new read finds C no longer there and drops it from the send list,
    // index and name together, without a message.
    std::filesystem::remove_all(connections);
    MakeFolder(root.path().string(), "Connections", 0700);
    qtx.ReadLocations("");
    EXPECT_TRUE(qtx.m_locations.empty());
    EXPECT_TRUE(qtx.m_curSendLocations.empty());
    EXPECT_TRUE(qtx.m_curSendLocationNames.empty());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(LocationList, WritingOverALocationOfTheSameNameAsksFirst)
{
    std::string old = Put("Lab", "old");
    qtx.ReadLocations("");
    CLocation l;
    l.m_strName = "Lab";
    l.m_strHostName = "new";
    // No answer is queued, and the recorder's reply then counts as No. WriteLocation returns 1 for
    // that and 0 once the file is written.
    EXPECT_EQ(qtx.WriteLocation(l), 1);  // answered No
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Location Already Exists");
    EXPECT_EQ(boxes.boxes[0].text, "There is already a location named 'Lab' do you want to overwrite it?");
    EXPECT_EQ(boxes.boxes[0].type, MB_YESNO);
    EXPECT_EQ(FolderNames(connections), (std::vector<std::string>{"Lab_00.loc"}));

    boxes.answers.push_back(IDYES);
    EXPECT_EQ(qtx.WriteLocation(l), 0);
    // The new file takes the next number, since "Lab_00.loc" still exists while it is written. The
    // old file goes only after the write has succeeded.
    EXPECT_EQ(FolderNames(connections), (std::vector<std::string>{"Lab_01.loc"}));
    EXPECT_EQ(HostInFolder("Lab"), "new");
    EXPECT_EQ(FileMode(connections + "Lab_01.loc"), 0600u);

    // A write that fails after Yes keeps the other location's file.
    boxes.answers.push_back(IDYES);
    // A host name of 300 characters makes the write throw. As the old file is removed last,
    // "Lab_01.loc" is still there and no partial file is left beside it.
    l.m_strHostName = std::string(300, 'h');
    EXPECT_NE(Failure([&] { qtx.WriteLocation(l); }), "no failure");
    EXPECT_EQ(FolderNames(connections), (std::vector<std::string>{"Lab_01.loc"}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"Lab"}));
}

TEST_F(LocationList, EditingReplacesTheFileWithoutAQuestion)
{
    Put("Lab", "old");
    Put("Ward");
    qtx.ReadLocations("");
    qtx.SetCurReadLocation(0);
    dialog.steps.push_back(Ok([](CLocation &l) { l.m_strHostName = "edited"; }));
    qtx.EditLocation(0);
    // The edited location still has its own name, so meeting its own old file is no conflict and
    // raises no question.
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(dialog.seen, (std::vector<std::string>{"Lab"}));
    EXPECT_EQ(FolderNames(connections), (std::vector<std::string>{"Lab_01.loc", "Ward_00.loc"}));
    EXPECT_EQ(HostInFolder("Lab"), "edited");
    EXPECT_EQ(qtx.m_strCurReadLocationName, "Lab");
    // The list may be in another order after an edit, so the entry is looked up through the
    // current index and not assumed to be at 0.
    EXPECT_EQ(qtx.m_locations[static_cast<size_t>(qtx.m_nCurReadLocation)].GetHostName(), "edited");

    // Cancel changes nothing.
    dialog.steps.push_back([](CLocation &l) {
        // The step changes the record before it cancels, which shows that the dialog works on a
        // copy and not on the list's entry.
        l.m_strHostName = "dropped";
        return IDCANCEL;
    });
    qtx.EditLocation(qtx.LocationIndexFromName("Lab"));
    EXPECT_EQ(HostInFolder("Lab"), "edited");
}

TEST_F(LocationList, RenamingOntoAnotherNameAsksAndKeepsTheEdits)
{
    Put("Lab", "lab");
    Put("Ward", "ward");
    qtx.ReadLocations("");
    // Renamed onto "Ward": No, so the dialog comes back with the edits; then Cancel.
    dialog.steps.push_back(Ok([](CLocation &l) { l.m_strName = "Ward"; }));
    dialog.steps.push_back([](CLocation &) { return IDCANCEL; });
    qtx.EditLocation(qtx.LocationIndexFromName("Lab"));
    // The second run opens with "Ward", the name typed in the first, so a No does not throw the
    // edits away.
    EXPECT_EQ(dialog.seen, (std::vector<std::string>{"Lab", "Ward"}));
    EXPECT_EQ(boxes.boxes.size(), 1u);
    // Nothing was lost: both locations keep their files.
    EXPECT_EQ(FolderNames(connections), (std::vector<std::string>{"Lab_00.loc", "Ward_00.loc"}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"Lab", "Ward"}));

    // Yes: the edited location replaces "Ward" and its own old file goes.
    boxes.answers.push_back(IDYES);
    dialog.steps.push_back(Ok([](CLocation &l) { l.m_strName = "Ward"; }));
    qtx.EditLocation(qtx.LocationIndexFromName("Lab"));
    // "Ward_00.loc" was still there during the write, hence number 01. Afterwards both the
    // overwritten file and the edited location's "Lab_00.loc" are removed.
    EXPECT_EQ(FolderNames(connections), (std::vector<std::string>{"Ward_01.loc"}));
    EXPECT_EQ(HostInFolder("Ward"), "lab");
}

TEST_F(LocationList, AFailedReplaceKeepsTheOldFileAndList)
{
    Put("Lab", "lab");
    qtx.ReadLocations("");
    // Each case makes the record impossible to write in a different way; the outcome must be the
    // same for all of them.
    struct Case {
        const char *what;
        std::function<void(CLocation &)> spoil;
    } cases[] = {
        {"unnamed compression value", [](CLocation &l) { l.m_Compression.m_value = -253; }},
        {"line end in a text", [](CLocation &l) { l.m_strComment = "a\nb"; }},
        {"text too long", [](CLocation &l) { l.m_strUser = std::string(256, 'u'); }},
    };
    for (const Case &c : cases) {
        // The failure is shown and the editor opens again on the edits; Cancel there.
        std::vector<std::string> shown;
        ErrorDialog old = SetErrorDialog([&](CQTXInterface_Private &, const char *message, const char *, CWnd *) {
            shown.push_back(message);
        });
        // The names seen are cleared for each case, as the dialog object lives for the whole test.
        dialog.seen.clear();
        dialog.steps.push_back(Ok(c.spoil));
        // EditLocation handles the failed save itself: it shows the error and reopens the dialog,
        // so nothing is thrown to the caller.
        EXPECT_EQ(Failure([&] { qtx.EditLocation(0); }), "no failure") << c.what;
        // The handler refers to this round's local vector, so it is taken out before the assertion
        // below, which can leave the test early.
        SetErrorDialog(old);
        ASSERT_EQ(shown.size(), 1u) << c.what;
        // Only the heading is compared, since the text after it depends on the case.
        EXPECT_EQ(shown[0].rfind("Error saving location:\n", 0), 0u) << shown[0];
        // The first "Lab" is the edit and the second the reopened dialog, which finds no step and
        // cancels.
        EXPECT_EQ(dialog.seen, (std::vector<std::string>{"Lab", "Lab"})) << c.what;
        EXPECT_EQ(FolderNames(connections), (std::vector<std::string>{"Lab_00.loc"})) << c.what;
        EXPECT_EQ(Names(), (std::vector<std::string>{"Lab"}));
        EXPECT_EQ(qtx.m_locations[0].GetHostName(), "lab");
    }
    // No dialog is involved here that could be reopened, so the failure goes to the caller, and
    // neither file nor list has changed.
    EXPECT_NE(Failure([&] { qtx.LocationSetSelProfile(0, "two\r\nlines"); }), "no failure");
    EXPECT_EQ(FolderNames(connections), (std::vector<std::string>{"Lab_00.loc"}));
    EXPECT_EQ(qtx.m_locations[0].GetSelProfileName(), "");

    // Indexes outside the list are refused.
    for (int bad : {-1, 1, 99}) {
        // The list holds one entry, so 1 is the first index past its end.
        EXPECT_NE(Failure([&] { qtx.EditLocation(bad); }), "no failure");
        EXPECT_NE(Failure([&] { qtx.DeleteLocation(bad); }), "no failure");
    }
}

TEST_F(LocationList, SelectionProfileIsSetByReplacingTheFile)
{
    Put("Lab", "lab");
    qtx.ReadLocations("");
    qtx.SetCurReadLocation(0);
    qtx.LocationSetSelProfile(0, "Stress Rest");
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(FolderNames(connections), (std::vector<std::string>{"Lab_01.loc"}));
    EXPECT_EQ(qtx.m_locations[0].GetSelProfileName(), "Stress Rest");
    // The file is written anew from the whole record, so fields that were not touched, such as the
    // password, must come through.
    EXPECT_EQ(qtx.m_locations[0].GetPassword(), "pw-Lab");
    EXPECT_EQ(qtx.m_nCurReadLocation, 0);
}

TEST_F(LocationList, NewAndCopyRunTheDialogUntilWrittenOrCancelled)
{
    Put("Lab", "lab");
    qtx.ReadLocations("");
    dialog.steps.push_back(Ok([](CLocation &l) { l.m_strHostName = "copy"; }));
    qtx.CopyLocation(0);
    EXPECT_EQ(dialog.seen, (std::vector<std::string>{"Lab(Copy)"}));
    // The order follows the file names: "(" sorts before "_", which puts "Lab(Copy)_00.loc" ahead
    // of "Lab_00.loc".
    EXPECT_EQ(Names(), (std::vector<std::string>{"Lab(Copy)", "Lab"}));  // in file-name order
    EXPECT_EQ(FolderNames(connections), (std::vector<std::string>{"Lab(Copy)_00.loc", "Lab_00.loc"}));

    // A new location named like an existing one: No, then renamed and written.
    dialog.seen.clear();
    dialog.steps.push_back(Ok([](CLocation &l) { l.m_strName = "Lab"; }));
    dialog.steps.push_back(Ok([](CLocation &l) { l.m_strName = "Lab 2"; }));
    qtx.NewLocation();
    // The first save under "Lab" meets the existing location and is answered No. The dialog then
    // opens with "Lab", and the second step gives a free name.
    EXPECT_EQ(dialog.seen, (std::vector<std::string>{"New Location", "Lab"}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"Lab(Copy)", "Lab", "Lab 2"}));

    dialog.steps.push_back([](CLocation &) { return IDCANCEL; });
    qtx.NewLocation();
    EXPECT_EQ(qtx.m_locations.size(), 3u);
}

TEST_F(LocationList, ReadingStopsAtABadFileAndKeepsWhatCameBefore)
{
    Put("A");
    Put("B");
    Put("C");
    qtx.ReadLocations("");
    qtx.SetCurReadLocation(2);
    // One key in B's file is renamed, so the file is still taken for a location but fails on the
    // unknown key.
    WriteBytes(connections + "B_00.loc", Replaced(ReadBytes(connections + "B_00.loc"), "  path :=", "  pfad :="));
    EXPECT_EQ(Failure([&] { qtx.ReadLocations(""); })
                  .rfind("CLocationSaver::DoItemUnknown unknown key [pfad] in Location saver", 0),
              0u);
    // A was read before the failure and stays. C comes after B and is not reached, although its
    // file is sound.
    EXPECT_EQ(Names(), (std::vector<std::string>{"A"}));
    // The current location C is not in the shortened list, so its index becomes -1, but its name
    // is kept for the next read.
    EXPECT_EQ(qtx.m_nCurReadLocation, -1);

    std::filesystem::remove(connections + "B_00.loc");
    qtx.ReadLocations("");
    EXPECT_EQ(qtx.m_strCurReadLocationName, "C");  // found again by its name
    // The list is now A and C, so C is found at 1 where it was at 2 before.
    EXPECT_EQ(qtx.m_nCurReadLocation, 1);
}

// A file that others can change is named in one message box and passed by;
// the locations before and after it are read.
TEST_F(LocationList, AFileOthersCanChangeIsNamedAndSkipped)
{
    Put("A");
    const std::string b = Put("B");
    Put("C");
    // Mode 0664 lets the group write and 0606 lets everyone else write; either one alone is enough
    // for the file to be refused.
    for (unsigned mode : {0664u, 0606u}) {
        ::chmod(b.c_str(), mode);
        // Boxes from the previous mode are cleared, so that the count below covers one read.
        boxes.boxes.clear();
        qtx.ReadLocations("");
        EXPECT_EQ(Names(), (std::vector<std::string>{"A", "C"})) << mode;
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "Location file " + b + " can be changed by other users; it is not read.");
        EXPECT_EQ(boxes.boxes[0].caption, "Location Not Read");
    }
}

TEST_F(LocationList, ExampleLocationTakesItsLoginFromTheSettings)
{
    Put("Lab");
    qtx.ReadLocations("");
    qtx.SetCurReadLocation(0);
    qtx.CreateDemoLocations();
    // The example replaces the list in memory: "Lab" is no longer in it, though its file stays and
    // no file is written for the example.
    ASSERT_EQ(qtx.m_locations.size(), 1u);
    const CLocation &d = qtx.m_locations[0];
    EXPECT_EQ(d.GetName(), "Tolvane Videdozavo Demo Server");
    EXPECT_EQ(d.GetComment(), "Demo FTP server at Tolvane Videdozavo Ltd.");
    EXPECT_EQ(d.GetConnectionType().m_value, CONTYPE_BRONDI_FTP_SERVER);
    EXPECT_EQ(d.GetUser(), "xlpvvpqiut");
    EXPECT_EQ(d.GetPassword(), "pelk2");
    EXPECT_EQ(d.GetPath(), "/pub/demo");
    EXPECT_EQ(d.GetCompression().GetName(), "JPEG 12-Bit");
    EXPECT_EQ(d.GetCompressionQuality().GetName(), "Med Qual");
    EXPECT_EQ(d.m_bUseDestPath, 1);
    EXPECT_EQ(d.GetDestPath(), TheModulePath().GetFolder() + "images/");
    // The name of the current read location outlives the list that held it, so a later read of the
    // folder can find it again.
    EXPECT_EQ(qtx.m_strCurReadLocationName, "Lab");  // not changed
    EXPECT_EQ(FolderNames(connections), (std::vector<std::string>{"Lab_00.loc"}));

    // Entries in the settings take the place of the built-in host and login. They are read at each
    // call, so the same interface picks them up without a new ReadPrefs.
    LibraryApp().WriteProfileString("DemoLocation", "HostName", "demo.test");
    LibraryApp().WriteProfileString("DemoLocation", "User", "guest");
    LibraryApp().WriteProfileString("DemoLocation", "Password", "other-pw");
    qtx.CreateDemoLocations();
    EXPECT_EQ(qtx.m_locations[0].GetHostName(), "demo.test");
    EXPECT_EQ(qtx.m_locations[0].GetUser(), "guest");
    EXPECT_EQ(qtx.m_locations[0].GetPassword(), "other-pw");
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(LocationList, WithoutADialogTheEditIsRefused)
{
    // An empty function takes out the fixture's scripted dialog and returns it, so it can be put
    // back before the fixture is torn down.
    LocationEditDialog none = SetLocationEditDialog({});
    EXPECT_EQ(Failure([&] { qtx.NewLocation(); }), "The Edit Location dialog is not available.");
    SetLocationEditDialog(none);
}
