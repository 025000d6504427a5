// Contrast presets: the "precnt" file read and written, and the interface's
// reading of the factory and user folders with its warnings.
#include <gtest/gtest.h>

#include "ContrastPredefSaver.h"
#include "InterfaceTestSupport.h"
#include "QTXInterface_Private.h"
#include "support/BrondiFailure.h"

namespace {

// The hand-made file and its altered copy are both held to this one list of values, so a reading
// that depends on the file's layout fails here.
void ExpectBoneScan(const CContrastPredef &p)
{
    EXPECT_STREQ(p.m_strName, "Bone Scan");
    EXPECT_TRUE(p.m_bFactoryTemplate);
    EXPECT_TRUE(p.m_bSetRange);
    EXPECT_EQ(p.m_rangeType.m_value, RANGE_PERCENTILE);
    // The numbers come from text, so they are compared with the few units of rounding that
    // EXPECT_FLOAT_EQ allows.
    EXPECT_FLOAT_EQ(p.m_fLow, 0.05f);
    EXPECT_FLOAT_EQ(p.m_fUp, 0.95f);
    EXPECT_TRUE(p.m_bSetGamma);
    EXPECT_FLOAT_EQ(p.m_fGamma, 1.5f);
    // A "set" flag and the value it belongs to are read independently: here the flag is off while
    // the value is on, and the invert pair below has it the other way round.
    EXPECT_FALSE(p.m_bSetUseStudyMinMax);
    EXPECT_TRUE(p.m_bUseStudyMinMax);
    EXPECT_TRUE(p.m_bSetColorTable);
    EXPECT_STREQ(p.m_strColorTableName, "Hot Iron");
    EXPECT_TRUE(p.m_bSetInvertColorTable);
    EXPECT_FALSE(p.m_bInvertColorTable);
}

// A preset file with the given name, factory flag and range type name.
std::string PresetText(const std::string &name, bool factory, const std::string &range = "percent")
{
    // Range limits, gamma and color table are left out, so tests using this text can rely only on
    // the name, the factory flag and the range type.
    return SettingsLines({{"Contrast Predefined saver", ""},
                          {"contrast name", name},
                          {"factory template", factory ? "true" : "false"},
                          {"rangetype", range},
                          {"end of contrast predefined saver", ""}});
}

}  // namespace

TEST(ContrastPredefFile, HandMadeFileReadsWithItsValues)
{
    CContrastPredef p;
    ASSERT_TRUE(p.ReadFromFile(FixturePath("Bone_Scan.precnt")));
    ExpectBoneScan(p);
    // The preset remembers the path it was read from, which the folder tests use to tell which of
    // two files of one name was kept.
    EXPECT_EQ(p.m_strFileName.str(), FixturePath("Bone_Scan.precnt"));
}

TEST(ContrastPredefFile, LineFeedsCapitalsAndAnyKeyOrderReadTheSame)
{
    TempFolder dir("precnt");
    std::string text = ReadBytes(FixturePath("Bone_Scan.precnt"));
    text = Replaced(text, "\r\n", "\n");
    // The range name is a value, not a key, so this checks that values too are matched without
    // regard to case.
    text = Replaced(text, "percentile", "PERCENTILE");
    text = Replaced(text, "       rangetype :=", "  RangeType    :=");
    WriteBytes(dir.file("b.precnt"), text);
    CContrastPredef p;
    ASSERT_TRUE(p.ReadFromFile(dir.file("b.precnt")));
    ExpectBoneScan(p);
}

TEST(ContrastPredefFile, WrittenPresetEqualsTheHandMadeFile)
{
    TempFolder dir("precnt");
    CContrastPredef p;
    ASSERT_TRUE(p.ReadFromFile(FixturePath("Bone_Scan.precnt")));
    CContrastPredefSaver saver;
    saver.Create(dir.file("out.precnt").c_str());
    saver.SetObject(&p);
    saver.WriteAll();
    // The comparison is byte for byte, so key order, blanks, line ends and number formatting are
    // all fixed; a change to the writer's layout needs the fixture changed with it.
    EXPECT_EQ(ReadBytes(dir.file("out.precnt")), ReadBytes(FixturePath("Bone_Scan.precnt")));
}

