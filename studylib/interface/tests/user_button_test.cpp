// User-defined buttons: the "userbutton" file, the file-name rule, reading
// the factory and user template folders, and making buttons.
#include <gtest/gtest.h>

#include <climits>
#include <unistd.h>

#include "InterfaceTestSupport.h"
#include "QTXInterface_Private.h"
#include "UserDefButtonDataSaver.h"
#include "support/BrondiFailure.h"

namespace {

// Builds the text of a button file from key and value pairs in the order the file holds them. The
// version line is left out by default, so most tests here read files without it, while files the
// program writes are compared with withVersion set to true.
std::string ButtonText(const std::string &label, const std::string &command, const std::string &type = "Dicom",
                       bool withVersion = false)
{
    std::vector<std::pair<std::string, std::string>> lines = {{"User Defined Button saver", ""}};
    if (withVersion)
        lines.push_back({"version of keys", "1"});
    // These go in after the optional version line, because the order of the pairs is the order of
    // the lines and one test compares a written file with this text byte for byte.
    lines.insert(lines.end(), {{"commandline", command},
                               {"label", label},
                               {"paramtype", type},
                               {"end of User Defined Button saver", ""}});
    return SettingsLines(lines);
}

}  // namespace

// A round trip: the fixture is read, written to an empty folder and compared as raw bytes, so key
// order, padding and line ends all have to survive. A second read then takes the same content with
// looser spelling.
TEST(UserButtonFile, HandMadeFileReadsAndWritesBackByteForByte)
{
    CUserDefButtonData b;
    ASSERT_TRUE(b.ReadFromFile(FixturePath("My_Viewer.userbutton").c_str()));
    EXPECT_EQ(b.m_label, "My Viewer");
    EXPECT_EQ(b.m_commandLine, "/usr/bin/viewer --fast");
    EXPECT_EQ(b.m_paramType.m_value, PTYPE_SAVER);

    TempFolder dir("button");
    b.WriteToFolder(dir.path().c_str());
    // The write derives the name from the label, with the space in "My Viewer" turned into an
    // underscore, and leaves the new full path in m_fileName.
    EXPECT_EQ(b.m_fileName, dir.file("My_Viewer.userbutton"));
    EXPECT_EQ(ReadBytes(dir.file("My_Viewer.userbutton")), ReadBytes(FixturePath("My_Viewer.userbutton")));
    // The mask 022 picks the write bits of group and others: mode 0644 gives 0 and passes, 0664
    // gives 020 and fails. A button file with those bits set is refused when the folders are read,
    // so a saved button must not have them.
    EXPECT_EQ(FileMode(dir.file("My_Viewer.userbutton")) & 022, 0u);

    // Line feeds only, a lower-case type name, capitals in the keys.
    std::string text = Replaced(ReadBytes(FixturePath("My_Viewer.userbutton")), "\r\n", "\n");
    // This works only after the carriage returns are gone, since "Saver\n" would not match while
    // "\r" stands between the name and the line feed.
    text = Replaced(Replaced(text, "Saver\n", "saver\n"), "label :=", "LABEL :=");
    WriteBytes(dir.file("lf.userbutton"), text);
    CUserDefButtonData c;
    ASSERT_TRUE(c.ReadFromFile(dir.file("lf.userbutton").c_str()));
    EXPECT_EQ(c.m_label, "My Viewer");
    EXPECT_EQ(c.m_paramType.m_value, PTYPE_SAVER);
}

TEST(UserButtonFile, UnknownKeysAndUnnamedTypes)
{
    TempFolder dir("button");
    WriteBytes(dir.file("x.userbutton"), Replaced(ButtonText("X", "/bin/x"), "      label :=", "   colour :="));
    CUserDefButtonData b;
    // Caught hands back the exception as a pointer, which the test owns and must release with
    // Delete once its lists have been checked.
    CBrondiException *e = Caught([&] { b.ReadFromFile(dir.file("x.userbutton").c_str()); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->GetMessageList()[0]),
              "Unknown key [colour] in User Defined Button saver [" + dir.file("x.userbutton") + "].");
    EXPECT_EQ(std::string(e->GetCategoryList()[0]), "Sanity check");
    e->Delete();

    // A type name that matches no row reads as -253; such a button is never written.
    WriteBytes(dir.file("y.userbutton"), ButtonText("Y", "/bin/y", "Movie"));
    // The same object is read again after the failed read above, so an exception must not leave it
    // unusable. An unknown type is no read error: the call returns true and the refusal comes only
    // on writing.
    ASSERT_TRUE(b.ReadFromFile(dir.file("y.userbutton").c_str()));
    EXPECT_EQ(b.m_paramType.m_value, -253);
    TempFolder out("button_out");
    EXPECT_NE(Failure([&] { b.WriteToFolder(out.path().c_str()); }), "no failure");
    // The empty folder shows that the refused write leaves no partial file behind.
    EXPECT_TRUE(FolderNames(out.path().string()).empty());
}

