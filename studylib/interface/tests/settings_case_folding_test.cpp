// Settings records on a real exFAT stick through FUSE, where users keep their
// settings root (exFAT sticks, SMB shares): such a disk ignores letter case,
// so "Viewer.userbutton" and "viewer.userbutton" are one file.  A record
// saved again under a name of other letter case must be there afterwards,
// once, in one file, and the next start reads it with its new value.  It
// needs root (a loop device and a FUSE mount); elsewhere it is skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FileSteps.h"
#include "InterfaceTestSupport.h"
#include "LocationEditSeam.h"
#include "PublishWritten.h"
#include "QTXInterface_Private.h"
#include "SettingsEditSeams.h"
#include "TemplateEditing.h"
#include "support/BrondiFailure.h"
#include "support/ExfatStick.h"

namespace case_folding {

// The library refuses settings that group or others may change, and exFAT
// keeps no modes: the stick shows everything as the owner's alone.
constexpr char kPrivateMount[] = "umask=077";

enum class Kind { Button, Location, Profile, Template };

// A record as a list holds it: its name, its value (a button's command line,
// a location's host, a profile's template) and the file it came from.
struct Held {
    std::string name, value, file;
};

std::vector<Held> HeldBy(const CQTXInterface_Private &qtx, Kind kind)
{
    std::vector<Held> held;
    switch (kind) {
    case Kind::Button:
        for (const CUserDefButtonData &b : qtx.m_userDefButtons)
            held.push_back({b.m_label, b.m_commandLine, b.m_fileName});
        break;
    case Kind::Location:
        for (const CLocation &l : qtx.m_locations)
            held.push_back({l.GetName(), l.GetHostName(), l.GetFilePath()});
        break;
    case Kind::Profile:
        for (const CSelectionProfile &p : qtx.m_selectionProfiles)
            held.push_back({p.m_strName, p.m_strTemplateName, p.m_strFilePath});
        break;
    case Kind::Template:
        for (const CTemplateData &t : qtx.m_templates)
            held.push_back({t.m_strName.str(), t.m_Series[0].m_strAutoMatch.str(), t.m_strFileName.str()});
        break;
    }
    return held;
}

// Name and value of each record held, sorted: a record held twice shows twice.
std::vector<std::pair<std::string, std::string>> NamesAndValues(const std::vector<Held> &held)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const Held &h : held)
        pairs.emplace_back(h.name, h.value);
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// The templates the profiles name, so that reading a profile warns of none.
void AddProfileTemplates(CQTXInterface_Private &qtx)
{
    for (const char *name : {"One", "Two"}) {
        CTemplateData templ;
        templ.m_strName = name;
        qtx.m_templates.Add(templ);
    }
}

std::string RecordFolder(const CQTXInterface_Private &qtx, Kind kind)
{
    const bool templates = kind == Kind::Button || kind == Kind::Template;
    return (templates ? qtx.m_userConfig.m_strUserTemplateDir : qtx.m_userConfig.m_strConnectionsDir).str();
}

const char *Extension(Kind kind)
{
    switch (kind) {
    case Kind::Button: return ".userbutton";
    case Kind::Location: return ".loc";
    case Kind::Profile: return ".selprofile";
    case Kind::Template: return ".mtemplate";
    }
    return "";
}

// What the library reads at its next start from the settings root in
// QTX_SETTINGS_DIR, and the message boxes that reading showed.
std::vector<Held> ReadAtNextStart(Kind kind, std::vector<RecordedBox> *shown)
{
    MessageBoxRecorder boxes;
    CQTXInterface_Private next;
    next.ReadPrefs();
    switch (kind) {
    case Kind::Button:
        next.ReadUserDefButtonData(next.m_userConfig.m_strTemplateDir, next.m_userConfig.m_strUserTemplateDir);
        break;
    case Kind::Location:
        next.ReadLocations("");
        break;
    case Kind::Profile:
        AddProfileTemplates(next);
        next.ReadSelectionProfiles("");
        break;
    case Kind::Template: {
        ErrorDialogRecorder warnings;
        ReadTemplateList(next);
        for (const ShownError &error : warnings.shown)
            if (error.details.find("two templates") != std::string::npos)
                boxes.boxes.push_back({error.message, error.details, 0});
        break;
    }
    }
    *shown = boxes.boxes;
    return HeldBy(next, kind);
}

