// The location record's defaults and copies, and the enumerated values by name.
#include <gtest/gtest.h>

#include "Location.h"

// Fixes the state of a new CLocation, what copying and Reset do to it, and the tables that tie
// each enumerated number to its name. The enum tests need no location: they use the wrapper types
// directly, which the record holds as members. Settings files carry the names, so a changed name
// here also changes what can be read back.
TEST(Location, NewLocationHasTheDefaults)
{
    CLocation loc;
    EXPECT_EQ(loc.GetName(), "New Location");
    EXPECT_EQ(loc.GetLevelStatus(), "QQBBX");
    EXPECT_EQ(loc.GetFilePath(), "");
    EXPECT_EQ(loc.GetPath(), "");
    EXPECT_EQ(loc.GetConnectionType().m_value, 0);
    EXPECT_EQ(loc.GetCompressionQuality().m_value, 0);
    // Value 0 is a real choice for the quality, whereas for the connection type 0 means "unknown".
    EXPECT_EQ(loc.GetCompressionQuality().GetName(), "Med-High Qual");
    EXPECT_EQ(loc.m_nPort, 0);
    EXPECT_EQ(loc.m_nAgeDays, 0);
    EXPECT_EQ(loc.m_nAgeMBytes, 0);
}

TEST(Location, CopyTakesEveryMemberAndResetGivesThemBack)
{
    CLocation loc;
    // The values set here differ from the defaults, so a member lost in copying would show up as
    // its default.
    loc.m_strName = "Nuc archive";
    loc.m_ConnectionType.m_value = CONTYPE_DISK_DIRECTORY;
    loc.m_strFilePath = "/etc/loc/a_00.loc";
    loc.m_strHostName = "host";
    loc.m_strPath = "/data";
    loc.m_strLevelStatus = "QQQQX";
    loc.m_nPort = 104;
    loc.m_nAgeDays = 30;
    loc.m_CompressionQuality.m_value = COMPQUAL_HIGH;

    CLocation copy(loc);
    // Built first and assigned afterwards, so that the assignment operator runs; a declaration
    // with "=" would use the copy constructor again.
    CLocation assigned;
    assigned = loc;
    for (const CLocation *c : {&copy, &assigned}) {
        EXPECT_EQ(c->GetName(), "Nuc archive");
        EXPECT_TRUE(c->GetConnectionType() == CONTYPE_DISK_DIRECTORY);
        EXPECT_EQ(c->GetFilePath(), "/etc/loc/a_00.loc");
        EXPECT_EQ(c->GetHostName(), "host");
        EXPECT_EQ(c->GetPath(), "/data");
        EXPECT_EQ(c->GetLevelStatus(), "QQQQX");
        EXPECT_EQ(c->m_nPort, 104);
        EXPECT_EQ(c->m_nAgeDays, 30);
        EXPECT_EQ(c->GetCompressionQuality().GetName(), "High Qual");
    }

    loc.Reset();
    EXPECT_EQ(loc.GetName(), "New Location");
    // Reset also drops the file path, so the record no longer refers to its stored file.
    EXPECT_EQ(loc.GetFilePath(), "");
    EXPECT_EQ(loc.GetLevelStatus(), "QQBBX");
    EXPECT_EQ(loc.GetConnectionType().m_value, 0);
    EXPECT_EQ(loc.m_nPort, 0);
}

TEST(EnumWrapper, NamesOfEveryTableRow)
{
    struct Row {
        int value;
        const char *name;
    };
    const Row types[] = {{0, "unknown"}, {1, "Brondi Server"}, {2, "FTP Server"}, {3, "Brondi FTP Server"},
                         {4, "DICOM Q/R Server"}, {5, "Disk Directory or CD Drive"}};
    for (const Row &r : types)
        EXPECT_EQ(CConnectionTypeEnum(r.value).GetName(), r.name);
    const Row qualities[] = {{0, "Med-High Qual"}, {1, "High Qual"}, {2, "Med Qual"}, {3, "Med-Low Qual"},
                             {4, "Low Qual"}};
    // Names are found by value, not by row position: 0 gives "Med-High Qual" although the table
    // begins with value 1.
    for (const Row &r : qualities)
        EXPECT_EQ(CCompressionQualityEnum(r.value).GetName(), r.name);
    EXPECT_EQ(CCompressionTypeEnum(1).GetName(), "JPEG 12-Bit");
    EXPECT_EQ(CCompressionTypeEnum(3).GetName(), "Original");
    EXPECT_EQ(CQueryRootEnum(1).GetName(), "Study Root");
    EXPECT_EQ(CLosslessEnum(2).GetName(), "Max-Slow");
    // The quality table lists value 1 first.
    EXPECT_EQ(CCompressionQualityEnum::GetTable()[0].value, 1);
}

TEST(EnumWrapper, SetFromNameIgnoresCaseAndMarksUnknownNames)
{
    CConnectionTypeEnum type;
    EXPECT_TRUE(type.SetFromName("dicom q/r server"));
    EXPECT_EQ(type.m_value, 4);
    EXPECT_TRUE(CConnectionTypeEnum("DISK DIRECTORY OR CD DRIVE") == CONTYPE_DISK_DIRECTORY);

    // Only the whole name counts; the beginning of "Disk Directory or CD Drive" is not enough. The
    // failure also overwrites the 4 set before with -253.
    EXPECT_FALSE(type.SetFromName("Disk Directory"));
    EXPECT_EQ(type.m_value, -253);
    EXPECT_EQ(type.GetName(), "");
    // A null name is accepted as input and treated like an unknown one.
    EXPECT_FALSE(type.SetFromName(nullptr));
    EXPECT_EQ(type.m_value, -253);

    // The constructor that takes a name follows the same rule, so lower case finds "Normal", and
    // GetName gives back the spelling of the table.
    CLosslessEnum level("normal");
    EXPECT_EQ(level.m_value, 1);
    CLosslessEnum copy = level;
    EXPECT_EQ(copy.GetName(), "Normal");
}
