// The interface's page templates, templates and selection profiles read from
// their folders, with the collected warnings; writing and editing profiles
// and templates through scripted editors.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "InterfaceTestSupport.h"
#include "QTXInterface_Private.h"
#include "SettingsEditSeams.h"
#include "TemplateFiles.h"
#include "support/BrondiFailure.h"

namespace {

// Records the Error dialog and runs scripted editors.
class ScriptedDialogs {
public:
    using ProfileStep = std::function<int(CSelectionProfile &)>;
    using TemplateStep = std::function<int(CTemplateData &)>;

    ScriptedDialogs()
    {
        m_oldError = SetErrorDialog([this](CQTXInterface_Private &, const char *message, const char *details, CWnd *) {
            errors.push_back({message, details});
        });
        // The name is noted before the script is looked at, so an opening that ends in Cancel is
        // recorded too. A run of three steps followed by Cancel therefore leaves four names in
        // profilesSeen.
        m_oldProfile = SetSelectionProfileEditDialog([this](CQTXInterface_Private &, CSelectionProfile &p, int, CWnd *) {
            profilesSeen.push_back(p.m_strName);
            // Running out of steps means Cancel. This is what ends an edit that keeps opening the
            // editor again, so a test queues just the openings it wants answered otherwise.
            if (profileSteps.empty())
                return IDCANCEL;
            // The step is copied out before pop_front, because the reference front gives is dead
            // once the element is removed.
            ProfileStep step = profileSteps.front();
            profileSteps.pop_front();
            return step(p);
        });
        // Works through templateSteps as the profile hook does its own queue, Cancel when empty
        // included, but keeps no list of the names it saw.
        m_oldTemplate = SetMPTemplateEditDialog(
            [this](CQTXInterface_Private &, CTemplateData &t, const CTemplatePageDataArray &, CString &, CWnd *) {
                if (templateSteps.empty())
                    return IDCANCEL;
                TemplateStep step = templateSteps.front();
                templateSteps.pop_front();
                return step(t);
            });
    }
    // The hooks point into this object, so they have to be gone before its members are; a dialog
    // opened later would otherwise write into destroyed vectors.
    ~ScriptedDialogs()
    {
        SetErrorDialog(m_oldError);
        SetSelectionProfileEditDialog(m_oldProfile);
        SetMPTemplateEditDialog(m_oldTemplate);
    }

    std::vector<ShownError> errors;
    std::deque<ProfileStep> profileSteps;
    std::vector<std::string> profilesSeen;
    std::deque<TemplateStep> templateSteps;

private:
    ErrorDialog m_oldError;
    SelectionProfileEditDialog m_oldProfile;
    MPTemplateEditDialog m_oldTemplate;
};

// Builds a profile file with one level holding one rule. Neither name is checked here, so a test
// can name a template that does not exist, and studyId lets two files of the same profile name
// differ in content.
std::string ProfileText(const std::string &name, const std::string &templ, const std::string &studyId = "Stress")
{
    return SettingsLines({{"Selection Profile Saver file", ""},
                          {"profile name", name},
                          {"mp template name", templ},
                          {"begin level", ""},
                          {"match level", "0"},
                          {"begin rule", ""},
                          {"mp study id", studyId},
                          {"end of Selection Profile file", ""}});
}

}  // namespace