// Stands in for the Edit Location dialog for one edit: OK after edit, then
// Cancel (a save that keeps failing must not reopen it for ever); an error
// the list shows is recorded.
class EditOnce {
public:
    explicit EditOnce(std::function<void(CLocation &)> edit)
    {
        m_oldEdit = SetLocationEditDialog([this, edit](CQTXInterface_Private &, CLocation &location, CWnd *) {
            if (m_runs++ > 0)
                return IDCANCEL;
            edit(location);
            return IDOK;
        });
        m_oldError = SetErrorDialog([this](CQTXInterface_Private &, const char *message, const char *, CWnd *) {
            errors.push_back(message ? message : "");
        });
    }
    ~EditOnce()
    {
        SetLocationEditDialog(m_oldEdit);
        SetErrorDialog(m_oldError);
    }
    EditOnce(const EditOnce &) = delete;
    EditOnce &operator=(const EditOnce &) = delete;

    std::vector<std::string> errors;

private:
    int m_runs = 0;
    LocationEditDialog m_oldEdit;
    ErrorDialog m_oldError;
};

CLocation MakeLocation(const std::string &name, const std::string &host)
{
    CLocation location;
    location.m_strName = name;
    location.m_strHostName = host;
    return location;
}

int WriteProfile(CQTXInterface_Private &qtx, const std::string &name, const std::string &templ)
{
    CSelectionProfile profile;
    profile.m_strName = name;
    profile.m_strTemplateName = templ;
    return qtx.WriteSelectionProfile(&profile, false);
}

// A start on the settings root in QTX_SETTINGS_DIR, with the templates the
// profiles name.
void Start(CQTXInterface_Private &qtx)
{
    qtx.ReadPrefs();
    qtx.InitDefaultTemplate();
    AddProfileTemplates(qtx);
}

void CreateButton(CQTXInterface_Private &qtx, const char *label, const char *command)
{
    qtx.CreateUserDefButton(label, command, CUserDefButtonParamType(PTYPE_SAVER));
}

// The next start reads each record once, with its new value, and warns of
// nothing (two files of one record would be named); the folder holds one
// file a record, each the one it was read from, and nothing else (no work
// file, no journal).
void ExpectOnceAtNextStart(const std::string &folder, Kind kind,
                           const std::vector<std::pair<std::string, std::string>> &expected)
{
    std::vector<RecordedBox> shown;
    const std::vector<Held> read = ReadAtNextStart(kind, &shown);
    EXPECT_EQ(NamesAndValues(read), expected) << "the next start";
    for (const RecordedBox &box : shown)
        ADD_FAILURE() << "the next start showed " << box.caption << ": " << box.text;

    std::vector<std::string> names;
    for (const std::string &name : FolderNames(folder))
        if (!std::filesystem::is_directory(folder + "/" + name))
            names.push_back(name);
    EXPECT_EQ(names.size(), expected.size()) << ::testing::PrintToString(names);
    for (const std::string &name : names) {
        EXPECT_TRUE(name.size() > std::string(Extension(kind)).size() && name.ends_with(Extension(kind))) << name;
        EXPECT_FALSE(fileio::IsWritersWorkFile(name)) << name;
    }
    for (const Held &h : read) {
        const std::string file = std::filesystem::path(h.file).filename().string();
        EXPECT_NE(std::find(names.begin(), names.end(), file), names.end())
            << h.name << " was read from " << h.file << ", which the folder does not list as spelt";
    }
}

// One stick for the suite (making, mounting and removing one takes a dozen
// tool runs, each a copy of the test process); each test works in a folder
// of its own there.
class SettingsOnExfat : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stick = std::make_unique<ExfatStick>(kPrivateMount); }
    static void TearDownTestSuite() { stick.reset(); }
    void SetUp() override
    {
        if (!stick->Mounted())
            GTEST_SKIP() << "settings on exFAT through FUSE not checked: " << stick->WhyNot();
        onStick = stick->Folder() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(::mkdir(onStick.c_str(), 0700), 0) << onStick;
    }
    void TearDown() override { ::unsetenv("QTX_SETTINGS_DIR"); }

    static inline std::unique_ptr<ExfatStick> stick;
    std::string onStick;  // this test's folder on the stick
};

