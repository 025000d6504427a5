// A location, selection-profile, template or user-button save replaces the
// record's file: the new file first (a new numbered one, or for a button
// the file of its label in one step), then the old ones go.  Stopped at any
// file step (a kill, a full or failing disk), on each way a folder names
// files (a plain folder, one without a no-replace rename, one without hard
// links either, as exFAT through FUSE), the next start lists the record
// once, with the old value or the new; a save then answers success and the
// start after it reads that save.  A writer of another computer sharing the
// folder is killed too: its leftovers cannot be cleared from here, and must
// not hide or undo what is saved here.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FaultWalk.h"
#include "InterfaceTestSupport.h"
#include "LibraryApp.h"
#include "ModulePath.h"
#include "QTXInterface_Private.h"
#include "TemplateEditing.h"
#include "TestFolder.h"
#include "WriterNames.h"
#include "support/BrondiFailure.h"

namespace {

using fileio::testing::RenameWay;

enum class Record { Location, Profile, Template, Button };
const char kName[] = "Disk A";
// The button's second save takes a label of other letter case: a file of
// another name on a plain folder, which the first one's must give way to.
const char kOtherCaseName[] = "disk a";

const char *RecordName(Record record)
{
    switch (record) {
    case Record::Location: return "Location";
    case Record::Profile: return "Profile";
    case Record::Template: return "Template";
    case Record::Button: return "Button";
    }
    return "";
}

// The folder a record's files go to.
std::string RecordFolder(const CQTXInterface_Private &qtx, Record record)
{
    const bool templates = record == Record::Template || record == Record::Button;
    return TheModulePath()
        .MakeAbsDir(templates ? qtx.m_userConfig.m_strUserTemplateDir : qtx.m_userConfig.m_strConnectionsDir)
        .str();
}

// What a fresh start reads of the record: how many entries bear its name,
// the value of the first, and whether two files of one name were reported.
struct Reading {
    int count = 0;
    std::string value;
    bool twoDefinitions = false;
};

std::ostream &operator<<(std::ostream &out, const Reading &r)
{
    return out << r.count << " entries, value \"" << r.value << "\"" << (r.twoDefinitions ? ", two definitions" : "");
}

Reading ReadAsNextStart(Record record)
{
    MessageBoxRecorder boxes;
    CQTXInterface_Private qtx;
    qtx.ReadPrefs();
    Reading reading;
    ErrorDialogRecorder warnings;
    switch (record) {
    case Record::Location:
        qtx.ReadLocations("");
        for (const CLocation &location : qtx.m_locations)
            if (location.GetName() == kName && reading.count++ == 0)
                reading.value = location.GetSelProfileName();
        break;
    case Record::Profile:
        qtx.ReadSelectionProfiles("");
        for (const CSelectionProfile &profile : qtx.m_selectionProfiles)
            if (profile.m_strName == kName && reading.count++ == 0)
                reading.value = profile.m_strTemplateName;
        break;
    case Record::Template:
        ReadTemplateList(qtx);
        for (const CTemplateData &templ : qtx.m_templates)
            if (templ.m_strName == kName && reading.count++ == 0)
                reading.value = templ.m_Series[0].m_strAutoMatch.str();
        break;
    case Record::Button:
        qtx.ReadUserDefButtonData(qtx.m_userConfig.m_strTemplateDir, qtx.m_userConfig.m_strUserTemplateDir);
        for (const CUserDefButtonData &button : qtx.m_userDefButtons)
            if (qtx.UserDefButtonIndexFromName(button.m_label.c_str()) == qtx.UserDefButtonIndexFromName(kName)
                && reading.count++ == 0)
                reading.value = button.m_commandLine;
        break;
    }
    for (const RecordedBox &box : boxes.boxes)
        reading.twoDefinitions = reading.twoDefinitions || box.text.rfind("There are two", 0) == 0
                                 || box.text.rfind("Warning: two User Defined Buttons", 0) == 0;
    for (const ShownError &shown : warnings.shown)
        reading.twoDefinitions =
            reading.twoDefinitions || shown.details.find("two templates have title") != std::string::npos;
    return reading;
}

// Saves the record with value as a user's edit does: the list read first,
// then the record written over the one listed.  Throws what the save throws.
void Save(Record record, const std::string &value)
{
    MessageBoxRecorder boxes;
    CQTXInterface_Private qtx;
    qtx.ReadPrefs();
    if (record == Record::Template) {
        if (SaveTemplateAsEditor(qtx, kName, value) != 0)
            ThrowBrondiException("Save", __LINE__, "not written", "Test");
        return;
    }
    if (record == Record::Button) {
        qtx.ReadUserDefButtonData(qtx.m_userConfig.m_strTemplateDir, qtx.m_userConfig.m_strUserTemplateDir);
        qtx.CreateUserDefButton(value == "v2" ? kOtherCaseName : kName, value.c_str(),
                                CUserDefButtonParamType(PTYPE_SAVER));
        return;
    }
    if (record == Record::Location) {
        qtx.ReadLocations("");
        const int index = qtx.LocationIndexFromName(kName);
        if (index >= 0) {
            qtx.LocationSetSelProfile(index, value);
            return;
        }
        CLocation location;
        location.m_strName = kName;
        location.m_strSelProfileName = value;
        if (qtx.WriteLocation(location) != 0)
            ThrowBrondiException("Save", __LINE__, "not written", "Test");
        return;
    }
    qtx.ReadSelectionProfiles("");
    const int index = qtx.SelectionProfileIndexFromName(kName);
    CSelectionProfile profile;
    if (index >= 0)
        profile = qtx.m_selectionProfiles[static_cast<size_t>(index)];
    profile.m_strName = kName;
    profile.m_strTemplateName = value;
    if (qtx.WriteSelectionProfile(&profile, false) != 0)
        ThrowBrondiException("Save", __LINE__, "not written", "Test");
}

struct WalkCase {
    Record record;
    RenameWay way;
};

std::string CaseName(const ::testing::TestParamInfo<WalkCase> &info)
{
    std::string name = std::string(RecordName(info.param.record)) + "_";
    for (const char c : std::string(fileio::testing::RenameKind(info.param.way)))
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
}

class SettingsSaveFaults : public ::testing::TestWithParam<WalkCase> {
protected:
    void SetUp() override
    {
        ::setenv("QTX_SETTINGS_DIR", m_root.Path().c_str(), 1);
        LibraryApp().WriteProfileStringIn(kSharedProfile, "Directories", "BrondiDir", m_root.Path().c_str());
        CQTXInterface_Private qtx;
        qtx.ReadPrefs();
        m_folder = RecordFolder(qtx, GetParam().record);
    }
    void TearDown() override
    {
        fileio::testing::Disarm();
        ::unsetenv("QTX_SETTINGS_DIR");
    }