// Gives each test its own three folders and an interface object pointed at them. Create is not
// called: the paths go straight into m_userConfig, and a test writes its files first and then
// calls the reader it is about.
class TemplateFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests join these paths and file names with a plain +, so each must end in a slash.
        // Without it a file would land beside the folder under a run-together name, and the
        // readers would not find it.
        factory = MakeFolder(root.path().string(), "Templates");
        user = MakeFolder(root.path().string(), "UserTemplates");
        connections = MakeFolder(root.path().string(), "Connections", 0700);
        qtx.m_userConfig.m_strTemplateDir = factory.c_str();
        qtx.m_userConfig.m_strUserTemplateDir = user.c_str();
        qtx.m_userConfig.m_strConnectionsDir = connections.c_str();
    }

    // Gives the titles in array order, so that comparing with a list checks the order and the
    // number of pages as well as their names.
    std::vector<std::string> PageNames() const
    {
        std::vector<std::string> names;
        for (const CTemplatePageData &p : qtx.m_templatePages)
            names.push_back(p.m_strName.str());
        return names;
    }
    std::vector<std::string> TemplateNames() const
    {
        std::vector<std::string> names;
        for (const CTemplateData &t : qtx.m_templates)
            names.push_back(t.m_strName.str());
        return names;
    }
    // The message boxes with this caption (reading profiles may show others).
    std::vector<RecordedBox> Boxes(const std::string &caption) const
    {
        // Collects copies in the order the boxes were shown, so index 0 is the earliest with that
        // caption.
        std::vector<RecordedBox> found;
        for (const RecordedBox &b : boxes.boxes)
            if (b.caption == caption)
                found.push_back(b);
        return found;
    }
    std::vector<std::string> ProfileNames() const
    {
        std::vector<std::string> names;
        for (const CSelectionProfile &p : qtx.m_selectionProfiles)
            names.push_back(p.m_strName);
        return names;
    }
    void ReadPages()
    {
        // Both reports start with leftover text, so a test expecting an empty one also proves that
        // the reader clears what was there, not just that it added nothing.
        factoryMessages = userMessages = "old";
        qtx.ReadTemplatePages(factory.c_str(), user.c_str(), &factoryMessages, &userMessages);
    }
    // Page template "Two Up" in the factory folder, templates as given.
    void PutTemplates(const std::vector<std::pair<std::string, std::string>> &factoryFiles,
                      const std::vector<std::pair<std::string, std::string>> &userFiles = {})
    {
        // The page file has to be there before templates are read: a template whose page title is
        // not found is reported and dropped, as "Missing Page" is in one of the tests.
        WriteBytes(factory + "Two_Up.templatepage", PageTemplateFile("Two Up", {"Top", "Bottom"}, true));
        for (const auto &[file, text] : factoryFiles)
            WriteBytes(factory + file, text);
        for (const auto &[file, text] : userFiles)
            WriteBytes(user + file, text);
    }

    // Members are destroyed in reverse order, so dialogs puts the old hooks back while qtx still
    // exists, and the folders under root go last, after the objects that use them.
    TempFolder root{"templates"};
    std::string factory, user, connections;
    CQTXInterface_Private qtx;
    MessageBoxRecorder boxes;
    ScriptedDialogs dialogs;
    CString factoryMessages, userMessages;
};

TEST_F(TemplateFolders, EmptyFactoryFolderGivesTheBuiltInPageTemplateAndTheUserOnes)
{
    WriteBytes(user + "a.templatepage", PageTemplateFile("Mine", {"Any"}));
    ReadPages();
    EXPECT_EQ(factoryMessages.str(), "Warning:  did not find any template pages (*.templatepage) in \"" + factory +
                                         "\"\n");
    EXPECT_TRUE(userMessages.IsEmpty());
    // With no factory page the built-in one stands in, and the user's page follows it. The missing
    // factory pages are a warning, not a reason to stop.
    EXPECT_EQ(PageNames(), (std::vector<std::string>{"Internal Default", "Mine"}));
}

TEST_F(TemplateFolders, AFactoryFileMayNotReplaceTheInternalDefault)
{
    WriteBytes(factory + "a.templatepage", PageTemplateFile("Internal Default", {"Any"}, true));
    WriteBytes(factory + "b.templatepage", PageTemplateFile("Other", {"Any"}, true));
    WriteBytes(user + "c.templatepage", PageTemplateFile("Mine", {"Any"}));
    ReadPages();
    EXPECT_EQ(factoryMessages.str(),
              "ERROR: The internal default page template \"Internal Default\" may not be replaced by a file.\n");
    // "Mine" is not in the list: after this error in the factory folder the user's page is not
    // added, although its file is well formed.
    EXPECT_EQ(PageNames(), (std::vector<std::string>{"Internal Default", "Other"}));
    // The path tells which record sits at index 0: the one read from a.templatepage, since the
    // title alone would be the same for the built-in page.
    EXPECT_EQ(qtx.m_templatePages[0].m_strFileName.str(), factory + "a.templatepage");
}