TEST_F(SettingsOnExfat, SameFileTellsNamesOfOneFile)
{
    // Files made with one time, so that two distinct files of one size look
    // alike and only the folder's listing tells that they are two (exFAT shows
    // the change time as the modification time).
    const std::string here = onStick + "/", local = stick->Local("plain") + "/";
    const auto make = [](const std::string &path) {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::write(fd, "same", 4), 4);
        const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
        EXPECT_EQ(::futimens(fd, times), 0) << path;
        ::close(fd);
    };
    make(here + "Viewer.userbutton");
    make(here + "a.loc");
    make(here + "b.loc");
    make(local + "Viewer.x");
    make(local + "viewer.x");
    ASSERT_EQ(::link((local + "Viewer.x").c_str(), (local + "linked.x").c_str()), 0);

    struct Case {
        const char *what;
        std::string a, b;
        bool same;
    } cases[] = {
        {"one file of the stick under two spellings", here + "Viewer.userbutton", here + "viewer.userbutton", true},
        {"the same spelling", here + "Viewer.userbutton", here + "Viewer.userbutton", true},
        {"two files of the stick", here + "a.loc", here + "b.loc", false},
        {"a name the stick does not hold", here + "Viewer.userbutton", here + "absent.userbutton", false},
        {"names differing in case on a plain folder", local + "Viewer.x", local + "viewer.x", false},
        {"a hard link on a plain folder", local + "Viewer.x", local + "linked.x", true},
    };
    for (const Case &c : cases) {
        int error = -1;
        EXPECT_EQ(fileio::SameFile(c.a, c.b, &error), c.same) << c.what;
        EXPECT_EQ(fileio::SameFile(c.b, c.a), c.same) << c.what << " (names swapped)";
        EXPECT_EQ(error, 0) << c.what;
    }
    // The stick ignores case, the plain folder does not: the cases above are
    // about what they say.
    struct stat st;
    EXPECT_EQ(::stat((here + "VIEWER.USERBUTTON").c_str(), &st), 0);
    EXPECT_NE(::stat((local + "VIEWER.X").c_str(), &st), 0);
}