    // The folder with the first save of the record only.
    void Prepare()
    {
        m_root.Clear();
        Save(GetParam().record, "v1");
    }
    std::vector<std::string> RecordFiles() const
    {
        std::vector<std::string> names;
        for (const std::string &name : fileio::testing::NamesIn(m_folder))
            if (!fileio::IsWritersWorkFile(name) && !std::filesystem::is_directory(m_folder + "/" + name))
                names.push_back(name);
        return names;
    }
    std::vector<std::string> WorkFiles() const
    {
        std::vector<std::string> names;
        for (const std::string &name : fileio::testing::NamesIn(m_folder))
            if (fileio::IsWritersWorkFile(name))
                names.push_back(name);
        return names;
    }
    // After a stopped save: the next start reads the record once, with one
    // of the two values (the new one when the save answered success); a
    // save then answers success and the start after it reads that value.
    void CheckNextStarts(const std::string &when, bool saveSucceeded, bool mayBeNew, int *newSeen)
    {
        const Record record = GetParam().record;
        const Reading first = ReadAsNextStart(record);
        EXPECT_EQ(first.count, 1) << when << ": " << first;
        EXPECT_FALSE(first.twoDefinitions) << when << ": " << first;
        if (saveSucceeded)
            EXPECT_EQ(first.value, "v2") << when;
        else if (mayBeNew)
            EXPECT_TRUE(first.value == "v1" || first.value == "v2") << when << ": " << first;
        else
            EXPECT_EQ(first.value, "v1") << when << ": a failed save leaves the old record";
        *newSeen += first.value == "v2" ? 1 : 0;

        EXPECT_EQ(Failure([&] { Save(record, "v3"); }), "no failure") << when;
        const Reading second = ReadAsNextStart(record);
        EXPECT_EQ(second.count, 1) << when << ": " << second;
        EXPECT_EQ(second.value, "v3") << when << ": the save that answered success is what the next start reads";
        EXPECT_FALSE(second.twoDefinitions) << when;
    }

