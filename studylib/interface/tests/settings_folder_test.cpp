// Settings records written into a fresh settings root: each writer makes its
// folder (and the folders above it) private to the user, and reads back what
// it wrote; a folder that cannot be made is the library's exception.
#include <gtest/gtest.h>

#include "InterfaceTestSupport.h"
#include "ModulePath.h"
#include "PathUtils.h"
#include "QTXInterface_Private.h"
#include "SettingsFolder.h"
#include "support/BrondiFailure.h"
#include "support/ChildProcess.h"

#include <cerrno>
#include <sys/stat.h>

class FreshSettingsRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A settings root below a folder that does not exist yet.
        ::setenv("QTX_SETTINGS_DIR", settings.c_str(), 1);
        qtx.ReadPrefs();
        qtx.InitDefaultTemplate();
    }
    void TearDown() override { ::unsetenv("QTX_SETTINGS_DIR"); }

    TempFolder top{"fresh_settings"};
    std::string settings = top.path().string() + "/home/settings";
    MessageBoxRecorder boxes;
    CQTXInterface_Private qtx;
};

TEST_F(FreshSettingsRoot, EveryWriterMakesItsPrivateFolder)
{
    ASSERT_EQ(qtx.m_userConfig.m_strUserTemplateDir.str(), settings + "/Template/user/");
    ASSERT_EQ(qtx.m_userConfig.m_strConnectionsDir.str(), settings + "/Connections/");
    ASSERT_FALSE(std::filesystem::exists(settings + "/Template"));
    ASSERT_FALSE(std::filesystem::exists(settings + "/Connections"));

    qtx.CreateUserDefButton("Viewer", "/bin/viewer", CUserDefButtonParamType(PTYPE_SAVER));
    ASSERT_EQ(qtx.m_userDefButtons.size(), 1u);  // read back from the folder just made
    EXPECT_EQ(qtx.m_userDefButtons[0].m_fileName, settings + "/Template/user/Viewer.userbutton");
    for (const std::string &folder : {settings + "/Template", settings + "/Template/user"})
        EXPECT_EQ(FileMode(folder) & 077, 0u) << folder;

    CLocation location;
    location.m_strName = "Lab";
    location.m_strHostName = "host";
    EXPECT_EQ(qtx.WriteLocation(location), 0);
    ASSERT_EQ(qtx.m_locations.size(), 1u);
    EXPECT_EQ(qtx.m_locations[0].GetFilePath(), settings + "/Connections/Lab_00.loc");
    EXPECT_EQ(FileMode(settings + "/Connections") & 077, 0u);

    EXPECT_TRUE(boxes.boxes.empty());

    std::filesystem::remove_all(settings + "/Connections");
    CSelectionProfile profile;
    profile.m_strName = "Rest";
    EXPECT_EQ(qtx.WriteSelectionProfile(&profile, false), 0);
    EXPECT_EQ(FolderNames(settings + "/Connections"), (std::vector<std::string>{"Rest_00.selprofile"}));
    EXPECT_EQ(FileMode(settings + "/Connections") & 077, 0u);
    boxes.boxes.clear();  // its template does not exist in a fresh root: a warning when read back

    std::filesystem::remove_all(settings + "/Template");
    CTemplateData edited = qtx.m_defaultTemplate;
    edited.m_strFileName = (settings + "/Template/user/Mine.mtemplate").c_str();
    EXPECT_EQ(qtx.SaveEditedTemplate(edited, ""), 0);
    EXPECT_EQ(FolderNames(settings + "/Template/user"), (std::vector<std::string>{"Mine_00.mtemplate"}));

    // The template record makes the folder of the file it is given.
    CString written;
    EXPECT_EQ(edited.Write((top.path().string() + "/elsewhere/deeper/Other.mtemplate").c_str(), &written), 0);
    EXPECT_EQ(written.str(), top.path().string() + "/elsewhere/deeper/Other_00.mtemplate");
    EXPECT_EQ(FileMode(top.path().string() + "/elsewhere") & 077, 0u);
    for (const RecordedBox &box : boxes.boxes)
        ADD_FAILURE() << box.caption << ": " << box.text;
}

TEST_F(FreshSettingsRoot, FolderThatCannotBeMadeIsTheLibrarysException)
{
    // A file stands where a folder above the user folder should be.
    std::filesystem::create_directories(settings);
    WriteBytes(settings + "/Template", "");
    EXPECT_EQ(Failure([&] { MakeSettingsFolder(settings + "/Template/user/", "test"); }),
              "Could not create folder " + settings + "/Template/user: Not a directory");
    EXPECT_NE(Failure([&] { qtx.CreateUserDefButton("Viewer", "/bin/v", CUserDefButtonParamType(PTYPE_SAVER)); }),
              "no failure");
    EXPECT_TRUE(qtx.m_userDefButtons.empty());

    // A folder that exists is taken as it is, whatever its mode.
    const std::string shared = MakeFolder(top.path().string(), "shared", 0755);
    MakeSettingsFolder(shared, "test");
    EXPECT_EQ(FileMode(shared), 0755u);
}

TEST_F(FreshSettingsRoot, AFolderThatCannotBeListedIsTheClassLibrarysFileException)
{
    // A records folder that does not exist holds none; one that may not be
    // read is no folder without records.  Read without the rights that pass
    // over file modes (root has them).
    EXPECT_TRUE(ListSettingsFiles(top.path().string() + "/absent", "loc").empty());
    const std::string sealed = MakeFolder(top.path().string(), "sealed", 0755);
    WriteBytes(sealed + "/a.loc", "x");
    ASSERT_EQ(::chmod(sealed.c_str(), 0000), 0);
    const int outcome = RunInChild(
        [&] {
            try {
                ListSettingsFiles(sealed, "loc");
                return 1;
            } catch (CFileException *e) {
                const bool named = e->m_cause == CFileException::accessDenied && e->m_lOsError == EACCES &&
                                   std::string(e->m_strFileName.GetString()) == EnsureDirSuffix(sealed);
                e->Delete();
                return named ? 0 : 2;
            }
        },
        true);
    ::chmod(sealed.c_str(), 0755);
    EXPECT_EQ(outcome, 0) << "1: listed as a folder without records; 2: not the folder's cause";
}