TEST_F(SettingsOnExfat, RecordSavedAgainUnderOtherLetterCaseIsThereOnce)
{
    using Saves = std::function<void(CQTXInterface_Private &, MessageBoxRecorder &)>;
    struct Case {
        const char *what;
        Kind kind;
        Saves saves;
        std::vector<std::pair<std::string, std::string>> expected;  // name and value, as read back
        std::vector<std::string> asked;                             // the captions of the boxes the saves showed
    } cases[] = {
        {"button saved again under a label of other case", Kind::Button,
         [](CQTXInterface_Private &qtx, MessageBoxRecorder &) {
             CreateButton(qtx, "Viewer", "/bin/viewer-one");
             CreateButton(qtx, "viewer", "/bin/viewer-two");
         },
         {{"viewer", "/bin/viewer-two"}},
         {}},
        {"button saved again under its own label", Kind::Button,
         [](CQTXInterface_Private &qtx, MessageBoxRecorder &) {
             CreateButton(qtx, "Viewer", "/bin/viewer-one");
             CreateButton(qtx, "Viewer", "/bin/viewer-two");
         },
         {{"Viewer", "/bin/viewer-two"}},
         {}},
        {"location overwritten under its own name", Kind::Location,
         [](CQTXInterface_Private &qtx, MessageBoxRecorder &boxes) {
             EXPECT_EQ(qtx.WriteLocation(MakeLocation("Disk A", "one")), 0);
             boxes.answers.push_back(IDYES);
             EXPECT_EQ(qtx.WriteLocation(MakeLocation("Disk A", "two")), 0);
         },
         {{"Disk A", "two"}},
         {"Location Already Exists"}},
        {"location renamed into other case", Kind::Location,
         [](CQTXInterface_Private &qtx, MessageBoxRecorder &) {
             EXPECT_EQ(qtx.WriteLocation(MakeLocation("Disk A", "one")), 0);
             EditOnce dialog([](CLocation &l) {
                 l.m_strName = "disk a";
                 l.m_strHostName = "two";
             });
             qtx.EditLocation(qtx.LocationIndexFromName("Disk A"));
             EXPECT_EQ(dialog.errors, std::vector<std::string>{});
         },
         {{"disk a", "two"}},
         {}},
        // Location names are compared exactly: two locations, though their
        // file names fold into one on the stick.
        {"location of other case beside it", Kind::Location,
         [](CQTXInterface_Private &qtx, MessageBoxRecorder &) {
             EXPECT_EQ(qtx.WriteLocation(MakeLocation("Disk A", "one")), 0);
             EXPECT_EQ(qtx.WriteLocation(MakeLocation("disk a", "two")), 0);
         },
         {{"Disk A", "one"}, {"disk a", "two"}},
         {}},
        {"profile saved again under a name of other case", Kind::Profile,
         [](CQTXInterface_Private &qtx, MessageBoxRecorder &) {
             EXPECT_EQ(WriteProfile(qtx, "Rest", "One"), 0);
             EXPECT_EQ(WriteProfile(qtx, "REST", "Two"), 0);
         },
         {{"REST", "Two"}},
         {}},
    };

    int serial = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string root = onStick + "/root" + std::to_string(serial++) + "/settings";
        ::setenv("QTX_SETTINGS_DIR", root.c_str(), 1);
        MessageBoxRecorder boxes;
        CQTXInterface_Private qtx;
        Start(qtx);
        ASSERT_EQ(RecordFolder(qtx, c.kind).rfind(root, 0), 0u) << RecordFolder(qtx, c.kind);

        c.saves(qtx, boxes);
        std::vector<std::string> asked;
        for (const RecordedBox &box : boxes.boxes)
            asked.push_back(box.caption + ": " + box.text);
        ASSERT_EQ(asked.size(), c.asked.size()) << ::testing::PrintToString(asked);
        for (size_t i = 0; i < asked.size(); ++i)
            EXPECT_EQ(boxes.boxes[i].caption, c.asked[i]);
        EXPECT_EQ(NamesAndValues(HeldBy(qtx, c.kind)), c.expected) << "the saving list";
        ExpectOnceAtNextStart(RecordFolder(qtx, c.kind), c.kind, c.expected);
    }
}