TEST_F(TemplateFolders, SameNamesAndUserReplacementsOfFactoryPageTemplates)
{
    // The two "Twice" files differ in their series name, so the check on "First" below shows that
    // the file earlier in name order is the one kept.
    WriteBytes(factory + "a.templatepage", PageTemplateFile("Twice", {"First"}, true));
    WriteBytes(factory + "b.templatepage", PageTemplateFile("Twice", {"Second"}, true));
    WriteBytes(factory + "c.templatepage", PageTemplateFile("Replaced", {"Factory"}, true));
    WriteBytes(user + "d.templatepage", PageTemplateFile("Replaced", {"User"}, false));
    WriteBytes(user + "e.templatepage", PageTemplateFile("Internal Default", {"Own"}, false));
    // Swapping the "apply many" line for an unknown key makes the file unreadable, so "Mine" must
    // be missing from the list and named in the user report.
    WriteBytes(user + "f.templatepage", Replaced(PageTemplateFile("Mine", {"A"}), SettingsLines({{"apply many", "false"}}),
                                                 SettingsLines({{"no such key", "1"}})));
    ReadPages();
    EXPECT_EQ(factoryMessages.str(), "Warning: two template pages have title \"Twice\" only adding 1.\n");
    EXPECT_EQ(userMessages.str(), "Template Page File '" + user + "f.templatepage': error reading.\n" +
                                      "    Unknown key [no such key] in template page saver '" + user +
                                      "f.templatepage'.");
    // The user's "Replaced" takes the place of the factory page without a warning. A user file may
    // also carry the title "Internal Default", which is an error for a factory file.
    EXPECT_EQ(PageNames(), (std::vector<std::string>{"Twice", "Replaced", "Internal Default"}));
    EXPECT_EQ(qtx.m_templatePages[0].m_Series[0].m_strName.str(), "First");
    EXPECT_EQ(qtx.m_templatePages[1].m_Series[0].m_strName.str(), "User");
    EXPECT_EQ(qtx.m_templatePages[2].m_Series[0].m_strName.str(), "Own");
}

TEST_F(TemplateFolders, EachFileIsReadIntoAFreshRecord)
{
    // This file sets a name and the factory flag. If the reader used one record for both files,
    // those values would show up in the second.
    WriteBytes(factory + "a.templatepage", PageTemplateFile("First", {"A"}, true));
    // The second file has no name, modality, flags or limits of its own.
    WriteBytes(factory + "b.templatepage", SettingsLines({{"template page saver", ""}, {"end of template saver", ""}}));
    CTemplatePageDataArray pages;
    CString messages = "old";
    // Called directly rather than through qtx, so the array holds just the records of the two
    // files, with no built-in page added.
    ReadPageTemplateFolder(pages, factory.c_str(), &messages);
    EXPECT_TRUE(messages.IsEmpty());
    ASSERT_EQ(pages.GetSize(), 2);
    // A file without a name is still added, with an empty title. The checks that follow pin the
    // values a record has when its file says nothing.
    EXPECT_TRUE(pages[1].m_strName.IsEmpty());
    EXPECT_FALSE(pages[1].m_bFactoryTemplate);
    EXPECT_EQ(pages[1].m_Modality.m_value, MODALITY_ANY);
    EXPECT_EQ(pages[1].m_nMinSeries, 0);
    EXPECT_FALSE(pages[1].m_bSetColorTable);

    // The second template has its modality and name lines cut out by replacing them with nothing,
    // so whatever stands in those fields cannot come from its own file.
    PutTemplates({{"a.mtemplate", TemplateFile("One", "Two Up", true)},
                  {"b.mtemplate", Replaced(Replaced(TemplateFile("Two"), SettingsLines({{"modality", "Nuclear"}}), ""),
                                           SettingsLines({{"template name", "Two"}}), "")}});
    // Templates look up their page by title, so the pages are loaded first. Null for both reports
    // is accepted here.
    qtx.ReadTemplatePages(factory.c_str(), user.c_str(), nullptr, nullptr);
    CTemplateDataArray templates;
    ReadTemplateFolder(templates, factory.c_str(), qtx.m_templatePages, CContrastPredefArray(), &messages);
    EXPECT_TRUE(messages.IsEmpty()) << messages.str();
    ASSERT_EQ(templates.GetSize(), 2);
    EXPECT_TRUE(templates[1].m_strName.IsEmpty());
    EXPECT_EQ(templates[1].m_Modality.m_value, MODALITY_ANY);
    EXPECT_FALSE(templates[1].m_bFactoryTemplate);
}

