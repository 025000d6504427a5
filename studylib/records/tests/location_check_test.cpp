// The location record's check for the location test, its per-type
// defaults and the removal of its stored file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "BrondiException.h"
#include "Location.h"

namespace {

// Holds a CLocation to exact texts and values in three areas: the verdict of Check, the defaults
// that FillDefault sets for each type, and DeleteFile. Record fills only the four members that the
// verdict table varies and leaves the rest as constructed. It stores the type as a bare number, so
// values outside the known 0 to 5, such as 6 and -1, can be tried too.
CLocation Record(int type, const std::string &name, const std::string &host, const std::string &user)
{
    CLocation loc;
    loc.m_strName = name;
    loc.m_ConnectionType.m_value = type;
    loc.m_strHostName = host;
    loc.m_strUser = user;
    return loc;
}

}  // namespace

TEST(LocationCheck, VerdictAndLinesByType)
{
    struct Case {
        CLocation loc;
        bool ok;
        std::string text;
    };
    // Check repeats the host as it was typed and then gives its address. The second text needs a
    // machine where localhost resolves to 127.0.0.1.
    const std::string good = "    Hostname looks valid: 127.0.0.1.\r\n    IP address is: 127.0.0.1\r\n";
    const std::string byName = "    Hostname looks valid: localhost.\r\n    IP address is: 127.0.0.1\r\n";
    // Complaints add up, as the first row shows with two. That row also has no host, yet with an
    // unknown type neither host nor user is mentioned.
    const Case cases[] = {
        {Record(0, "", "", ""), false, "Fail:\r\nLocation name missing.\r\nLocation type unknown.\r\n"},
        {Record(6, "x", "127.0.0.1", "u"), false, "Fail:\r\nLocation type unknown.\r\n"},
        {Record(-1, "x", "127.0.0.1", "u"), false, "Fail:\r\nLocation type unknown.\r\n"},
        {Record(1, "web", "127.0.0.1", "carol"), true, "OK\r\n" + good + "    Necessary user name found.\r\n"},
        {Record(3, "store", "localhost", "carol"), true, "OK\r\n" + byName + "    Necessary user name found.\r\n"},
        // An FTP folder without a user fails even when its host resolves; a DICOM node needs none.
        {Record(2, "ftp", "127.0.0.1", ""), false, "Fail:\r\n" + good + "    Login user name missing. \r\n"},
        {Record(4, "node", "127.0.0.1", ""), true, "OK\r\n" + good},
        {Record(4, "node", "", ""), false, "Fail:\r\nMissing hostname.\r\n"},
        {Record(2, "ftp", "no host.invalid", "u"), false,
         "Fail:\r\n    Unable to resolve hostname (no host.invalid). \r\n    Necessary user name found.\r\n"},
    };
    for (const Case &c : cases) {
        // Starts with other content to show that Check replaces the text and does not append to
        // it.
        std::string text = "old text";
        EXPECT_EQ(c.loc.Check(text), c.ok) << text;
        EXPECT_EQ(text, c.text);
    }
}

TEST(LocationCheck, DiskFolderNeedsItsFolder)
{
    // Type 5 is judged by its path: host and user are empty here and the verdict is still OK.
    CLocation loc = Record(5, "disk", "", "");
    loc.m_strPath = std::filesystem::temp_directory_path().string();
    std::string text;
    EXPECT_TRUE(loc.Check(text)) << text;
    EXPECT_EQ(text, "OK\r\n    Folder found: " + loc.m_strPath + "\r\n");
    loc.m_strPath += "/no such folder";
    EXPECT_FALSE(loc.Check(text));
    EXPECT_EQ(text, "Fail:\r\n    Folder missing or not readable (" + loc.m_strPath + "). \r\n");
}

TEST(LocationCheck, FillDefaultByType)
{
    CLocation loc;
    // A new location is already called "New Location", so without clearing the name the check
    // below would prove nothing.
    loc.m_strName.clear();
    // The ages start at 0, so values other than 0 are needed to tell kept limits from reset ones.
    loc.m_nAgeDays = 7;
    loc.m_nAgeMBytes = 9;
    loc.m_strPath = "kept";
    loc.FillDefault(0);
    EXPECT_EQ(loc.m_strName, "New Location");
    EXPECT_EQ(loc.m_strPath, "kept");
    EXPECT_EQ(loc.m_nAgeDays, 7);

    loc.FillDefault(3);  // the store keeps its ageing limits
    EXPECT_EQ(loc.m_strPath, "");
    EXPECT_EQ(loc.m_nPort, 21);
    EXPECT_EQ(loc.m_nAgeDays, 7);
    EXPECT_EQ(loc.m_nAgeMBytes, 9);

    // Set away from 0 so that the reset by type 2 can be seen.
    loc.m_Compression.m_value = 2;
    loc.FillDefault(2);
    EXPECT_EQ(loc.m_nAgeDays, 0);
    EXPECT_EQ(loc.m_nAgeMBytes, 0);
    EXPECT_EQ(loc.m_Compression.m_value, 0);

    loc.FillDefault(1);
    EXPECT_EQ(loc.m_strPath, "/cgi-bin/qtxp");
    EXPECT_EQ(loc.m_nPort, 80);
    EXPECT_EQ(loc.m_CompressionQuality.GetName(), "Med-High Qual");
    EXPECT_EQ(loc.m_LosslessFactor.GetName(), "Max-Slow");

    loc.FillDefault(4);
    EXPECT_EQ(loc.m_nPort, 104);
    EXPECT_EQ(loc.m_strMyAET, "BRONDI");
    EXPECT_EQ(loc.m_strTheirAET, "ANYSCP");
    EXPECT_EQ(loc.m_QueryRoot.GetName(), "Study Root");

    // The steps share one record, so their order matters: 104 is the port that the type 4 call
    // left behind.
    loc.FillDefault(5);
    EXPECT_EQ(loc.m_strPath, "e:\\");
    EXPECT_EQ(loc.m_nPort, 104);

    // The exception arrives as a pointer that the catcher must free, and its texts have to be read
    // before Delete.
    try {
        loc.FillDefault(6);
        FAIL() << "type 6 accepted";
    } catch (CBrondiException *e) {
        EXPECT_NE(std::string(e->GetMessageText().GetString()).find("Unknown Location type"), std::string::npos);
        EXPECT_NE(std::string(e->GetCategoryText().GetString()).find("Location Edit defaults"), std::string::npos);
        e->Delete();
    }
}

TEST(LocationCheck, DeleteFileRemovesTheStoredFileOnce)
{
    CLocation loc;
    loc.DeleteFile();  // no stored path: nothing happens
    // The process number keeps test runs side by side from using the same file.
    const auto path = std::filesystem::temp_directory_path() / ("loc_delete_" + std::to_string(::getpid()) + ".loc");
    std::ofstream(path) << "x";
    loc.m_strFilePath = path.string();
    loc.DeleteFile();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(loc.GetFilePath(), "");
    // DeleteFile has emptied the stored path, so it is put back; otherwise this would only repeat
    // the case without a path.
    loc.m_strFilePath = path.string();  // already gone: no error
    loc.DeleteFile();
    EXPECT_EQ(loc.GetFilePath(), "");
}