// The name check compares the file's base name with the cleaned label, ignoring case. "My Viewer"
// cleans to "My_Viewer", which matches my_viewer.USERBUTTON, and "a/b" cleans to "a_b"; "Other"
// matches neither form. Only the strings are set here, and no file is created under /t.
TEST(UserButtonFile, FileNameMustFollowTheLabel)
{
    struct Case {
        const char *file;
        const char *label;
        bool ok;
    } cases[] = {
        {"/t/My Viewer.userbutton", "My Viewer", true},
        {"/t/my_viewer.USERBUTTON", "My Viewer", true},
        {"/t/a_b.userbutton", "a/b", true},
        {"/t/Other.userbutton", "My Viewer", false},
    };
    for (const Case &c : cases) {
        CUserDefButtonData b;
        b.m_fileName = c.file;
        b.m_label = c.label;
        // Starting from a non-empty string proves that a successful check clears the message
        // instead of leaving the old one.
        std::string error = "stale";
        EXPECT_EQ(b.CheckFileName(&error), c.ok) << c.file;
        if (c.ok) {
            EXPECT_EQ(error, "");
        }
    }
    CUserDefButtonData b;
    b.m_fileName = "/t/Other Name.userbutton";
    b.m_label = "My Viewer";
    std::string error;
    b.CheckFileName(&error);
    // The message quotes the file name in its cleaned form, so "Other Name" appears as
    // "Other_Name", while the label is quoted as it was given.
    EXPECT_EQ(error, "File Name 'Other_Name.userbutton' not apropriate for button label 'My Viewer.");
}

// Gives each test its own pair of template folders, a recorder for message boxes and a fresh
// interface object. Tests write files first and then call Read, which fills m_userDefButtons;
// Labels turns that list into text for comparison.
class ButtonFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Read passes the folders explicitly, but creating a button takes no folder argument, so
        // the configuration has to name the same two folders.
        qtx.m_userConfig.m_strTemplateDir = factory.c_str();
        qtx.m_userConfig.m_strUserTemplateDir = user.c_str();
    }
    void Read() { qtx.ReadUserDefButtonData(factory.c_str(), user.c_str()); }
    // Pairs each label with its command, so a test can tell which of two files with equal labels
    // won. The result keeps list order, so the comparisons check order as well.
    std::vector<std::string> Labels()
    {
        std::vector<std::string> labels;
        for (const CUserDefButtonData &b : qtx.m_userDefButtons)
            labels.push_back(b.m_label + "=" + b.m_commandLine);
        return labels;
    }

    // Members are initialised in declaration order, so root must stay ahead of the two paths built
    // from it. The user folder lies inside the factory one, and both strings end in a slash, which
    // lets tests append a file name directly.
    TempFolder root{"buttons"};
    std::string factory = MakeFolder(root.path().string(), "Template");
    std::string user = MakeFolder(root.path().string(), "Template/user");
    MessageBoxRecorder boxes;
    CQTXInterface_Private qtx;
};

TEST_F(ButtonFolders, MisnamedFileIsOfferedForDeletion)
{
    WriteBytes(factory + "Wrong.userbutton", ButtonText("Viewer", "/bin/v"));
    Read();
    EXPECT_TRUE(qtx.m_userDefButtons.empty());
    // A misnamed file adds no button and raises exactly one box, which asks about deletion.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "User Defined Button Read Error");
    EXPECT_EQ(boxes.boxes[0].text, "Error Reading user defined button file " + factory
                                       + "Wrong.userbutton.\nFile Name 'Wrong.userbutton' not apropriate for button "
                                         "label 'Viewer.\n\nWould you like to delete it?");
    EXPECT_EQ(boxes.boxes[0].type, MB_ICONEXCLAMATION | MB_YESNO);
    EXPECT_TRUE(std::filesystem::exists(factory + "Wrong.userbutton"));  // answered No

    // Queues Yes for the next box. The file survived the first read, so the second read asks
    // again, and this time the file is removed.
    boxes.answers.push_back(IDYES);
    Read();
    EXPECT_FALSE(std::filesystem::exists(factory + "Wrong.userbutton"));
}