TEST_F(TemplateFolders, TemplatesAreReadFactoryFirstWithOneReport)
{
    // Passes true where the user's "Replaced" page in the earlier test passed false. That one
    // replaced the factory page silently; this one is dropped with a warning, so the flag in the
    // file decides between the two.
    WriteBytes(user + "x.templatepage", PageTemplateFile("Two Up", {"Top"}, true));  // same title as the factory one
    PutTemplates({{"a.mtemplate", TemplateFile("Shared", "Two Up", true)},
                  {"b.mtemplate", TemplateFile("Broken", "Missing Page")}},
                 {{"c.mtemplate", TemplateFile("Shared")}, {"d.mtemplate", TemplateFile("Mine")}});
    // One call reads the pages and then the templates that need them, which is why the report
    // below has page warnings in it as well.
    qtx.ReadTemplates(factory.c_str(), user.c_str());
    // Four template files leave two names: "Broken" has no page, and the user's "Shared" loses to
    // the factory one, as the factory flag on entry 0 confirms.
    EXPECT_EQ(TemplateNames(), (std::vector<std::string>{"Shared", "Mine"}));
    EXPECT_TRUE(qtx.m_templates[0].m_bFactoryTemplate);
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].message, "Warnings reading template files");
    // The sections come user first, although the factory folder is read first, and a section with
    // nothing to say is left out. Lines are indented by four blanks under their heading, and the
    // detail of a file's error by eight.
    EXPECT_EQ(dialogs.errors[0].details,
              "User Template Page Warnings:\n"
              "    Warning: two template pages have title \"Two Up\" only adding 1.\n"
              "\n"
              "User Template Warnings:\n"
              "    Warning: two templates have title \"Shared\" only adding 1.\n"
              "\n"
              "Factory Template Warnings:\n"
              "    Template File '" + factory + "b.mtemplate': error reading.\n"
              "        Page template 'Missing Page' not found");
}

TEST_F(TemplateFolders, NoTemplatesAtAll)
{
    qtx.ReadTemplates(factory.c_str(), user.c_str());
    EXPECT_TRUE(qtx.m_templates.IsEmpty());
    EXPECT_EQ(PageNames(), std::vector<std::string>{"Internal Default"});
    ASSERT_EQ(dialogs.errors.size(), 1u);
    // The lack of templates concerns both folders together, so it stands under the plain
    // "Warnings" heading. An empty user folder gives no page warning of its own.
    EXPECT_EQ(dialogs.errors[0].details,
              "Factory Template Page Warnings:\n"
              "    Warning:  did not find any template pages (*.templatepage) in \"" + factory + "\"\n"
              "\n"
              "Warnings:\n"
              "    Warning: did not find any templates (*.mtemplate) in \"" + factory + "\" or \"" + user + "\"\n");
}

TEST_F(TemplateFolders, LookUpsAndTheDefaultTemplate)
{
    PutTemplates({{"a.mtemplate", TemplateFile("a_b")}, {"b.mtemplate", TemplateFile("Case")}});
    qtx.ReadTemplates(factory.c_str(), user.c_str());
    EXPECT_EQ(qtx.TemplateIndexFromName("Case"), 1);
    // The plain look-up compares case; -1 means not found.
    EXPECT_EQ(qtx.TemplateIndexFromName("case"), -1);
    // The clean-name look-up treats an underscore as a blank, so "a b" finds "a_b", but it still
    // compares case, as the next check shows.
    EXPECT_EQ(qtx.TemplateIndexFromCleanName("a b"), 0);
    EXPECT_EQ(qtx.TemplateIndexFromCleanName("A B"), -1);
    EXPECT_EQ(qtx.TemplatePageIndexFromName("Two Up"), 0);
    // The built-in page comes after the factory page here, so its index is not fixed at 0 and has
    // to be looked up by name.
    EXPECT_EQ(qtx.TemplatePageIndexFromName("Internal Default"), 1);
    qtx.InitDefaultTemplate();
    EXPECT_EQ(qtx.m_defaultTemplate.m_strName.str(), "Default");
    EXPECT_EQ(qtx.m_defaultTemplate.IsValid(), 1);
    EXPECT_TRUE(qtx.m_defaultTemplate.m_bPagesResolved);
}