    fileio::testing::TestFolder m_root;
    std::string m_folder;  // where the record's files go
    // Each kill forks the test process, about half a second a step under the
    // sanitizers: there the walks take a sample of the steps (WalkSample.h);
    // the normal build stops at every one.
    const fileio::testing::SampledWalks m_sampled;
};

TEST_P(SettingsSaveFaults, AKilledSaveLeavesOneRecordAndTheNextSaveHolds)
{
    const Record record = GetParam().record;
    const fileio::testing::RenameWayScope way(GetParam().way);
    for (const bool otherComputer : {false, true}) {
        SCOPED_TRACE(otherComputer ? "writer of another computer" : "writer of this computer");
        int newSeen = 0, oldSeen = 0;
        const long steps = fileio::testing::WalkKills(
            [&] { Prepare(); },
            [&] {
                if (otherComputer)
                    fileio::testing::SetThisHost("elsewhere");
                Save(record, "v2");
            },
            [&](long n, bool killed) {
                const std::string when = "killed before step " + std::to_string(n);
                const int before = newSeen;
                CheckNextStarts(when, !killed, true, &newSeen);
                oldSeen += newSeen == before ? 1 : 0;
                if (!otherComputer) {
                    // This computer's dead writer is cleared away, and the
                    // record the second save replaced went with it.
                    EXPECT_EQ(RecordFiles().size(), 1u) << when;
                    EXPECT_EQ(WorkFiles(), std::vector<std::string>{}) << when;
                }
            });
        EXPECT_GE(steps, 8) << "the record's writes, syncs, journal, naming and the old record's removal";
        // Kills both before and after the new record took its name.
        EXPECT_GE(oldSeen, 3);
        EXPECT_GE(newSeen, 2);
    }
}

TEST_P(SettingsSaveFaults, AFailingStepLeavesTheOldRecordOrSaysTheSaveHeld)
{
    const Record record = GetParam().record;
    const fileio::testing::RenameWayScope way(GetParam().way);
    for (const int error : {ENOSPC, EIO}) {
        SCOPED_TRACE(error == ENOSPC ? "ENOSPC" : "EIO");
        std::string failure;
        int newSeen = 0, failures = 0;
        fileio::testing::WalkFailures(
            error, [&] { Prepare(); }, [&] { failure = Failure([&] { Save(record, "v2"); }); },
            [&](long n, bool fired) {
                const std::string when = "failing step " + std::to_string(n);
                failures += failure == "no failure" ? 0 : 1;
                // A button replaces the file of its label in one step: a
                // failure after that says the new record stands.
                const bool savedAnyway = failure.find("The record is saved as") != std::string::npos;
                EXPECT_TRUE(!savedAnyway || record == Record::Button) << when << ": " << failure;
                CheckNextStarts(when, failure == "no failure", savedAnyway, &newSeen);
                EXPECT_TRUE(fired || failure == "no failure") << when;
                EXPECT_EQ(RecordFiles().size(), 1u) << when;
            });
        EXPECT_GE(failures, 5);
    }
}

const Record kRecords[] = {Record::Location, Record::Profile, Record::Template, Record::Button};

std::vector<WalkCase> AllCases()
{
    std::vector<WalkCase> cases;
    for (const Record record : kRecords)
        for (const RenameWay way : {RenameWay::NoReplaceRename, RenameWay::LinkAndUnlink, RenameWay::ClaimAndRename})
            cases.push_back({record, way});
    return cases;
}
INSTANTIATE_TEST_SUITE_P(Records, SettingsSaveFaults, ::testing::ValuesIn(AllCases()), CaseName);

// Two files of one name that no journal explains (an older version's
// killed save, or a user's copy) are reported and the first is read; a save
// of that name replaces both, so that the next start reads what was saved.
TEST(SettingsLeftovers, ASaveOfANameDefinedTwiceReplacesBothDefinitions)
{
    fileio::testing::TestFolder root;
    ::setenv("QTX_SETTINGS_DIR", root.Path().c_str(), 1);
    LibraryApp().WriteProfileStringIn(kSharedProfile, "Directories", "BrondiDir", root.Path().c_str());
    for (const Record record : kRecords) {
        SCOPED_TRACE(RecordName(record));
        root.Clear();
        Save(record, "v1");
        // The older version wrote the edit under the next number (a button
        // under its label of other case) and was killed before it removed
        // the first file.
        {
            CQTXInterface_Private qtx;
            qtx.ReadPrefs();
            const std::string folder = RecordFolder(qtx, record);
            if (record == Record::Location) {
                CLocation edited;
                edited.m_strName = kName;
                edited.m_strSelProfileName = "v2";
                edited.Write(folder);
            } else if (record == Record::Profile) {
                CSelectionProfile edited;
                edited.m_strName = kName;
                edited.m_strTemplateName = "v2";
                edited.WriteToFolder(folder);
            } else if (record == Record::Template) {
                ErrorDialogRecorder warnings;
                ReadTemplateList(qtx);
                CTemplateData edited = qtx.m_templates[qtx.TemplateIndexFromName(kName)];
                edited.m_Series[0].m_strAutoMatch = "v2";
                ASSERT_EQ(edited.Write((folder + "Disk_A.mtemplate").c_str()), 0);
            } else {
                CUserDefButtonData edited;
                edited.m_label = kOtherCaseName;
                edited.m_commandLine = "v2";
                edited.WriteToFolder(folder.c_str(), {});  // replacing nothing, as that version did
            }
        }
        const Reading before = ReadAsNextStart(record);
        EXPECT_EQ(before.count, 1);
        EXPECT_EQ(before.value, "v1");
        EXPECT_TRUE(before.twoDefinitions) << "two files a user may have made are reported";

        ASSERT_EQ(Failure([&] { Save(record, "v3"); }), "no failure");
        const Reading after = ReadAsNextStart(record);
        EXPECT_EQ(after.count, 1);
        EXPECT_EQ(after.value, "v3");
        EXPECT_FALSE(after.twoDefinitions);
    }
    ::unsetenv("QTX_SETTINGS_DIR");
}

}  // namespace