// Covers two kinds of clash. Across folders, the user's button silently takes the factory button's
// slot; within one folder, only one file is kept and a warning is shown.
TEST_F(ButtonFolders, LabelsDifferingInCaseCountAsOne)
{
    WriteBytes(factory + "Viewer.userbutton", ButtonText("Viewer", "/bin/first"));
    WriteBytes(factory + "viewer.userbutton.", "");  // not a button file
    WriteBytes(factory + "VIEWER2.userbutton", ButtonText("viewer2", "/bin/other"));
    WriteBytes(factory + "Big_View.userbutton", ButtonText("Big View", "/bin/third"));
    WriteBytes(user + "big view.userbutton", ButtonText("BIG VIEW", "/bin/mine"));
    Read();
    // "Big View" and "BIG VIEW" clean to one label; the user's button takes the factory one's place.
    EXPECT_EQ(Labels(), (std::vector<std::string>{"BIG VIEW=/bin/mine", "Viewer=/bin/first", "viewer2=/bin/other"}));
    EXPECT_TRUE(boxes.boxes.empty());

    WriteBytes(factory + "VIEWER.userbutton", ButtonText("VIEWER", "/bin/again"));
    WriteBytes(user + "a b.userbutton", ButtonText("a b", "/bin/ab"));
    WriteBytes(user + "A_B.userbutton", ButtonText("A B", "/bin/AB"));
    Read();
    // The first read raised no box, so both of these come from the second: one clash in the
    // factory folder, then one in the user folder. Each warning names the label that was dropped,
    // "Viewer" and "A B", while the list keeps "VIEWER" and "a b".
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].caption, "Warning");
    EXPECT_EQ(boxes.boxes[0].text, "Warning: two User Defined Buttons files have label \"Viewer\". Only adding 1.\n");
    EXPECT_EQ(boxes.boxes[1].text, "Warning: two User Defined Buttons files have label \"A B\". Only adding 1.\n");
    EXPECT_EQ(Labels(), (std::vector<std::string>{"BIG VIEW=/bin/mine", "VIEWER=/bin/again", "viewer2=/bin/other",
                                                  "a b=/bin/ab"}));
}

TEST_F(ButtonFolders, FoldersAndFilesOthersCanChangeAreNotRead)
{
    WriteBytes(factory + "Safe.userbutton", ButtonText("Safe", "/bin/safe"));
    WriteBytes(factory + "Open.userbutton", ButtonText("Open", "/bin/open"));
    ::chmod((factory + "Open.userbutton").c_str(), 0666);
    // This file is left with its own mode; it is the folder's mode 0777 that keeps it out, since
    // anyone who can write to the folder could replace the file.
    WriteBytes(user + "Mine.userbutton", ButtonText("Mine", "/bin/mine"));
    ::chmod(user.c_str(), 0777);
    Read();
    EXPECT_EQ(Labels(), (std::vector<std::string>{"Safe=/bin/safe"}));
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, "User defined button file " + factory + "Open.userbutton is not read: other users "
                                                                           "can change it.\n");
    EXPECT_EQ(boxes.boxes[1].text,
              "User defined buttons in \"" + user + "\" are not read: other users can change that folder.\n");

    ::chmod(user.c_str(), 0775);  // group-writable: still refused
    boxes.boxes.clear();
    Read();
    EXPECT_EQ(Labels(), (std::vector<std::string>{"Safe=/bin/safe"}));
    ::chmod(user.c_str(), 0755);
    Read();
    // With 0755 the folder has no write bit for group or others (0755 & 022 is 0, where 0775 gives
    // 020), so its button appears. Open.userbutton is still 0666 and stays out.
    EXPECT_EQ(Labels(), (std::vector<std::string>{"Safe=/bin/safe", "Mine=/bin/mine"}));
}