TEST_F(TemplateFolders, EditMPTemplateWritesIntoTheUserFolderAndReadsAgain)
{
    PutTemplates({{"a.mtemplate", TemplateFile("Base", "Two Up", true)}});
    ::rmdir(user.c_str());
    // The empty user folder has just been removed. Reading has to manage without it, and the save
    // further down has to make it again, or the listing there would find no file.
    qtx.ReadTemplates(factory.c_str(), user.c_str());
    ASSERT_EQ(TemplateNames(), std::vector<std::string>{"Base"});

    // A copy, not a reference: a successful edit reads the templates again, which refills the
    // array this record came from.
    CTemplateData start = qtx.m_templates[0];
    // With no step queued the editor cancels. The result is 0 here, after a save and after a
    // failed save, so these checks rely on the folder and the list to tell what happened.
    EXPECT_EQ(qtx.EditMPTemplate(start), 0);  // cancelled
    EXPECT_EQ(TemplateNames(), std::vector<std::string>{"Base"});

    dialogs.templateSteps.push_back([&](CTemplateData &t) {
        t.m_strName = "My Copy";
        t.m_bFactoryTemplate = FALSE;
        // The file name asked for has no number; the writer adds one, giving My_Copy_00.mtemplate.
        t.m_strFileName = (user + "My_Copy.mtemplate").c_str();
        return IDOK;
    });
    EXPECT_EQ(qtx.EditMPTemplate(start), 0);
    // The editor changes a working copy, so the caller's record keeps its old name even after a
    // save.
    EXPECT_EQ(start.m_strName.str(), "Base");
    EXPECT_EQ(FolderNames(user), std::vector<std::string>{"My_Copy_00.mtemplate"});
    EXPECT_EQ(TemplateNames(), (std::vector<std::string>{"Base", "My Copy"}));

    // A template the editor left invalid is not written, and the user is told.
    dialogs.errors.clear();
    dialogs.templateSteps.push_back([&](CTemplateData &t) {
        t.m_nInitialPage = 5;
        t.m_strFileName = (user + "Bad.mtemplate").c_str();
        return IDOK;
    });
    EXPECT_EQ(qtx.EditMPTemplate(start), 0);
    // The same single file as before: the refused template left nothing behind, not even a partial
    // file.
    EXPECT_EQ(FolderNames(user), std::vector<std::string>{"My_Copy_00.mtemplate"});
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.back().caption, "Template Not Saved");
    EXPECT_NE(boxes.boxes.back().text.find("Error saving template"), std::string::npos);
}

TEST_F(TemplateFolders, SelectionProfilesAreReadWithTheirTemplates)
{
    PutTemplates({{"a.mtemplate", TemplateFile("Perfusion")}});
    WriteBytes(connections + "a.selprofile", ProfileText("Chest", "Perfusion"));
    WriteBytes(connections + "b.selprofile", ProfileText("chest", "Perfusion"));
    WriteBytes(connections + "c.selprofile", ProfileText("Lonely", "No Such Template"));
    WriteBytes(connections + "d.selprofile", SettingsLines({{"Selection Profile Saver file", ""}, {"bad key", ""}}));
    // Reading templates also reads the profiles, after the templates, because each profile is tied
    // to its template by name at that point.
    qtx.ReadTemplates(factory.c_str(), user.c_str());
    // "chest" counts as a second "Chest", since profile names ignore case, and the first file
    // wins. "Lonely" is kept although its template is unknown; its m_Template simply stays empty.
    EXPECT_EQ(ProfileNames(), (std::vector<std::string>{"Chest", "Lonely"}));
    EXPECT_EQ(qtx.m_selectionProfiles[0].m_Template.m_strName.str(), "Perfusion");
    EXPECT_TRUE(qtx.m_selectionProfiles[1].m_Template.m_strName.IsEmpty());
    // One box each for b, c and d, in file order. Unlike template warnings, which are gathered
    // into one dialog, these are shown one at a time.
    ASSERT_EQ(boxes.boxes.size(), 3u);
    EXPECT_EQ(boxes.boxes[0].caption, "Multiple Definitions of Selection Profile");
    EXPECT_EQ(boxes.boxes[0].text, "There are two Selection Profiles with the name 'chest' : '" + connections +
                                       "a.selprofile' and '" + connections + "b.selprofile' only adding the one "
                                       "specified in '" + connections + "a.selprofile'");
    EXPECT_EQ(boxes.boxes[1].text, "Warning - Selection Profile 'Lonely' uses invalid template 'No Such Template' "
                                   "(file " + connections + "c.selprofile)\n");
    EXPECT_EQ(boxes.boxes[2].caption, "Selection Profile Read Error");
    EXPECT_EQ(boxes.boxes[2].text, "Error Reading Selection Profile '" + connections +
                                       "d.selprofile':\r\nSanity checkUnknown key [bad key] in Selection Profile Saver.");
    EXPECT_EQ(boxes.boxes[2].type, static_cast<UINT>(MB_OK));
    EXPECT_EQ(qtx.SelectionProfileIndexFromName("CHEST"), 0);
    EXPECT_EQ(qtx.SelectionProfileIndexFromName("none"), -1);
}