// A host that starts the library (which reads its records) and at once
// saves one again under a name of other letter case: the stick's node of
// the old spelling may show the old file for a second after, which must
// not make the new file go.  Twenty rounds, for the timing to vary.
TEST_F(SettingsOnExfat, RecordReadThenSavedAgainAtOnceIsThereOnce)
{
    using Saves = std::function<void(CQTXInterface_Private &)>;
    struct Case {
        const char *what;
        Kind kind;
        Saves first, again;  // again: on a list that has just read the records
        std::vector<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {"button", Kind::Button,
         [](CQTXInterface_Private &qtx) {
             CreateButton(qtx, "Viewer", "/usr/bin/true");
             CreateButton(qtx, "Viewer", "/usr/bin/env");
         },
         [](CQTXInterface_Private &qtx) { CreateButton(qtx, "viewer", "/usr/bin/printenv"); },
         {{"viewer", "/usr/bin/printenv"}}},
        {"location", Kind::Location,
         [](CQTXInterface_Private &qtx) { EXPECT_EQ(qtx.WriteLocation(MakeLocation("Disk A", "one")), 0); },
         [](CQTXInterface_Private &qtx) {
             EditOnce dialog([](CLocation &l) {
                 l.m_strName = "disk a";
                 l.m_strHostName = "two";
             });
             qtx.EditLocation(qtx.LocationIndexFromName("Disk A"));
             EXPECT_EQ(dialog.errors, std::vector<std::string>{});
         },
         {{"disk a", "two"}}},
        {"profile", Kind::Profile, [](CQTXInterface_Private &qtx) { EXPECT_EQ(WriteProfile(qtx, "Rest", "One"), 0); },
         [](CQTXInterface_Private &qtx) { EXPECT_EQ(WriteProfile(qtx, "REST", "Two"), 0); }, {{"REST", "Two"}}},
        // Template names are compared exactly: "plan" is a template of its own.
        {"template", Kind::Template,
         [](CQTXInterface_Private &qtx) { EXPECT_EQ(SaveTemplateAsEditor(qtx, "Plan", "one"), 0); },
         [](CQTXInterface_Private &qtx) {
             EXPECT_EQ(SaveTemplateAsEditor(qtx, "Plan", "two"), 0);
             EXPECT_EQ(SaveTemplateAsEditor(qtx, "plan", "three"), 0);
         },
         {{"Plan", "two"}, {"plan", "three"}}},
    };

    for (int round = 0; round < 20; ++round)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
            const std::string root = onStick + "/again" + std::to_string(round) + c.what + "/settings";
            ::setenv("QTX_SETTINGS_DIR", root.c_str(), 1);
            MessageBoxRecorder boxes;
            {
                CQTXInterface_Private qtx;
                Start(qtx);
                c.first(qtx);
            }
            // A new start: every record read, then the save at once.
            CQTXInterface_Private qtx;
            qtx.ReadPrefs();
            std::vector<RecordedBox> shown;
            ASSERT_EQ(ReadAtNextStart(c.kind, &shown).size(), 1u);
            qtx.ReadUserDefButtonData(qtx.m_userConfig.m_strTemplateDir, qtx.m_userConfig.m_strUserTemplateDir);
            qtx.ReadLocations("");
            AddProfileTemplates(qtx);
            qtx.ReadSelectionProfiles("");
            c.again(qtx);
            for (const RecordedBox &box : boxes.boxes)
                ADD_FAILURE() << "the saves showed " << box.caption << ": " << box.text;
            ExpectOnceAtNextStart(RecordFolder(qtx, c.kind), c.kind, c.expected);
        }
}

// A disk of this kind refuses ':' and the like in a file name, and says so
// as though the file were missing: a location named with one is refused
// with a message that names the file and the characters, before the disk is
// asked.  A name it takes is saved right after and found by the next start;
// a device name is refused aloud.
TEST_F(SettingsOnExfat, ANameTheDiskRefusesIsSaidToBeOne)
{
    ::setenv("QTX_SETTINGS_DIR", (onStick + "/refused/settings").c_str(), 1);
    MessageBoxRecorder boxes;
    CQTXInterface_Private qtx;
    qtx.ReadPrefs();
    const std::string failure = Failure([&] { qtx.WriteLocation(MakeLocation("Lab: Nuclear", "host")); });
    EXPECT_NE(failure.find("The disk does not accept the file name \"Lab:_Nuclear_00.loc\""), std::string::npos)
        << failure;
    EXPECT_NE(failure.find(": ? * \" \\ | < >"), std::string::npos) << failure;
    EXPECT_EQ(qtx.m_locations.size(), 0u);
    // Nothing of the save is left, and a name the disk takes is saved.
    EXPECT_EQ(FolderNames(RecordFolder(qtx, Kind::Location)), std::vector<std::string>{});
    EXPECT_EQ(qtx.WriteLocation(MakeLocation("Lab - Nuclear", "host")), 0);
    ASSERT_EQ(qtx.m_locations.size(), 1u);
    EXPECT_EQ(qtx.m_locations[0].GetName(), "Lab - Nuclear");
    ExpectOnceAtNextStart(RecordFolder(qtx, Kind::Location), Kind::Location, {{"Lab - Nuclear", "host"}});

    // A device name such a disk would list under another name: refused aloud, nothing left.
    const std::string device = Failure([&] { CreateButton(qtx, "CON", "/bin/viewer"); });
    EXPECT_NE(device.find("The disk does not accept the file name \"CON.userbutton\""), std::string::npos) << device;
    EXPECT_NE(device.find("CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9"), std::string::npos) << device;
    EXPECT_EQ(FolderNames(RecordFolder(qtx, Kind::Button)), std::vector<std::string>{});
    EXPECT_EQ(qtx.m_userDefButtons.size(), 0u);
}

}  // namespace case_folding