// Ownership counts apart from the mode bits, because an owner can change a file or its mode at
// will. Giving a file to another user needs root, hence the skip for other accounts.
TEST_F(ButtonFolders, FoldersAndFilesOfAnotherUserAreNotRead)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "not checked: button folders and files of another user (only root can make them)";
    WriteBytes(factory + "Safe.userbutton", ButtonText("Safe", "/bin/safe"));
    WriteBytes(factory + "Theirs.userbutton", ButtonText("Theirs", "/bin/theirs"));
    WriteBytes(user + "Mine.userbutton", ButtonText("Mine", "/bin/mine"));
    ASSERT_EQ(::chown((factory + "Theirs.userbutton").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(user.c_str(), 65534, 65534), 0);
    Read();
    EXPECT_EQ(Labels(), (std::vector<std::string>{"Safe=/bin/safe"}));
    ASSERT_EQ(boxes.boxes.size(), 2u);
    // A foreign owner gives the same wording as a writable mode, for the file and for the folder.
    EXPECT_EQ(boxes.boxes[0].text, "User defined button file " + factory + "Theirs.userbutton is not read: other users "
                                                                           "can change it.\n");
    EXPECT_EQ(boxes.boxes[1].text,
              "User defined buttons in \"" + user + "\" are not read: other users can change that folder.\n");
}

TEST_F(ButtonFolders, NewButtonWithAFactoryLabelLeavesTheFactoryFile)
{
    const std::string factoryText = ButtonText("Viewer", "/bin/factory");
    WriteBytes(factory + "Viewer.userbutton", factoryText);
    WriteBytes(factory + "Other.userbutton", ButtonText("Other", "/bin/other"));
    // The list must hold the factory button before the new one is made, so that the replacement in
    // the list can be seen.
    Read();
    qtx.CreateUserDefButton("viewer", "/bin/mine", CUserDefButtonParamType(PTYPE_SAVER));
    EXPECT_EQ(ReadBytes(factory + "Viewer.userbutton"), factoryText);
    // The new button is saved under the user folder with the spelling of its own label, and a
    // written file carries the version line.
    EXPECT_EQ(ReadBytes(user + "viewer.userbutton"), ButtonText("viewer", "/bin/mine", "Saver", true));
    // The factory entry leaves the list and the new button goes to the end, although the factory
    // file is still on disk.
    EXPECT_EQ(Labels(), (std::vector<std::string>{"Other=/bin/other", "viewer=/bin/mine"}));
    EXPECT_TRUE(boxes.boxes.empty());

    // Made again under another spelling: the older user file goes.
    qtx.CreateUserDefButton("VIEWER", "/bin/newer", CUserDefButtonParamType(PTYPE_DICOM));
    EXPECT_EQ(FolderNames(user), (std::vector<std::string>{"VIEWER.userbutton"}));
    EXPECT_EQ(Labels(), (std::vector<std::string>{"Other=/bin/other", "VIEWER=/bin/newer"}));
}

TEST_F(ButtonFolders, RegisteredButtonRunsThisProgramAndUnnamedTypesAreRefused)
{
    qtx.RegisterAsUserDefButton("Back to host", CUserDefButtonParamType(PTYPE_SAVER));
    char self[PATH_MAX + 1];
    // readlink adds no terminating zero, so the string below is built from the returned count.
    ssize_t n = ::readlink("/proc/self/exe", self, PATH_MAX);
    ASSERT_GT(n, 0);
    ASSERT_EQ(qtx.m_userDefButtons.size(), 1u);
    EXPECT_EQ(qtx.m_userDefButtons[0].m_commandLine, std::string(self, static_cast<size_t>(n)));
    EXPECT_EQ(qtx.m_userDefButtons[0].m_fileName, user + "Back_to_host.userbutton");
    // Lookup by name ignores case but not punctuation: hyphens in place of spaces find nothing and
    // give -1.
    EXPECT_EQ(qtx.UserDefButtonIndexFromName("back to HOST"), 0);
    EXPECT_EQ(qtx.UserDefButtonIndexFromName("back-to-host"), -1);

    // Type 7 has no name to write, so the call must fail before a file appears; the folder still
    // holds only the first button.
    EXPECT_NE(Failure([&] { qtx.CreateUserDefButton("Odd", "/bin/odd", CUserDefButtonParamType(7)); }),
              "no failure");
    EXPECT_EQ(FolderNames(user), (std::vector<std::string>{"Back_to_host.userbutton"}));

    // A user folder that cannot be made (a file stands in its place): the
    // library's exception, the list unchanged.
    std::filesystem::remove_all(user);
    // Dropping the trailing slash gives the folder's own name, and a plain file there keeps the
    // folder from being made again.
    WriteBytes(user.substr(0, user.size() - 1), "");
    EXPECT_NE(Failure([&] { qtx.CreateUserDefButton("New", "/bin/new", CUserDefButtonParamType(0)); }),
              "no failure");
    // The count stays at 1, so a button whose file could not be saved must not enter the list.
    EXPECT_EQ(qtx.m_userDefButtons.size(), 1u);
}