TEST_F(TemplateFolders, CleanedNamesFindProfiles)
{
    WriteBytes(connections + "a.selprofile", ProfileText("Stress_Rest", ""));
    qtx.ReadSelectionProfiles("");
    // Both names are cleaned before they are compared and case is ignored, so an underscore, a
    // blank and a question mark match each other. The clean look-up for templates, by contrast,
    // keeps case.
    EXPECT_EQ(qtx.SelectionProfileIndexFromName("stress rest"), 0);
    EXPECT_EQ(qtx.SelectionProfileIndexFromName("stress?rest"), 0);
}

TEST_F(TemplateFolders, WritingAProfileReplacesTheOneOfTheSameNameOnlyAfterTheNewFileIsWritten)
{
    WriteBytes(connections + "Chest_00.selprofile", ProfileText("Chest", "T", "Old"));
    qtx.ReadSelectionProfiles("");
    CSelectionProfile profile;
    profile.m_strName = "chest";
    profile.m_strTemplateName = "T";

    boxes.answers = {IDNO};
    // The result 1 says that nothing was written because the user answered No. The question is
    // asked although "chest" and "Chest" differ in case.
    EXPECT_EQ(qtx.WriteSelectionProfile(&profile, true), 1);
    ASSERT_EQ(Boxes("Selection Profile Already Exists").size(), 1u);
    EXPECT_EQ(Boxes("Selection Profile Already Exists")[0].text,
              "There is already a selection profile named 'chest' do you want to overwrite it?");
    EXPECT_EQ(FolderNames(connections), std::vector<std::string>{"Chest_00.selprofile"});

    // A write that fails keeps the old profile and reports the library's exception.
    CSelectionProfile tooLong = profile;
    // A template name of 300 characters is more than the writer takes, which gives a failure at
    // will without touching the disk's permissions.
    tooLong.m_strTemplateName = std::string(300, 't');
    CBrondiException *e = Caught([&] { qtx.WriteSelectionProfile(&tooLong, false); });
    ASSERT_NE(e, nullptr);
    // The exception is thrown as a pointer, so whoever catches it has to release it with Delete.
    e->Delete();
    EXPECT_EQ(FolderNames(connections), std::vector<std::string>{"Chest_00.selprofile"});
    EXPECT_EQ(ProfileNames(), std::vector<std::string>{"Chest"});

    boxes.answers = {IDYES};
    // Yes gives 0. The new file takes the new spelling, and the old Chest_00 is removed once the
    // new one is written, so the folder again holds a single file.
    EXPECT_EQ(qtx.WriteSelectionProfile(&profile, true), 0);
    EXPECT_EQ(FolderNames(connections), std::vector<std::string>{"chest_00.selprofile"});
    EXPECT_EQ(ProfileNames(), std::vector<std::string>{"chest"});

    // Its own name: no question, the file replaced.
    EXPECT_EQ(qtx.WriteSelectionProfile(&profile, false), 0);
    // Two questions in total, from the No and the Yes above; neither call that passed false asked
    // anything.
    EXPECT_EQ(Boxes("Selection Profile Already Exists").size(), 2u);
    // The number shows the order of steps: chest_00 is still there while the new file is written,
    // so the next free number, 01, is taken, and chest_00 is removed afterwards.
    EXPECT_EQ(FolderNames(connections), std::vector<std::string>{"chest_01.selprofile"});
}

