// The disk folder's transfer (a copy into the destination) and put, stopped
// at every file step by a full disk, a failing disk or a kill: the
// destination lists the whole study or nothing of it, the location's folder
// keeps the study, and a retry passes the pre-copy check and succeeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "BrondiDir_DiskPath.h"
#include "CompanionTestStdy.h"
#include "FDS.h"
#include "MultiStdy.h"
#include "StudyFactory.h"
#include "StudySaver.h"
#include "support/BrondiFailure.h"
#include "support/StudyOperationWalk.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

enum class Way { Transfer, Put };

struct Case {
    const char *name;
    const char *id;  // the case in the test's name
    Way way;
    bool combined;
};

// Each case is a test of its own, so that the walks run side by side.
const Case kCases[] = {
    {"transfer of a study", "Transfer", Way::Transfer, false},
    {"transfer of a combined study", "TransferCombined", Way::Transfer, true},
    {"put of a study", "Put", Way::Put, false},
};

// How GoogleTest shows a case (instead of its bytes).
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

// The row a search of the location gives for the saver.
CMatch RowOf(CBrondiDir_DiskPath &dir, const std::string &saver)
{
    std::vector<CMatch> keys, rows;
    dir.Search(1, keys, rows);
    for (const CMatch &row : rows)
        if (row.GetField(CBrondiDir_DiskPath::kSaver).GetText() == saver)
            return row;
    ADD_FAILURE() << "no row for " << saver;
    return dir.CreateMatch();
}

}  // namespace

// Outside the unnamed namespace: the tests derive from it.
class DiskPathWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("QTX_SETTINGS_DIR", settings.path().c_str(), 1);
        saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
    }
    void TearDown() override
    {
        fileio::testing::Disarm();
        SetStudyClassName(STUDY_TYPE_IFILE, saved);
        ::unsetenv("QTX_SETTINGS_DIR");
    }

    // The case's study in the folder; the saver a search lists it by.
    static std::string MakeStudy(bool combined, const std::string &folder)
    {
        CCompanionTestStdy *rest = CCompanionTestStdy::MakeWithSaver(folder, "rest", "Doe John", 3);
        if (!combined) {
            const std::string saver = rest->GetSaverName();
            delete rest;
            return saver;
        }
        CCompanionTestStdy *stress = CCompanionTestStdy::MakeWithSaver(folder, "stress", "Roe Jane", 5);
        std::unique_ptr<CMultiStdy> multi(MakeMulti(rest, "Cardiac", nullptr));
        multi->InsertStudy(stress, -1);
        return multi->GetSaverName();
    }

    TempFolder settings{"walk_settings"};
    const char *saved = nullptr;
};

class DiskPathWalkEachCase : public DiskPathWalk, public ::testing::WithParamInterface<Case> {};

TEST_P(DiskPathWalkEachCase, EveryStepLeavesTheDestinationWholeOrEmpty)
{
    const Case &c = GetParam();
    SCOPED_TRACE(c.name);
    TempFolder studies("walk_location"), other("walk_other");
    const std::string saver = MakeStudy(c.combined, studies.path().string());
    const study_walk::FolderState pristine = study_walk::StateOf({studies.path().string()}, true);
    CLocation location;
    location.m_ConnectionType.m_value = CONTYPE_DISK_DIRECTORY;
    CTransferStatus status;
    // A transfer copies from the location's folder into another; a put
    // copies a study into the location's folder.
    location.m_strPath = (c.way == Way::Transfer ? studies : other).path().string();
    CBrondiDir_DiskPath dir(location, &status, false);
    const CMatch row = c.way == Way::Transfer ? RowOf(dir, saver) : dir.CreateMatch();

    study_walk::Operation op;
    op.sources = {studies.path().string()};
    op.listedSource = studies.path().string();
    op.destination = other.path().string();
    op.prepare = [&] {
        for (const fs::path &folder : {studies.path(), other.path()}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        study_walk::Restore(pristine);
    };
    op.run = [&] {
        try {
            if (c.way == Way::Transfer)
                return dir.TransferOne(row, other.path().c_str()) == 0;
            auto *reader = new CStudySaver;
            std::unique_ptr<CPtStdy> study(reader->MakeStudy(saver.c_str(), nullptr));
            if (!study) {
                delete reader;
                return false;
            }
            dir.PutStudy(study.get());
            return true;
        } catch (CBrondiException *e) {
            e->Delete();
        }
        return false;
    };
    EXPECT_GE(study_walk::Walk(op), 8);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskPathWalkEachCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.id); });

// A transfer killed at any step is retried at once, without anything else
// reading the destination first: the transfer clears what the dead copy
// left, so its pre-copy check passes and the retry succeeds.
TEST_F(DiskPathWalk, ARetryAfterAKilledTransferPassesThePreCopyCheck)
{
    TempFolder studies("walk_location"), dest("walk_dest");
    const std::string saver = MakeStudy(false, studies.path().string());
    CLocation location;
    location.m_ConnectionType.m_value = CONTYPE_DISK_DIRECTORY;
    location.m_strPath = studies.path().string();
    CTransferStatus status;
    CBrondiDir_DiskPath dir(location, &status, false);
    const CMatch row = RowOf(dir, saver);
    const study_walk::FolderState before = study_walk::StateOf({studies.path().string()});
    for (const fileio::testing::RenameWay way : fileio::testing::kRenameWays) {
        SCOPED_TRACE(fileio::testing::RenameKind(way));
        const fileio::testing::RenameWayScope renames(way);
        long kills = 0;
        fileio::testing::WalkKills(
            [&] {
                fs::remove_all(dest.path());
                fs::create_directories(dest.path());
            },
            [&] { dir.TransferOne(row, dest.path().c_str()); },
            [&](long n, bool killed) {
                SCOPED_TRACE("step " + std::to_string(n));
                kills += killed ? 1 : 0;
                // Killed after the last name was given, the study is there
                // already (the fallback's work name of the last file gone too).
                bool whole = study_walk::StateOf({dest.path().string()}).size() == 3;
                for (const std::string &work : study_walk::WorkFilesIn(dest.path().string()))
                    whole = whole && !fileio::IsDeadWritersTemporary(work);
                if (killed && !whole) {
                    EXPECT_EQ(Failure([&] { dir.TransferOne(row, dest.path().c_str()); }), "no failure");
                }
                EXPECT_EQ(study_walk::StateOf({dest.path().string()}).size(), 3u);  // header, data, saver
                EXPECT_EQ(study_walk::Listed(dest.path().string()), (std::vector<std::string>{"Doe John|3|single"}));
            });
        EXPECT_GE(kills, 8);
    }
    EXPECT_EQ(study_walk::StateOf({studies.path().string()}), before);
}
