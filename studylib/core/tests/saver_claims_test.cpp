// A scan's claim of a new study's saver on a shared folder: made, or left
// to another station's claim standing there by name, also where the
// client answers the mkdir that met it with another error than EEXIST (gvfs
// does so now and then while the server is busy); a mkdir failing with
// nothing there leaves the saver's own write to say what fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FileSteps.h"
#include "FolderDisk.h"
#include "SaverClaims.h"
#include "TestFolder.h"

namespace {

// The folder shown by a mount table as a gvfs share's FUSE mount.
class SaverClaimsOnAShare : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir(share.c_str(), 0755);
        char resolved[PATH_MAX];
        ASSERT_NE(::realpath(share.c_str(), resolved), nullptr);
        std::ofstream(table) << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n61 22 0:61 / " << resolved
                             << " rw,nosuid,nodev - fuse.gvfsd-fuse gvfsd-fuse rw\n";
        fileio::SetMountTableForTesting(table);
    }
    void TearDown() override
    {
        fileio::testing::Disarm();
        fileio::SetMountTableForTesting("");
    }

    fileio::testing::TestFolder folder;
    const std::string share = folder / "share";
    const std::string table = folder / "mountinfo";
};

}  // namespace

TEST_F(SaverClaimsOnAShare, AnotherStationsClaimStandingByNameIsAnotherWhateverTheMkdirAnswered)
{
    const std::string claim = share + "/.a10.cth~qtx.saver";
    struct Case {
        const char *what;
        bool othersClaim;  // another station's claim stands there
        int mkdirError;    // 0: the real mkdir
        SaverClaim expected;
        bool made;
    } cases[] = {
        {"free: made", false, 0, SaverClaim::Taken, true},
        {"another's: EEXIST", true, 0, SaverClaim::Another, false},
        {"another's: the client said EIO", true, EIO, SaverClaim::Another, false},
        {"another's: the client said EACCES", true, EACCES, SaverClaim::Another, false},
        {"nothing there, the disk failed", false, EIO, SaverClaim::Taken, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ::rmdir(claim.c_str());
        if (c.othersClaim) {
            ASSERT_EQ(::mkdir(claim.c_str(), 0755), 0);
        }
        if (c.mkdirError)
            fileio::testing::ArmFailure(1, c.mkdirError);
        std::string made;
        EXPECT_EQ(ClaimNewSaver(share, "a10.cth", &made), c.expected);
        fileio::testing::Disarm();
        EXPECT_EQ(!made.empty(), c.made) << made;
        if (!made.empty()) {
            ReleaseSaverClaim(made);
        }
        struct stat st;
        EXPECT_EQ(::lstat(claim.c_str(), &st) == 0, c.othersClaim) << "another's claim stays, ours goes";
    }
    ::rmdir(claim.c_str());
}
