// A test suite on one FUSE disk of the tests' own (RefusingDisk.h), mounted
// once for the suite with the words Disk::Words() gives, and gone with it;
// each test is skipped, saying why, where the disk could not be mounted.  A
// fixture's own SetUp calls this one's first and returns when it skipped:
//
//     struct KioWords { static std::vector<std::string> Words() { return {"kio"}; } };
//     class OnKio : public OnRefusingDisk<KioWords> { ... };
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RefusingDisk.h"

template <class Disk>
class OnRefusingDisk : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_disk = new RefusingDisk(false, Disk::Words()); }
    static void TearDownTestSuite()
    {
        delete s_disk;
        s_disk = nullptr;
    }
    void SetUp() override
    {
        if (!s_disk->Mounted())
            GTEST_SKIP() << "the tests' FUSE disk: " << s_disk->WhyNot();
    }

    inline static RefusingDisk *s_disk = nullptr;
};
