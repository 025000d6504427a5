// A location or selection-profile save replaces the record's file: the new
// numbered file first, then the old one goes.  Stopped at any file step (a
// kill, a full or failing disk), on each way a folder names files (a plain
// folder, one without a no-replace rename, one without hard links either, as
// exFAT through FUSE), the next start lists the record once, with the old
// value or the new; a save then answers success and the start after it
// reads that save.  A writer of another computer sharing the folder is
// killed too: its leftovers cannot be cleared from here, and must not hide
// or undo what is saved here.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "FaultWalk.h"
#include "InterfaceTestSupport.h"
#include "LibraryApp.h"
#include "QTXInterface_Private.h"
#include "TestFolder.h"
#include "WriterNames.h"
#include "support/BrondiFailure.h"

namespace {

using fileio::testing::RenameWay;

enum class Record { Location, Profile };
const char kName[] = "Disk A";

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
    if (record == Record::Location) {
        qtx.ReadLocations("");
        for (const CLocation &location : qtx.m_locations)
            if (location.GetName() == kName && reading.count++ == 0)
                reading.value = location.GetSelProfileName();
    } else {
        qtx.ReadSelectionProfiles("");
        for (const CSelectionProfile &profile : qtx.m_selectionProfiles)
            if (profile.m_strName == kName && reading.count++ == 0)
                reading.value = profile.m_strTemplateName;
    }
    for (const RecordedBox &box : boxes.boxes)
        reading.twoDefinitions = reading.twoDefinitions || box.text.rfind("There are two", 0) == 0;
    return reading;
}

// Saves the record with value as a user's edit does: the list read first,
// then the record written over the one listed.  Throws what the save throws.
void Save(Record record, const std::string &value)
{
    MessageBoxRecorder boxes;
    CQTXInterface_Private qtx;
    qtx.ReadPrefs();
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
    std::string name = info.param.record == Record::Location ? "Location_" : "Profile_";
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
        m_connections = qtx.m_userConfig.m_strConnectionsDir.str();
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
        for (const std::string &name : fileio::testing::NamesIn(m_connections))
            if (!fileio::IsWritersWorkFile(name))
                names.push_back(name);
        return names;
    }
    std::vector<std::string> WorkFiles() const
    {
        std::vector<std::string> names;
        for (const std::string &name : fileio::testing::NamesIn(m_connections))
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
    std::string m_connections;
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
                CheckNextStarts(when, failure == "no failure", false, &newSeen);
                EXPECT_TRUE(fired || failure == "no failure") << when;
                EXPECT_EQ(RecordFiles().size(), 1u) << when;
            });
        EXPECT_GE(failures, 5);
    }
}

const WalkCase kCases[] = {
    {Record::Location, RenameWay::NoReplaceRename}, {Record::Location, RenameWay::LinkAndUnlink},
    {Record::Location, RenameWay::ClaimAndRename},  {Record::Profile, RenameWay::NoReplaceRename},
    {Record::Profile, RenameWay::LinkAndUnlink},    {Record::Profile, RenameWay::ClaimAndRename},
};
INSTANTIATE_TEST_SUITE_P(Records, SettingsSaveFaults, ::testing::ValuesIn(kCases), CaseName);

// Two files of one name that no journal explains (an older version's
// killed save, or a user's copy) are reported and the first is read; a save
// of that name replaces both, so that the next start reads what was saved.
TEST(SettingsLeftovers, ASaveOfANameDefinedTwiceReplacesBothDefinitions)
{
    fileio::testing::TestFolder root;
    ::setenv("QTX_SETTINGS_DIR", root.Path().c_str(), 1);
    LibraryApp().WriteProfileStringIn(kSharedProfile, "Directories", "BrondiDir", root.Path().c_str());
    for (const Record record : {Record::Location, Record::Profile}) {
        SCOPED_TRACE(record == Record::Location ? "location" : "profile");
        root.Clear();
        Save(record, "v1");
        // The older version wrote the edit under the next number and was
        // killed before it removed the first file.
        {
            CQTXInterface_Private qtx;
            qtx.ReadPrefs();
            const std::string folder = qtx.m_userConfig.m_strConnectionsDir.str();
            if (record == Record::Location) {
                CLocation edited;
                edited.m_strName = kName;
                edited.m_strSelProfileName = "v2";
                edited.Write(folder);
            } else {
                CSelectionProfile edited;
                edited.m_strName = kName;
                edited.m_strTemplateName = "v2";
                edited.WriteToFolder(folder);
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
