// The reason a received object could not be written is asked of its disk:
// where the disk reports no blocks at all (statvfs all zeros, as KDE's share
// mount answers), that tells nothing of its free space, and the failure is
// not called a full disk; the check's own write is taken back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ReceivedFile.h"
#include "support/RefusingDisk.h"

namespace {

TEST(AReceivedWriteFailureOnADiskReportingNoBlocks, IsNotCalledAFullDisk)
{
    KioLikeDisk disk;
    if (!disk.Mounted())
        GTEST_SKIP() << "not checked: " << disk.WhyNot();
    const std::string work = disk.Folder() + "/received.tmp";
    const int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, "DICM", 4), 4);
    struct statvfs space {};
    ASSERT_EQ(::fstatvfs(fd, &space), 0);
    ASSERT_EQ(space.f_blocks, 0u) << "the disk reports its size";
    // 4 bytes in the file of a megabyte received: the disk takes more, so
    // nothing is found wrong with it.
    EXPECT_EQ(ReceivedWriteFailure(fd, 1u << 20), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 4) << "the check's write was not taken back";
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(::unlink(work.c_str()), 0);
}

}  // namespace