TEST_F(TemplateFolders, EditSelectionProfileValidatesAsksAndWrites)
{
    WriteBytes(connections + "Other_00.selprofile", ProfileText("Other", ""));
    qtx.ReadSelectionProfiles("");
    CSelectionProfile start;
    start.m_strName = "Mine";
    std::string saved = "none";

    // Cancelled at once.
    EXPECT_EQ(qtx.EditSelectionProfile(start, 0, &saved, nullptr), 1);
    // A cancelled edit returns 1 and leaves the caller's string as it was, so "none" stands for
    // nothing saved.
    EXPECT_EQ(saved, "none");

    // An invalid profile is refused and the editor opens again on the profile as it was;
    // a clash declined reopens it with the edits; then saved under a new name.
    dialogs.profileSteps = {
        [](CSelectionProfile &p) { p.m_strName = ""; return IDOK; },
        [](CSelectionProfile &p) { p.m_strName = "Other"; return IDOK; },
        [](CSelectionProfile &p) { p.m_strName = "Mine Too"; return IDOK; },
    };
    // Answers are used in the order the boxes appear: OK closes the box about the missing name,
    // and No declines to overwrite "Other".
    boxes.answers = {IDOK, IDNO};
    EXPECT_EQ(qtx.EditSelectionProfile(start, 0, &saved, nullptr), 0);
    // The first "Mine" is the cancelled call above. This call opens on "Mine", opens on "Mine"
    // again after the empty name is refused, then on "Other" after the declined clash, where the
    // last step renames it to "Mine Too".
    EXPECT_EQ(dialogs.profilesSeen, (std::vector<std::string>{"Mine", "Mine", "Mine", "Other"}));
    ASSERT_EQ(Boxes("Profile Error").size(), 1u);
    EXPECT_EQ(Boxes("Profile Error")[0].text, "A Selection Profile must have a name.");
    EXPECT_EQ(Boxes("Selection Profile Already Exists").size(), 1u);
    EXPECT_EQ(saved, "Mine Too");
    EXPECT_EQ(FolderNames(connections), (std::vector<std::string>{"Mine_Too_00.selprofile", "Other_00.selprofile"}));
}

// Renamed onto another profile and declined: the working copy now holds that
// name, and the next OK asks again instead of overwriting it.
TEST_F(TemplateFolders, EditSelectionProfileAsksEachTimeTheNameIsAnothers)
{
    WriteBytes(connections + "Mine_00.selprofile", ProfileText("Mine", ""));
    WriteBytes(connections + "Other_00.selprofile", ProfileText("Other", ""));
    qtx.ReadSelectionProfiles("");
    ASSERT_EQ(ProfileNames(), (std::vector<std::string>{"Mine", "Other"}));
    // The contents are kept as well as the names, since a file rewritten under the same name would
    // not show in a folder listing.
    const std::string mine = ReadBytes(connections + "Mine_00.selprofile");
    const std::string other = ReadBytes(connections + "Other_00.selprofile");
    CSelectionProfile start = qtx.m_selectionProfiles[0];
    start.m_Levels.clear();  // its rule names a series of no template: the editor would refuse it

    dialogs.profileSteps = {
        [](CSelectionProfile &p) { p.m_strName = "Other"; return IDOK; },
        [](CSelectionProfile &) { return IDOK; },  // OK again on the name as it stands
        [](CSelectionProfile &p) { p.m_strName = "OTHER"; return IDOK; },  // case ignored
    };
    // One No for each of the three steps. The fourth opening finds no step and cancels, which is
    // where the result 1 comes from.
    boxes.answers = {IDNO, IDNO, IDNO};
    std::string saved = "none";
    EXPECT_EQ(qtx.EditSelectionProfile(start, 0, &saved, nullptr), 1);  // then Cancel
    EXPECT_EQ(dialogs.profilesSeen, (std::vector<std::string>{"Mine", "Other", "Other", "OTHER"}));
    EXPECT_EQ(Boxes("Selection Profile Already Exists").size(), 3u);
    EXPECT_EQ(saved, "none");
    EXPECT_EQ(FolderNames(connections), (std::vector<std::string>{"Mine_00.selprofile", "Other_00.selprofile"}));
    EXPECT_EQ(ReadBytes(connections + "Mine_00.selprofile"), mine);
    EXPECT_EQ(ReadBytes(connections + "Other_00.selprofile"), other);

    // Back on its own name (any case): written without a question.
    dialogs.profileSteps = {[](CSelectionProfile &p) { p.m_strName = "MINE"; return IDOK; }};
    EXPECT_EQ(qtx.EditSelectionProfile(start, 0, &saved, nullptr), 0);
    // Still three, so this save asked nothing: "MINE" is taken as the profile's own name, not as a
    // clash with it.
    EXPECT_EQ(Boxes("Selection Profile Already Exists").size(), 3u);
    // The caller gets the name as it was typed in the editor, not the spelling of the file it
    // replaces.
    EXPECT_EQ(saved, "MINE");
}
