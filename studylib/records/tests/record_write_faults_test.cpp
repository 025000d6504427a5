// The record writers stopped at each of their file steps: by a full or a
// failing disk (that step fails) and by a kill (the writer ends just before
// it).  After every stop the folder holds the records it held before, byte
// for byte and with their modes, plus at most the whole new record: never an
// empty or cut file under a record's name, never the old record lost.  After
// a kill, the next reading of the folder removes what the dead writer left
// and reads every record there.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "ContrastPredef.h"
#include "ContrastPredefSaver.h"
#include "ClaimedNames.h"
#include "FaultWalk.h"
#include "FileSteps.h"
#include "Location.h"
#include "SelectionProfile.h"
#include "SettingsFolder.h"
#include "TemplateData.h"
#include "TemplateFiles.h"
#include "TemplatePageData.h"
#include "TemplatePageSaver.h"
#include "TestFolder.h"
#include "UserDefButtonData.h"
#include "WalkSample.h"
#include "WriterNames.h"

namespace {

// Equality covers the bytes and the mode, so a record with the right text but changed permission
// bits counts as a different state in the map comparisons below.
struct FileState {
    std::string bytes;
    unsigned mode;
    bool operator==(const FileState &) const = default;
};
using FolderState = std::map<std::string, FileState>;

// The folder's files other than writers' work files, with their bytes and modes.
FolderState RecordFiles(const std::string &dir)
{
    // Keyed by bare file name, so two states compare equal only when names, bytes and modes all
    // agree. A claim, which is an empty file under a record's name, is kept here because its name
    // is not a work file's.
    FolderState files;
    for (const std::string &name : fileio::testing::NamesIn(dir))
        if (!fileio::IsWritersWorkFile(name))
            files[name] = {ReadBytes(dir + "/" + name), FileMode(dir + "/" + name)};
    return files;
}

// The complement of RecordFiles: it applies the same name test the other way round, so a name in
// the folder falls into exactly one of the two.
std::vector<std::string> WorkFiles(const std::string &dir)
{
    std::vector<std::string> names;
    for (const std::string &name : fileio::testing::NamesIn(dir))
        if (fileio::IsWritersWorkFile(name))
            names.push_back(name);
    return names;
}

// The mode is printed in decimal, so 0644 shows as 420 and 0600 as 384 in a failing test's output.
std::string Describe(const FolderState &files)
{
    std::string text;
    for (const auto &[name, file] : files)
        text += name + " (" + std::to_string(file.bytes.size()) + " bytes, mode " + std::to_string(file.mode) + ")\n";
    return text.empty() ? "(no files)\n" : text;
}

bool HasExtension(const std::string &name, const std::string &extension)
{
    const std::string suffix = "." + extension;
    // The name must be longer than the suffix, so a file called just ".loc" is no record. The
    // length test also keeps the subtraction from wrapping: "A_00.loc" is compared from position
    // 4.
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The library's failure text of work, "" when it ran through.
std::string FailureOf(const std::function<void()> &work)
{
    // The library throws pointers, so the text is copied out first and the exception is then freed
    // with Delete. An exception of another type passes through to the test framework.
    try {
        work();
        return "";
    } catch (CBrondiException *e) {
        const std::string text = e->GetMessageText().str();
        e->Delete();
        // An empty message is replaced by a fixed text, because callers take "" to mean that the
        // work ran through.
        return text.empty() ? "(a failure without text)" : text;
    } catch (CException *e) {
        // Starts out empty, so an exception that fills in nothing ends in the placeholder below.
        char text[512] = "";
        e->GetErrorMessage(text, sizeof text);
        e->Delete();
        return text[0] ? text : "(a failure without text)";
    }
}

// What the writers write from, made once outside the walked folders.
struct Sources {
    // Declared before the paths and arrays, so it is destroyed after them and the files stay there
    // for as long as the object does.
    TempFolder folder{"record_sources"};
    std::string location, preset, button, newPage;
    CTemplatePageDataArray pages;
    CContrastPredefArray presets;

    Sources()
    {
        const std::string dir = folder.path().string();
        location = PrivateCopy(FixturePath("Lab_Dicom_00.loc"), dir);
        preset = PrivateCopy(FixturePath("Bone_Scan.precnt"), dir);
        button = PrivateCopy(FixturePath("My_Viewer.userbutton"), dir);
        // This page carries the same name, "Two Up", as the page written below but has one slot
        // instead of two. The page template case writes it over the two-slot file, so the old and
        // the new bytes differ.
        newPage = dir + "/One_Slot.templatepage";
        WriteBytes(newPage, PageTemplateFile("Two Up", {"Whole"}));
        const std::string twoUp = dir + "/Two_Up.templatepage";
        WriteBytes(twoUp, PageTemplateFile("Two Up", {"Top", "Bottom"}));
        CTemplatePageData page;
        std::string error;
        // Only a page that reads is added. The array is what template files are read against
        // later, here and in ReadRecordFolder.
        if (page.ReadFromFile(CString(twoUp), &error))
            pages.Add(page);
        CContrastPredef bone;
        if (bone.ReadFromFile(CString(preset)))
            presets.Add(bone);
    }
};

// Built on the first call and shared by all cases after that. SetUp makes that first call before
// it starts a walk, so creating the sources adds no file steps to the ones being counted.
const Sources &TheSources()
{
    static const Sources sources;
    return sources;
}

// Reads the folder's records of one kind as the library's readers do: the
// number read, the complaints of those that could not be.
int ReadRecordFolder(const std::string &extension, const std::string &dir, std::string *complaints)
{
    const Sources &sources = TheSources();
    // These two kinds are read one file at a time, so the folder is listed first and each name is
    // read on its own. The other kinds have a reader that takes the whole folder.
    if (extension == kLocationExtension || extension == kSelectionProfileExtension) {
        int read = 0;
        for (const std::string &name : ListSettingsFiles(dir, extension)) {
            const std::string path = dir + "/" + name;
            std::string error;
            // A reader can fail by throwing or by filling the error text. Both are collected, and
            // a file counts as read only when both stay empty.
            const std::string failure = FailureOf([&] {
                if (extension == kLocationExtension) {
                    CLocation location;
                    // This reader can return false without throwing, so a text is supplied here to
                    // keep the file from being counted.
                    if (!location.Read(path))
                        error = "no location header";
                } else {
                    CSelectionProfile profile;
                    profile.ReadProfile(path, error);
                }
            });
            if (failure.empty() && error.empty())
                ++read;
            else
                *complaints += name + ": " + failure + error + "\n";
        }
        return read;
    }
    if (extension == kTemplateExtension) {
        CTemplateDataArray templates;
        CString messages;
        ReadTemplateFolder(templates, CString(dir), sources.pages, sources.presets, &messages);
        *complaints += messages.str();
        return static_cast<int>(templates.GetSize());
    }
    if (extension == kTemplatePageExtension) {
        CTemplatePageDataArray pages;
        CString messages;
        ReadPageTemplateFolder(pages, CString(dir), &messages);
        *complaints += messages.str();
        return static_cast<int>(pages.GetSize());
    }
    if (extension == kContrastPredefExtension) {
        CContrastPredefArray presets;
        *complaints += FailureOf([&] { ReadContrastPredefFolder(presets, CString(dir)); });
        return static_cast<int>(presets.GetSize());
    }
    // Reached for any extension not handled above, which in the case table is the user button's.
    // This reader reports the files it turned down through a list, so their paths are added to the
    // complaints.
    std::vector<CUserDefButtonData> buttons;
    std::vector<std::string> refused;
    *complaints += FailureOf([&] { ReadUserDefButtonFolder(buttons, CString(dir), &refused); });
    for (const std::string &path : refused)
        *complaints += "refused: " + path + "\n";
    return static_cast<int>(buttons.size());
}

// One way of writing a record, described by data: the same three tests run on it without knowing
// the kind of record. Both functions get the folder as an argument and must give the same result
// on each call, since a walk repeats them from a fresh folder for step after step.
struct RecordCase {
    const char *id;
    const char *extension;  // of the records the case's folder reader lists
    // The records the folder holds before the write.
    std::function<void(const std::string &dir)> makeOld;
    // The write; a failure is thrown as the library throws it.
    std::function<void(const std::string &dir)> write;
    unsigned newMode;  // of the record written (with no process mask)
    // The editors' overwrite: the new record is written, then the old one
    // removed; in between both stand.
    bool replacesOld;
};

std::string Path(const std::string &dir, const std::string &name) { return dir + "/" + name; }

// The profile that stands in the folder before the write. From its name the writer makes
// "Stress_Rest_00.selprofile", the file the replacing case reads back.
CSelectionProfile OldProfile()
{
    CSelectionProfile profile;
    profile.m_strName = "Stress Rest";
    profile.m_strTemplateName = "Stress/Rest";
    profile.m_Levels.resize(2);
    profile.m_Levels[0].m_strName = "Patient";
    profile.m_Levels[1].m_nLevel = 1;
    profile.m_Levels[1].m_strName = "Study";
    return profile;
}

// Turns a false result into the library's own exception, so that FailureOf returns it as text. If
// the input of a case cannot be read, SetUp's plain write then fails with that text instead of the
// walks running on nothing.
void ReadOrThrow(bool ok, const char *what)
{
    if (!ok)
        ThrowBrondiException("record_write_faults_test", __LINE__, what, "Test input");
}

const RecordCase kCases[] = {
    {"NewLocation", kLocationExtension,
     [](const std::string &dir) { PrivateCopy(FixturePath("Lab_Dicom_00.loc"), dir); },
     [](const std::string &dir) {
         // Read from the copy outside the folder, so this location has no tie to the file already
         // standing in it and the write adds a second record.
         CLocation location;
         ReadOrThrow(location.Read(TheSources().location), "location");
         location.m_strComment = "A second archive";
         location.Write(dir);
     },
     0600, false},
    {"LocationReplacingItsFile", kLocationExtension,
     [](const std::string &dir) { PrivateCopy(FixturePath("Lab_Dicom_00.loc"), dir); },
     [](const std::string &dir) {
         CLocation old;
         ReadOrThrow(old.Read(Path(dir, "Lab_Dicom_00.loc")), "location");
         // The copy is edited and written while the unedited object keeps the path of the file it
         // was read from. That is the path DeleteFile needs afterwards.
         CLocation edited = old;
         edited.m_strComment = "Edited";
         // The write comes before the removal. A stop between the two leaves both records; in the
         // reverse order the same stop would leave none.
         edited.Write(dir);
         old.DeleteFile();
     },
     0600, true},
    {"NewSelectionProfile", kSelectionProfileExtension,
     [](const std::string &dir) { OldProfile().WriteToFolder(dir); },
     [](const std::string &dir) {
         CSelectionProfile profile = OldProfile();
         // The profile's name stays the same, so the new file gets the next number beside the old
         // one. The changed template name gives it different bytes.
         profile.m_strTemplateName = "Stress/Rest Perfusion";
         profile.WriteToFolder(dir);
     },
     0666, false},
    {"SelectionProfileReplacingItsFile", kSelectionProfileExtension,
     [](const std::string &dir) { OldProfile().WriteToFolder(dir); },
     [](const std::string &dir) {
         CSelectionProfile old;
         std::string error;
         ReadOrThrow(old.ReadProfile(Path(dir, "Stress_Rest_00.selprofile"), error), "profile");
         CSelectionProfile edited = old;
         edited.m_strTemplateName = "Stress/Rest Perfusion";
         // Same order as for the location: the edited profile is on disk before the old file goes,
         // and a stop in between leaves two readable profiles.
         edited.WriteToFolder(dir);
         old.RemoveFile();
     },
     0666, true},
    {"NewTemplate", kTemplateExtension,
     [](const std::string &dir) { WriteBytes(Path(dir, "Stress_Rest_00.mtemplate"), TemplateFile("Stress/Rest")); },
     [](const std::string &dir) {
         CTemplateData templ;
         std::string error;
         // Read and Write of a template return 0 on success, hence the comparisons with 0 where
         // the other records return a true value.
         ReadOrThrow(templ.Read(CString(Path(dir, "Stress_Rest_00.mtemplate")), TheSources().pages,
                                TheSources().presets, &error) == 0,
                     "template");
         ReadOrThrow(templ.Write(CString(Path(dir, "Stress_Rest.mtemplate"))) == 0, "template not written");
     },
     0666, false},
    {"PageTemplateByName", kTemplatePageExtension,
     [](const std::string &dir) {
         WriteBytes(Path(dir, "Two_Up.templatepage"), PageTemplateFile("Two Up", {"Top", "Bottom"}));
     },
     [](const std::string &dir) {
         // The target has the name of the existing file, so the new page takes its place and the
         // folder holds one file before and after. There is no state with both, which is why the
         // case does not set replacesOld.
         CTemplatePageData page;
         std::string error;
         ReadOrThrow(page.ReadFromFile(CString(TheSources().newPage), &error), "page template");
         CTemplatePageSaver saver;
         saver.Create(Path(dir, "Two_Up.templatepage").c_str());
         saver.SetTemplate(&page);
         saver.WriteAll();
     },
     0644, false},
    {"ContrastPresetByName", kContrastPredefExtension,
     [](const std::string &dir) { WriteBytes(Path(dir, "Bone_Scan.precnt"), ReadBytes(TheSources().preset)); },
     [](const std::string &dir) {
         CContrastPredef preset;
         ReadOrThrow(preset.ReadFromFile(CString(TheSources().preset)), "preset");
         // The preset comes from the same bytes as the old file, so a value has to change.
         // Otherwise the states before and after would be equal and the walks could not tell a
         // finished write from one that did not happen.
         preset.m_fGamma = 2.0f;
         CContrastPredefSaver saver;
         saver.Create(Path(dir, "Bone_Scan.precnt").c_str());
         saver.SetObject(&preset);
         saver.WriteAll();
     },
     0644, false},
    {"UserButtonByName", kUserDefButtonExtension,
     [](const std::string &dir) { WriteBytes(Path(dir, "My_Viewer.userbutton"), ReadBytes(TheSources().button)); },
     [](const std::string &dir) {
         CUserDefButtonData button;
         ReadOrThrow(button.ReadFromFile(TheSources().button.c_str()), "button");
         // Only the command line is edited and the label is kept, so the button goes back under
         // the name it already has.
         button.m_commandLine = "/usr/bin/viewer --slow";
         button.WriteToFolder(dir.c_str());
     },
     0644, false},
    {"NewUserButton", kUserDefButtonExtension,
     [](const std::string &dir) { WriteBytes(Path(dir, "My_Viewer.userbutton"), ReadBytes(TheSources().button)); },
     [](const std::string &dir) {
         CUserDefButtonData button;
         ReadOrThrow(button.ReadFromFile(TheSources().button.c_str()), "button");
         // Here the label is edited instead, which makes it another button beside the old one.
         button.m_label = "Other Viewer";
         button.WriteToFolder(dir.c_str());
     },
     0644, false},
};

// Found by the test framework through the namespace of its argument. Without it the parameter
// would be printed as raw bytes.
void PrintTo(const RecordCase &c, std::ostream *out) { *out << c.id; }

// SetUp performs the write once without a fault and records the folder before and after it. The
// tests then repeat the write with a fault at one step after another and compare the folder with
// those recorded states.
class RecordWriteFaults : public ::testing::TestWithParam<RecordCase> {
protected:
    void SetUp() override
    {
        // Called first, before the mask is changed and before any step is counted, so that the
        // shared files exist when the case's functions use them.
        TheSources();
        // No mask: a record's mode is the writer's doing alone.
        m_oldMask = ::umask(0);
        const RecordCase &c = GetParam();
        // A test's walks write the same record from the same folder: their
        // samples come from one write here, not from a child process each.
        m_kinds.LearnHere([&] { Prepare(); }, [&] { FailureOf([&] { c.write(Dir()); }); });
        // The folder is made afresh because the learning above has already written into it.
        Prepare();
        m_before = RecordFiles(Dir());
        // With no fault armed the write must succeed. A failure here is fatal in SetUp, so the
        // test body is skipped and nothing is compared with a wrong reference state.
        ASSERT_EQ(FailureOf([&] { c.write(Dir()); }), "");
        m_after = RecordFiles(Dir());
        m_both = m_before;
        // insert leaves names that are already present alone, so for a record written over its own
        // name this union still shows the old file. It is consulted only when replacesOld is set,
        // where the old and the new name differ.
        m_both.insert(m_after.begin(), m_after.end());
        ASSERT_TRUE(WorkFiles(Dir()).empty());
    }
    void TearDown() override
    {
        // Takes away a fault that a walk may have left armed, so that it cannot strike in the next
        // test of the same process.
        fileio::testing::Disarm();
        ::umask(m_oldMask);
    }

    const std::string &Dir() const { return m_folder.Path(); }
    // Clearing first also resets the numbering. Were an earlier run's "_01" file still there, the
    // next write would take another number and the folder could not equal m_after.
    void Prepare()
    {
        m_folder.Clear();
        GetParam().makeOld(Dir());
    }
    // The states a stop may leave. For a location replaced by its edited copy they are the old
    // file alone, both files, or the new file alone; for the other cases the middle one is
    // refused.
    bool IsWholeState(const FolderState &now) const
    {
        return now == m_before || now == m_after || (GetParam().replacesOld && now == m_both);
    }

    fileio::testing::TestFolder m_folder;
    mode_t m_oldMask = 0;
    // A sample of each walk's steps under the sanitizers (WalkSample.h); every
    // step in the normal build.
    const fileio::testing::SampledWalks m_sampled;
    fileio::testing::SharedStepKinds m_kinds;
    FolderState m_before, m_after, m_both;
};

TEST_P(RecordWriteFaults, TheWrittenRecordIsWholeAndHasItsMode)
{
    const RecordCase &c = GetParam();
    // If the write changed nothing, the walks would accept any outcome, so the test ends here.
    ASSERT_NE(m_after, m_before);
    int changed = 0;
    for (const auto &[name, file] : m_after) {
        const auto old = m_before.find(name);
        // A file that is unchanged in bytes and mode was not written by the case. For a new record
        // beside an old one this skips the old file and leaves a count of 1.
        if (old != m_before.end() && old->second == file)
            continue;
        ++changed;
        EXPECT_TRUE(HasExtension(name, c.extension)) << name;
        EXPECT_EQ(file.mode, c.newMode) << name;
        EXPECT_NE(file.bytes.find("\r\n"), std::string::npos) << name;
    }
    EXPECT_EQ(changed, 1);
    std::string complaints;
    // The folder still holds what SetUp's write left, because this test writes nothing itself. Its
    // files are all of the case's kind, so the reader must find as many records as there are
    // files.
    EXPECT_EQ(ReadRecordFolder(c.extension, Dir(), &complaints), static_cast<int>(m_after.size()));
    EXPECT_EQ(complaints, "");
}

TEST_P(RecordWriteFaults, AFailingStepLeavesTheOldRecordsOrTheWholeNewOneAndSaysSo)
{
    const RecordCase &c = GetParam();
    // Both are run because the demand on the text differs: a full disk must be named as such,
    // while for an input/output error any text will do.
    for (int error : {ENOSPC, EIO}) {
        SCOPED_TRACE(error == ENOSPC ? "ENOSPC" : "EIO");
        // Set by the write and looked at by the check that follows it. It is assigned on each run,
        // so no text survives from the step before.
        std::string failure;
        int failuresSeen = 0;
        const long steps = fileio::testing::WalkFailures(
            error, [&] { Prepare(); }, [&] { failure = FailureOf([&] { c.write(Dir()); }); },
            [&](long n, bool fired) {
                const FolderState now = RecordFiles(Dir());
                // Here the writer is still alive after the failure and has to remove its own
                // temporary files, unlike in the walk with kills.
                EXPECT_TRUE(WorkFiles(Dir()).empty()) << "step " << n;
                // No fault struck in this run, so the write went through undisturbed and must give
                // the full result without a complaint.
                if (!fired) {
                    EXPECT_EQ(now, m_after) << Describe(now);
                    EXPECT_EQ(failure, "");
                    return;
                }
                EXPECT_TRUE(IsWholeState(now)) << "step " << n << ":\n" << Describe(now);
                // Only a folder still in its old state demands a message. When the new record
                // already stands, the failing step came after it was in place, and either outcome
                // is accepted.
                if (now == m_before) {
                    ++failuresSeen;
                    EXPECT_NE(failure, "") << "step " << n << ": a write that did not happen says so";
                    if (error == ENOSPC) {
                        EXPECT_NE(failure.find("Disk full"), std::string::npos) << failure;
                    }
                }
            });
        EXPECT_GE(steps, 3) << "writes, a flush and the rename at least";
        // Counted afresh for each error. It makes sure that several of the stops really kept the
        // old state, so the check on the message was not passed over throughout.
        EXPECT_GE(failuresSeen, 3);
    }
}

TEST_P(RecordWriteFaults, AKilledWriterLeavesTheOldRecordsOrTheWholeNewOneAndTheNextReadingTidiesUp)
{
    const RecordCase &c = GetParam();
    int leftovers = 0;
    const long steps = fileio::testing::WalkKills(
        [&] { Prepare(); }, [&] { FailureOf([&] { c.write(Dir()); }); },
        [&](long n, bool killed) {
            // Taken before the reading below, which changes the folder by tidying it up. The last
            // check compares with this copy.
            const FolderState now = RecordFiles(Dir());
            if (!killed) {
                EXPECT_EQ(now, m_after) << Describe(now);
            } else {
                EXPECT_TRUE(IsWholeState(now)) << "killed before step " << n << ":\n" << Describe(now);
            }
            const std::vector<std::string> work = WorkFiles(Dir());
            // Counts the stops that left something behind, not the files: a kill that leaves two
            // work files adds 1.
            leftovers += work.empty() ? 0 : 1;
            for (const std::string &name : work) {
                // A leftover has to be recognised as a dead writer's, since that is what allows
                // the reading to remove it.
                EXPECT_TRUE(fileio::IsDeadWritersTemporary(std::string(Dir()) + "/" + name)) << name;
            }

            std::string complaints;
            int records = 0;
            // The expected number comes from what is actually there: 1 or 2 for a location being
            // replaced, depending on the step at which the writer ended.
            for (const auto &entry : now)
                records += HasExtension(entry.first, c.extension) ? 1 : 0;
            EXPECT_EQ(ReadRecordFolder(c.extension, Dir(), &complaints), records) << "killed before step " << n;
            EXPECT_EQ(complaints, "") << "killed before step " << n;
            EXPECT_TRUE(WorkFiles(Dir()).empty()) << "the reading removes the dead writer's files";
            EXPECT_EQ(RecordFiles(Dir()), now) << "and nothing else";
        });
    EXPECT_GE(steps, 3);
    EXPECT_GE(leftovers, 2) << "kills inside the write leave temporary files for the reading to remove";
}

// On a folder without hard links a numbered record's name is first claimed
// by an empty file: while its writer lives the listing passes over it, and
// once the writer is gone the next listing takes the claim away.
TEST(RecordFolderClaims, AClaimedRecordNameIsNotListedAndADeadWritersClaimGoes)
{
    fileio::testing::TestFolder folder;
    const std::string dir = folder.Path();
    // Its content is no valid location, which does not matter because the files are listed here
    // and not read.
    WriteBytes(dir + "/A_00.loc", "a record");
    for (const bool writerGone : {false, true}) {
        SCOPED_TRACE(writerGone ? "its writer gone" : "its writer alive");
        // Both writers belong to this host and differ in whether their process still runs. The
        // names built from them carry that difference into the folder.
        const fileio::WorkFileWriter writer = writerGone ? fileio::WorkFileWriter{fileio::ThisHost(),
                                                                                  fileio::testing::GonePid(), 0}
                                                         : fileio::ThisWriter();
        const std::string work = dir + "/" + fileio::WorkFileName("A_01.loc", 0, ".tmp", writer);
        const std::string journal = dir + "/" + fileio::WorkFileName("A_01.loc", 0, fileio::kClaimSuffix, writer);
        // In a writer's order: the journal, then the claim (never older than it).
        WriteBytes(work, "the record being written");
        // The journal holds the claimed name and the path of the work file, each closed by a zero
        // byte. The zeros are added as characters, because inside a string literal they would end
        // the text early.
        WriteBytes(journal, std::string("A_01.loc") + '\0' + work + '\0');
        ::chmod(journal.c_str(), 0600);
        WriteBytes(dir + "/A_01.loc", "");
        // The result is the same in both rounds, for two reasons: a living writer's claim is
        // passed over, a dead writer's is removed.
        EXPECT_EQ(ListSettingsFiles(dir, "loc"), std::vector<std::string>{"A_00.loc"});
        // Must follow the listing, which does the removing. The count is 1 while the writer lives,
        // as its claim may not be touched, and 0 once it is gone.
        EXPECT_EQ(RecordFiles(dir).count("A_01.loc"), writerGone ? 0u : 1u);
        // Clears the folder for the next round. In the second round some of the files may be gone
        // already, so the results are not looked at.
        for (const std::string &path : {work, journal, dir + "/A_01.loc"})
            ::unlink(path.c_str());
    }
}

// The id becomes the last part of the test's name, so it has to be unique in the table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Records, RecordWriteFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RecordCase> &info) { return std::string(info.param.id); });

}  // namespace
