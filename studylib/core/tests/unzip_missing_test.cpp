// Without an unzip program the unpacking stops with the library's exception,
// before it looks at the path.  Its own program, so that no earlier look-up
// has found the program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "BrondiException.h"
#include "UnpackStudyArchive.h"
#include "support/TempFolder.h"

TEST(UnzipMissing, UnpackingThrowsUnzipNotFound)
{
    TempFolder settings("unzip_missing_settings");
    TempFolder emptyBin("unzip_missing_bin");
    ::setenv("QTX_SETTINGS_DIR", settings.path().c_str(), 1);
    ::setenv("PATH", emptyBin.path().c_str(), 1);
    for (const char *path : {"/nowhere/x.qvz", "/nowhere/x.txt"}) {
        SCOPED_TRACE(path);
        try {
            UnpackStudyArchive(path, "", nullptr);
            ADD_FAILURE() << "nothing thrown";
        } catch (CBrondiException *e) {
            EXPECT_STREQ(e->GetMessageList()[0], "Unzip not found");
            EXPECT_STREQ(e->GetCategoryList()[0], "External program check");
            EXPECT_EQ(e->GetContextList()[0].str().rfind("CPtDirBase::ProcZipFile::", 0), 0u);
            e->Delete();
        }
    }
}