TEST(ContrastPredefFile, FailuresAndOddValues)
{
    TempFolder dir("precnt");
    // A key of another settings file.
    std::string text = Replaced(ReadBytes(FixturePath("Bone_Scan.precnt")), "contrast name", "  label      ");
    WriteBytes(dir.file("bad.precnt"), text);
    CContrastPredef p;
    // The exception arrives as a pointer this test has to release, so everything wanted from it is
    // checked before Delete.
    CBrondiException *e = Caught([&] { p.ReadFromFile(dir.file("bad.precnt")); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->GetMessageList()[0]),
              "Unknown key [label] in contrast saver '" + dir.file("bad.precnt") + "'.");
    EXPECT_EQ(std::string(e->GetCategoryList()[0]), "Sanity check");
    // rfind with start 0 matches only at the beginning, so whatever follows the method name in the
    // context is left open.
    EXPECT_EQ(std::string(e->GetContextList()[0]).rfind("CContrastPredefSaver::DoItemUnknown", 0), 0u);
    e->Delete();
    // A reading that throws leaves the new preset without a file name.
    EXPECT_TRUE(p.m_strFileName.IsEmpty());

    // No header: not read, no error.
    WriteBytes(dir.file("nohead.precnt"), "   contrast name := X\r\n");
    EXPECT_FALSE(p.ReadFromFile(dir.file("nohead.precnt")));

    // A range name that matches no row reads as -253, and is never written back.
    WriteBytes(dir.file("odd.precnt"), PresetText("Odd", false, "logarithmic"));
    // An unknown range name does not fail the reading; the bad value is met only when the preset
    // is written, below.
    ASSERT_TRUE(p.ReadFromFile(dir.file("odd.precnt")));
    EXPECT_EQ(p.m_rangeType.m_value, -253);
    CContrastPredefSaver saver;
    saver.Create(dir.file("odd_out.precnt").c_str());
    saver.SetObject(&p);
    // Failure gives "no failure" when nothing is thrown, so this asks for an error without fixing
    // its wording.
    EXPECT_NE(Failure([&] { saver.WriteAll(); }), "no failure");
    // The failed write must leave no partial file that a later start could pick up.
    EXPECT_FALSE(std::filesystem::exists(dir.file("odd_out.precnt")));

    // Binding twice, binding nothing, writing unbound.
    CContrastPredefSaver twice;
    twice.SetObject(&p);
    EXPECT_EQ(Failure([&] { twice.SetObject(&p); }), "SetObject called more than once ");
    CContrastPredefSaver unbound;
    EXPECT_EQ(Failure([&] { unbound.SetObject(nullptr); }), "Called with null object ");
}

// Each test gets its own folders and interface object. The user folder lies inside the factory
// folder, so the tests also rely on the factory reading not descending into subfolders.
class ContrastFolders : public ::testing::Test {
protected:
    void Put(const std::string &folder, const std::string &file, const std::string &name, bool factory)
    {
        // Nothing is put between the two names, so folder must end with its own separator.
        WriteBytes(folder + file, PresetText(name, factory));
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        // Names come in list order, with "*" after a preset marked factory, so one comparison
        // checks order, names and flags.
        for (const CContrastPredef &p : qtx.m_contrastPredefs)
            names.push_back(p.m_strName.str() + (p.m_bFactoryTemplate ? "*" : ""));
        return names;
    }

    // Members are built in this order: root must come before the two folders made in it.
    TempFolder root{"contrast"};
    std::string factory = MakeFolder(root.path().string(), "Contrast");
    std::string user = MakeFolder(root.path().string(), "Contrast/user");
    MessageBoxRecorder boxes;
    CQTXInterface_Private qtx;
};

TEST_F(ContrastFolders, UserPresetReplacesFactoryPresetOfItsName)
{
    Put(factory, "a.precnt", "Cardiac", true);
    Put(factory, "b.precnt", "Bone", true);
    Put(user, "c.precnt", "Cardiac", false);
    qtx.ReadContrastPredef(factory.c_str(), user.c_str());
    // The user's preset takes over the place of the one it replaces: Cardiac*, Bone* becomes
    // Cardiac, Bone*, so Bone keeps index 1.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Cardiac", "Bone*"}));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(qtx.ContrastPredefIndexFromName("Bone"), 1);
    // Preset names are looked up with regard to case, and -1 means not found.
    EXPECT_EQ(qtx.ContrastPredefIndexFromName("bone"), -1);
}

TEST_F(ContrastFolders, SecondPresetOfOneNameIsSkippedWithOneWarning)
{
    struct Case {
        const char *what;
        // In each row both flags are equal, so the first file stays wherever the files lie. In the
        // test above a preset marked factory gave way to one that was not.
        bool firstInFactory, secondInFactory, firstFlag, secondFlag;
    } cases[] = {
        {"two factory files", true, true, true, true},
        {"two user files", false, false, false, false},
        {"user file marked factory", true, false, true, true},
        {"factory file not marked", true, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // This removes the nested user folder too; the next call then finds nothing, which
        // remove_all does not treat as an error.
        std::filesystem::remove_all(factory);
        std::filesystem::remove_all(user);
        MakeFolder(root.path().string(), "Contrast");
        MakeFolder(root.path().string(), "Contrast/user");
        boxes.boxes.clear();
        Put(c.firstInFactory ? factory : user, "a1.precnt", "Lung", c.firstFlag);
        Put(c.secondInFactory ? factory : user, "a2.precnt", "Lung", c.secondFlag);
        qtx.ReadContrastPredef(factory.c_str(), user.c_str());
        // The same interface object serves all the cases, so a size of 1 also shows that each
        // reading starts the list afresh.
        ASSERT_EQ(qtx.m_contrastPredefs.GetSize(), 1);
        EXPECT_EQ(qtx.m_contrastPredefs[0].m_strFileName.str(), (c.firstInFactory ? factory : user) + "a1.precnt");
        ASSERT_EQ(boxes.boxes.size(), c.firstInFactory ? 1u : 2u);  // no factory preset: one more warning
        EXPECT_EQ(boxes.boxes[0].caption, "Warning");
        EXPECT_EQ(boxes.boxes[0].text, "Warning: two predefined contrast files have title \"Lung\". Only adding 1.\n");
        EXPECT_EQ(boxes.boxes[0].type, MB_ICONEXCLAMATION | MB_OK);
    }
}

TEST_F(ContrastFolders, EmptyFoldersAreReported)
{
    qtx.ReadContrastPredef(factory.c_str(), user.c_str());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // With both folders empty there is one joint warning, not one for each. The text is matched
    // exactly, including the two blanks after "Warning:", where the factory-only warning below has
    // one.
    EXPECT_EQ(boxes.boxes[0].text, "Warning:  did not find any predefined contrast files (*.precnt) in \"" + factory
                                       + "\" or \"" + user + "\"\n");

    // The user's presets are read although the factory folder has none.
    boxes.boxes.clear();
    Put(user, "u.precnt", "Mine", false);
    qtx.ReadContrastPredef(factory.c_str(), user.c_str());
    EXPECT_EQ(Names(), (std::vector<std::string>{"Mine"}));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              "Warning: did not find any predefined contrast files (*.precnt) in \"" + factory + "\"\n");
}

TEST_F(ContrastFolders, ErrorInAFileEndsTheReadingKeepingWhatCameBefore)
{
    Put(factory, "a.precnt", "Cardiac", true);
    Put(user, "b.precnt", "Mine", false);
    WriteBytes(user + "c.precnt", Replaced(PresetText("Bad", false), "contrast name", "  location name"));
    EXPECT_EQ(Failure([&] { qtx.ReadContrastPredef(factory.c_str(), user.c_str()); })
                  .rfind("Unknown key [location name] in contrast saver", 0),
              0u);
    // Mine is missing although b.precnt is good and sorts before the bad file: only the factory
    // preset remains, so one bad user file can cost the user's other presets.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Cardiac*"}));
}

TEST(ContrastDefault, BuiltInPresetHasTheDefaultValues)
{
    CQTXInterface_Private qtx;
    // The fields are first given values other than the defaults, so the checks can tell a field
    // that is reset (gamma, color table) from one left alone (the factory flag).
    qtx.m_defaultContrastPredef.m_bFactoryTemplate = true;
    qtx.m_defaultContrastPredef.m_bSetGamma = true;
    qtx.m_defaultContrastPredef.m_strColorTableName = "Hot";
    qtx.InitDefaultContrastPredef();
    const CContrastPredef &p = qtx.m_defaultContrastPredef;
    EXPECT_STREQ(p.m_strName, "Default");
    EXPECT_STREQ(p.m_strColorTableName, "Gray Scale");
    EXPECT_FALSE(p.m_bSetGamma);
    EXPECT_EQ(p.m_rangeType.GetName(), "percent");
    EXPECT_TRUE(p.m_bUseStudyMinMax);
    EXPECT_TRUE(p.m_bFactoryTemplate);  // fields it does not set keep their values
}
