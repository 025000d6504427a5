// Page templates and multi-page templates: their files read and written,
// the section checks, resolving a page against its page template, validity,
// the built-in records and the numbered writing.
#include <gtest/gtest.h>

#include <map>

#include "PtStdy.h"
#include "TemplateData.h"
#include "TemplateFiles.h"
#include "TemplatePageSaver.h"
#include "TemplateSaver.h"
#include "support/BrondiFailure.h"

namespace {

CContrastPredefArray Presets()
{
    CContrastPredefArray presets;
    CContrastPredef bone;
    bone.m_strName = "Bone Scan";
    bone.m_bSetGamma = true;
    bone.m_fGamma = 1.5f;
    bone.m_strColorTableName = "Hot Iron";
    presets.Add(bone);
    return presets;
}

// Leaves Two_Up.templatepage in the folder besides returning it, so a test that lists the folder
// afterwards has to expect that name. The read is checked with EXPECT_TRUE because GoogleTest's
// ASSERT macros cannot be used in a function that returns a value.
CTemplatePageDataArray TwoUp(const std::string &dir)
{
    WriteBytes(dir + "/Two_Up.templatepage", PageTemplateFile("Two Up", {"Top", "Bottom"}));
    CTemplatePageData page;
    std::string error;
    EXPECT_TRUE(page.ReadFromFile((dir + "/Two_Up.templatepage").c_str(), &error)) << error;
    CTemplatePageDataArray pages;
    pages.Add(page);
    return pages;
}

// Reads a page-template text; the error text ("" when it read).
std::string PageReadError(const std::string &path, const std::string &text)
{
    WriteBytes(path, text);
    CTemplatePageData page;
    std::string error;
    // A refusal without a message also comes back as "", so a case that expects "" says that no
    // error was reported, not that the page was read.
    return page.ReadFromFile(path.c_str(), &error) ? "" : error;
}

// A study whose pattern score is looked up by its include pattern.
class ScoredStudy : public CPtStdy {
public:
    std::map<std::string, int> scores;
    // Stands in for the real pattern matching, so a test sets the score of a series through its
    // include pattern alone. The exclude pattern is ignored, a pattern missing from the map scores
    // 0 and a null one is looked up as "".
    int MatchPatterns(const char *include, const char *) override
    {
        auto it = scores.find(include ? include : "");
        return it == scores.end() ? 0 : it->second;
    }
};

}  // namespace

TEST(PageTemplateFile, HandMadeFileReadsWithItsValuesAndWritesBackByteForByte)
{
    TempFolder dir("templatepage");
    // This text is both the input and the expected output. A change to the order or format of the
    // keys in the saver must be matched in the PageTemplateFile helper, or the byte comparison at
    // the end fails.
    const std::string text = PageTemplateFile("Two Up", {"Top", "Bottom"}, true, "Bone Scan");
    WriteBytes(dir.file("a.templatepage"), text);
    CTemplatePageData page;
    // Starts as "old" so that the check for an empty text proves that a successful read clears
    // what an earlier call left there.
    std::string error = "old";
    ASSERT_TRUE(page.ReadFromFile(dir.file("a.templatepage").c_str(), &error)) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(page.m_strName.str(), "Two Up");
    EXPECT_EQ(page.m_strFileName.str(), dir.file("a.templatepage"));
    EXPECT_TRUE(page.m_bFactoryTemplate);
    EXPECT_EQ(page.m_Modality.m_value, MODALITY_NUCLEAR);
    ASSERT_EQ(page.m_SeriesRects.GetSize(), 2);
    EXPECT_EQ(page.m_SeriesRects[0], CRect(0, 0, 100, 50));
    ASSERT_EQ(page.m_TileTypes.GetSize(), 2);
    EXPECT_EQ(page.m_TileTypes[1].m_value, TILE_SMART);
    EXPECT_EQ(page.m_nMinSeries, 1);
    EXPECT_TRUE(page.m_bSetColorTable);
    EXPECT_EQ(page.m_strColorTableName.str(), "Hot Iron");
    ASSERT_EQ(page.m_Series.GetSize(), 2);
    const CTemplatePageOrthoView &top = page.m_Series[0];
    EXPECT_EQ(top.m_strName.str(), "Top");
    EXPECT_EQ(top.m_nPatientOrientation, PATORIENT_HEADFIRST);
    const CTemplatePageView &v0 = top.m_Views[0], &v1 = top.m_Views[1];
    EXPECT_TRUE(v0.m_bSetContrast);
    EXPECT_EQ(v0.m_ContrastPredef.m_strName.str(), "Bone Scan");
    EXPECT_TRUE(v1.m_bSetRowCol);
    EXPECT_EQ(v1.m_RowColArrangement, CSize(2, 3));
    // The group indexes are set apart from their neighbours at positions 1 and 3, the same two
    // positions that the internal default fills with the view number.
    EXPECT_EQ(v1.m_aMultiGroup[1], 1);
    EXPECT_EQ(v1.m_aMultiGroup[3], 1);
    EXPECT_EQ(v0.m_ClipRect, CRect(-1, -1, -1, -1));
    EXPECT_TRUE(v0.m_DisplayAttr.m_TemporalCine.IsOn());
    // A tri-state can be unset, off or on. IsOn() is false for the first two, so IsSet() is needed
    // to show that the file said off.
    EXPECT_TRUE(v0.m_DisplayAttr.m_SpatialCine.IsSet());
    EXPECT_FALSE(v0.m_DisplayAttr.m_SpatialCine.IsOn());
    EXPECT_EQ(v0.m_DisplayAttr.m_TemporalCineType.m_value, CINE_ROCK);
    EXPECT_EQ(v0.m_DisplayAttr.m_CineFrameScreenDim, CSize(64, 48));
    EXPECT_EQ(v0.m_DisplayAttr.m_nNumTemporalImages, 8);
    EXPECT_EQ(v0.m_DisplayAttr.m_nNumTicksTemporal, 4);
    EXPECT_EQ(v1.m_Label.m_strText.str(), "View 1");
    // Colours keep red in the low byte and blue in the third, so 0x00FF00 is pure green.
    EXPECT_EQ(v1.m_Label.m_crForeground, 0x00FF00u);
    EXPECT_EQ(v1.m_Label.m_nX, 10);
    EXPECT_EQ(v1.m_Label.m_nY, -20);

    CTemplatePageSaver saver;
    // The saver is given its path first, then its template, and WriteAll() comes last because it
    // writes the template that was bound.
    saver.Create(dir.file("b.templatepage").c_str());
    saver.SetTemplate(&page);
    saver.WriteAll();
    EXPECT_EQ(ReadBytes(dir.file("b.templatepage")), text);
}

TEST(PageTemplateFile, UnsetTriStatesAreWrittenOff)
{
    TempFolder dir("templatepage");
    CTemplatePageData page;
    page.m_Series.SetSize(1);
    // Guards the test's premise: a new view starts with this flag unset. Without it the later
    // checks could pass on a flag that was off from the beginning.
    ASSERT_FALSE(page.m_Series[0].m_Views[0].m_DisplayAttr.m_StartCine.IsSet());
    CTemplatePageSaver saver;
    saver.Create(dir.file("u.templatepage").c_str());
    saver.SetTemplate(&page);
    saver.WriteAll();
    CTemplatePageData back;
    std::string error;
    ASSERT_TRUE(back.ReadFromFile(dir.file("u.templatepage").c_str(), &error)) << error;
    // The unset state does not survive a round trip. It goes out as off, so the page read back
    // holds a flag that is set and off.
    EXPECT_TRUE(back.m_Series[0].m_Views[0].m_DisplayAttr.m_StartCine.IsSet());
    EXPECT_FALSE(back.m_Series[0].m_Views[0].m_DisplayAttr.m_StartCine.IsOn());
}

TEST(PageTemplateFile, ReaderChecksGiveTheirMessages)
{
    TempFolder dir("templatepage");
    const std::string path = dir.file("bad.templatepage");
    const SettingsLineList head = {{"template page saver", ""}, {"template name", "P"}};
    // Puts the header and a name in front of the lines under test, so that each refusal comes from
    // the body and not from a missing header.
    auto file = [&](SettingsLineList body) {
        SettingsLineList lines = head;
        AddLines(lines, body);
        return SettingsLines(lines);
    };
    const std::pair<std::string, std::string> slot{"multi series start", ""}, view{"ortho series view start", ""};
    // Kept as finished text so that it can be joined before or after a "max series" line. The
    // order matters: a limit of 2 read before three slots refuses the third, while the same limit
    // read after them is not held against them. A limit of 0 does not refuse the slots either.
    const std::string threeSlots = SettingsLines({slot, slot, slot});
    // The view and group cases go one past a fixed size. A slot has three views, so the fourth
    // view start fails, and a view has eight group indexes, so the ninth "multi-group" fails.
    // Other cases give a key before the start key it depends on, and an unknown key is reported
    // with the file's path.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {file({{"max series", "2"}}) + threeSlots, "Too many multi-series defined "},
        {file({{"max series", "0"}}) + threeSlots, ""},
        {file({}) + threeSlots + SettingsLines({{"max series", "2"}}), ""},
        {file({slot, view, view, view, view}), "Too many ortho views defined "},
        {file({slot, view, {"multi-group", "1"}, {"multi-group", "1"}, {"multi-group", "1"}, {"multi-group", "1"},
               {"multi-group", "1"}, {"multi-group", "1"}, {"multi-group", "1"}, {"multi-group", "1"},
               {"multi-group", "1"}}),
         "Too many multi-group indexes "},
        {file({slot, {"rect index", "1"}}), "Missing/too many ortho view start key "},
        {file({{"ortho series name", "x"}}), "Missing multi-series start key "},
        {file({{"location name", "x"}}), "Unknown key [location name] in template page saver '" + path + "'."},
        {SettingsLines({{"template saver", ""}}), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PageReadError(path, c.text), c.error) << c.text;

    // A file without the header is not read, and says nothing.
    WriteBytes(path, SettingsLines({{"template name", "P"}}));
    CTemplatePageData page;
    std::string error = "old";
    // The result has to be checked here next to the text, since an empty error alone would look
    // like a successful read. The old text is cleared on this path too.
    EXPECT_FALSE(page.ReadFromFile(path.c_str(), &error));
    EXPECT_TRUE(error.empty());
}

TEST(PageTemplate, InternalDefault)
{
    CTemplatePageData page;
    page.SetInternalDefault();
    EXPECT_EQ(page.m_strName.str(), "Internal Default");
    EXPECT_TRUE(page.m_bFactoryTemplate);
    // A maximum of -1 is the default here, as it is for a series in the multi-page template read
    // further down.
    EXPECT_EQ(page.m_nMaxSeries, -1);
    ASSERT_EQ(page.m_SeriesRects.GetSize(), 1);
    EXPECT_EQ(page.m_SeriesRects[0], CRect(0, 0, 100, 100));
    ASSERT_EQ(page.m_Series.GetSize(), 1);
    EXPECT_EQ(page.m_Series[0].m_strName.str(), "Any");
    for (int v = 0; v < 3; ++v) {
        const CTemplatePageView &view = page.m_Series[0].m_Views[v];
        EXPECT_EQ(view.m_nRectIndex, 0);
        EXPECT_TRUE(view.m_DisplayAttr.m_TemporalCine.IsOn());
        // The view number stands at positions 1 and 3, so view 2 is expected to hold 0, 2, 0, 2
        // and then four zeros.
        const std::int32_t expected[8] = {0, v, 0, v, 0, 0, 0, 0};
        for (int g = 0; g < 8; ++g)
            EXPECT_EQ(view.m_aMultiGroup[g], expected[g]);
    }
}

TEST(TemplateFile, HandMadeFileReadsResolvesAndWritesBackByteForByte)
{
    TempFolder dir("mtemplate");
    // The page templates are loaded first because Read() resolves each page against this array by
    // name. The template file names "Two Up", which must be in it.
    const CTemplatePageDataArray pages = TwoUp(dir.path().string());
    const std::string text = TemplateFile("Stress/Rest");
    WriteBytes(dir.file("Stress_Rest.mtemplate"), text);
    CTemplateData t;
    std::string error = "old";
    // Read() returns 0 for success and 1 for failure, the reverse of the page template's
    // ReadFromFile(), which returns true when it read.
    ASSERT_EQ(t.Read(dir.file("Stress_Rest.mtemplate").c_str(), pages, Presets(), &error), 0) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(t.m_strName.str(), "Stress/Rest");
    EXPECT_EQ(t.m_strFileName.str(), dir.file("Stress_Rest.mtemplate"));
    EXPECT_TRUE(t.m_bPagesResolved);
    EXPECT_EQ(t.m_Modality.m_value, MODALITY_NUCLEAR);
    ASSERT_EQ(t.m_Series.GetSize(), 2);
    EXPECT_EQ(t.m_Series[0].m_strAutoMatch.str(), "*STRESS*");
    EXPECT_EQ(t.m_Series[1].m_nMaxSeries, -1);
    ASSERT_EQ(t.m_Pages.GetSize(), 1);
    const CTemplatePageEntry &page = t.m_Pages[0];
    EXPECT_EQ(page.m_strPageTemplateName.str(), "Two Up");
    ASSERT_EQ(page.m_OrthoOverrides.GetSize(), 2);
    EXPECT_EQ(page.m_OrthoOverrides[0].m_nPatientOrientation, PATORIENT_FEETFIRST);
    // Red sits in the low byte, so 0x0000FF is pure red and not blue.
    EXPECT_EQ(page.m_OrthoOverrides[0].m_Series[0].m_Label.m_crForeground, 0x0000FFu);
    EXPECT_EQ(page.m_OrthoOverrides[0].m_Series[0].m_ClipRect, CRect(0, 0, 10000, 10000));
    // The map has one entry for each series of the template, and its value is an index into
    // m_ResolvedPage.m_Series, not into the page template's own slots. Here the two happen to
    // agree.
    ASSERT_EQ(page.m_SeriesMap.GetSize(), 2);
    EXPECT_EQ(page.m_SeriesMap[0], 0);  // Stress shows in Top
    EXPECT_EQ(page.m_SeriesMap[1], 1);  // Rest shows in Bottom
    ASSERT_EQ(page.m_ResolvedPage.m_Series.GetSize(), 2);
    EXPECT_EQ(page.m_ResolvedPage.m_Series[0].m_strName.str(), "Top");
    const CTemplatePageOrthoView &bottom = page.m_ResolvedPage.m_Series[1];
    EXPECT_EQ(bottom.m_strName.str(), "Bottom");
    // The override's orientation has reached the resolved slot, so a reader of the page needs to
    // look only at m_ResolvedPage.
    EXPECT_EQ(bottom.m_nPatientOrientation, PATORIENT_FEETFIRST);
    EXPECT_TRUE(bottom.m_Views[0].m_bSetContrast);
    // 1.5 is the gamma from Presets(). Resolving copies the preset's values into the view besides
    // its name.
    EXPECT_FLOAT_EQ(bottom.m_Views[0].m_ContrastPredef.m_fGamma, 1.5f);
    EXPECT_EQ(bottom.m_Views[0].m_ContrastPredef.m_strColorTableName.str(), "Hot Iron");

    // Written again: a numbered file beside the path, byte for byte the hand-made one.
    ASSERT_EQ(t.Write(dir.file("Stress_Rest.mtemplate").c_str()), 0);
    // The given path is not used as it stands: the extension is taken off, a two-digit number is
    // added and the extension is put back. The file read above is therefore not overwritten.
    EXPECT_EQ(ReadBytes(dir.file("Stress_Rest_00.mtemplate")), text);
    // A path without the extension leads to the same base name. As _00 is already there, the
    // number moves on to _01.
    ASSERT_EQ(t.Write(dir.file("Stress_Rest").c_str()), 0);
    EXPECT_EQ(ReadBytes(dir.file("Stress_Rest_01.mtemplate")), text);
    // Only the file name is cut to 64 characters.
    ASSERT_EQ(t.Write(dir.file(std::string(70, 'x') + ".mtemplate").c_str()), 0);
    // The number and extension come on top of the 64 characters, so they are not lost in the cut.
    // The contents still match, which shows that the template name inside is untouched.
    EXPECT_EQ(ReadBytes(dir.file(std::string(64, 'x') + "_00.mtemplate")), text);
}

TEST(TemplateFile, NamesWrittenInCapitalsReadTheSame)
{
    TempFolder dir("mtemplate");
    std::string text = TemplateFile("T");
    // Values that stand for a name in a table are matched without regard to case. Series look-up
    // by name is different: there "any" does not find "Any".
    text = Replaced(text, ":= feetfirst", ":= FEETFIRST");
    text = Replaced(text, ":= Nuclear", ":= NUCLEAR");
    WriteBytes(dir.file("t.mtemplate"), text);
    CTemplateData t;
    std::string error;
    ASSERT_EQ(t.Read(dir.file("t.mtemplate").c_str(), TwoUp(dir.path().string()), Presets(), &error), 0) << error;
    EXPECT_EQ(t.m_Modality.m_value, MODALITY_NUCLEAR);
    EXPECT_EQ(t.m_Pages[0].m_OrthoOverrides[1].m_nPatientOrientation, PATORIENT_FEETFIRST);
}

TEST(TemplateFile, ReadFailuresGiveTheirReasons)
{
    TempFolder dir("mtemplate");
    const CTemplatePageDataArray pages = TwoUp(dir.path().string());
    const std::string path = dir.file("bad.mtemplate");
    const std::pair<std::string, std::string> header{"template saver", ""}, series{"begin series", ""},
        page{"begin page", ""}, ortho{"begin ortho override", ""}, view{"begin ortho override series", ""};
    // Shared by two cases: an override key that comes before its view has been started, and a
    // fourth view start in an override, which has room for three views.
    const std::string orthoMessage = "Ortho override information must be preceded by a 'begin ortho override' entry";
    // The cases break the order the reader insists on: series before pages, and a start entry
    // before the keys that belong to it. A series that follows a page gets the same message as a
    // page without a series. The missing page template fails only when the pages are resolved, and
    // a missing header fails without any text.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {SettingsLines({header, page}), "Series information must precede page information"},
        {SettingsLines({header, series, page, series}), "Series information must precede page information"},
        {SettingsLines({header, {"min series", "1"}}), "Series information must be preceded by a start series entry"},
        {SettingsLines({header, series, page, ortho, {"ovr clip", "0, 0, 0, 0"}}), orthoMessage},
        {SettingsLines({header, series, page, ortho, view, view, view, view}), orthoMessage},
        {SettingsLines({header, series, {"study order", "0"}}), "Page information must be preceded by a start page entry"},
        {SettingsLines({header, {"contrast name", "x"}}), "Unknown key [contrast name] in template saver '" + path + "'."},
        {TemplateFile("T", "Missing Page"), "Page template 'Missing Page' not found"},
        {SettingsLines({{"template name", "T"}}), ""},
    };
    for (const Case &c : cases) {
        WriteBytes(path, c.text);
        // A fresh template for each case, so that an empty file name after the failure shows that
        // Read() did not set it.
        CTemplateData t;
        std::string error;
        EXPECT_EQ(t.Read(path.c_str(), pages, Presets(), &error), 1) << c.text;
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(t.m_strFileName.IsEmpty());
    }

    // Three slot names but two series names: read, resolved, invalid, no reason.
    std::string text = TemplateFile("T");
    // Adds a third slot name to a page that has two series names. The lines themselves are in
    // order, so the reader has no complaint and the failure comes from the validity check.
    text = Replaced(text, SettingsLines({{"study order", "0"}}),
                    SettingsLines({{"study order", "0"}, {"page studyname", "Top"}}));
    WriteBytes(path, text);
    CTemplateData t;
    std::string error = "old";
    // A caller cannot take an empty error text as success: this read returns 1 and still clears
    // the text.
    EXPECT_EQ(t.Read(path.c_str(), pages, Presets(), &error), 1);
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(t.IsValid(), 0);
}

TEST(TemplateApply, SeriesMapHoldsOnlyTheSlotsTheSeriesUse)
{
    CTemplatePageData page;
    page.m_strName = "Three";
    for (const char *name : {"A", "B", "C"}) {
        CTemplatePageOrthoView slot;
        slot.m_strName = name;
        page.m_Series.Add(slot);
    }
    // Only the preset's name is set in this view, not its values. A gamma of 1.5 after resolving
    // must therefore come from the preset list.
    page.m_Series[1].m_Views[2].m_bSetContrast = TRUE;
    page.m_Series[1].m_Views[2].m_ContrastPredef.m_strName = "Bone Scan";
    CTemplatePageDataArray pages;
    pages.Add(page);

    CArray<CTemplateSeries> series;
    for (const char *name : {"S1", "S2", "S3", "S4", "S5"}) {
        CTemplateSeries s;
        s.m_strName = name;
        series.Add(s);
    }
    // Each item of a page is spread over parallel lists: slot name, series name, study order and
    // override at the same index. They have to grow together, as a page with lists of different
    // lengths is not valid.
    CTemplatePageEntry entry;
    entry.m_strPageTemplateName = "Three";
    // Chosen so that each way of dropping out occurs: Z is not a slot of the page template, S4 is
    // in no item and slot C is not asked for. B is used twice, and the items are not in series
    // order.
    const char *items[][2] = {{"B", "S2"}, {"A", "S1"}, {"Z", "S3"}, {"B", "S5"}};
    for (auto &item : items) {
        entry.m_SlotNames.Add(CString(item[0]));
        entry.m_SeriesNames.Add(CString(item[1]));
        // The size is taken before the Add, so the order becomes 0, 1, 2, 3, a valid permutation.
        entry.m_StudyOrder.Add(static_cast<std::int32_t>(entry.m_StudyOrder.GetSize()));
        entry.m_OrthoOverrides.Add(CTemplateOrthoOverride());
    }
    // Override of item 0: contrast on without a preset; item 3: contrast off.
    entry.m_OrthoOverrides[0].m_Series[0].m_bOverrideContrast = TRUE;
    entry.m_OrthoOverrides[0].m_Series[0].m_bSetContrast = TRUE;
    entry.m_OrthoOverrides[0].m_Series[0].m_strContrastPredefName = "Absent";
    // Overrides follow the item index, not the place in the resolved page. Item 3 pairs B with S5
    // and ends up in resolved slot 2, while item 0 pairs B with S2 and ends up in slot 1.
    entry.m_OrthoOverrides[3].m_Series[2].m_bOverrideContrast = TRUE;
    entry.m_OrthoOverrides[3].m_Series[2].m_bSetContrast = FALSE;
    entry.m_OrthoOverrides[3].m_Series[2].m_strContrastPredefName = "ignored";

    std::string error;
    ASSERT_EQ(entry.ApplyPageTemplate(pages, series, Presets(), &error), 0);
    // Resolved slots are numbered in series order. S1 takes A as 0, S2 takes B as 1, S3 asks for
    // the unknown Z and S4 for nothing, so both get -1, and S5 takes a second copy of B as 2.
    const std::int32_t expected[] = {0, 1, -1, -1, 2};
    ASSERT_EQ(entry.m_SeriesMap.GetSize(), 5);
    for (int j = 0; j < 5; ++j)
        EXPECT_EQ(entry.m_SeriesMap[j], expected[j]) << j;
    const CTemplatePageData &resolved = entry.m_ResolvedPage;
    ASSERT_EQ(resolved.m_Series.GetSize(), 3);
    EXPECT_EQ(resolved.m_Series[0].m_strName.str(), "A");
    EXPECT_EQ(resolved.m_Series[1].m_strName.str(), "B");
    EXPECT_EQ(resolved.m_Series[2].m_strName.str(), "B");  // a slot used twice is copied twice
    // A preset name in the list gives all of the preset; an absent one the reset values with that name.
    EXPECT_FLOAT_EQ(resolved.m_Series[1].m_Views[2].m_ContrastPredef.m_fGamma, 1.5f);
    // The name is kept although no preset has it, so a reader can still see which one was asked
    // for.
    EXPECT_EQ(resolved.m_Series[1].m_Views[0].m_ContrastPredef.m_strName.str(), "Absent");
    EXPECT_FLOAT_EQ(resolved.m_Series[1].m_Views[0].m_ContrastPredef.m_fGamma, 1.0f);
    // Override contrast on, set contrast off: contrast off, the name kept.
    EXPECT_FALSE(resolved.m_Series[2].m_Views[2].m_bSetContrast);
    // The name from the page template stays. The override's "ignored" is not taken over when it
    // turns the contrast off.
    EXPECT_EQ(resolved.m_Series[2].m_Views[2].m_ContrastPredef.m_strName.str(), "Bone Scan");
    EXPECT_TRUE(entry.m_bPageTemplateApplied);
    EXPECT_EQ(entry.m_TemplateSeries.GetSize(), 5);
    EXPECT_EQ(entry.IsValid(), 1);

    // Applying again gives the same page.
    CTemplatePageEntry again = entry;
    ASSERT_EQ(again.ApplyPageTemplate(pages, series, Presets(), &error), 0);
    // The resolved page is built afresh on each call. Were the slots appended to the earlier
    // result, there would be six.
    EXPECT_EQ(again.m_ResolvedPage.m_Series.GetSize(), 3);
    EXPECT_EQ(again.m_SeriesMap[4], 2);

    // A page template not in the list leaves the entry as it was.
    entry.m_strPageTemplateName = "Nowhere";
    // The look-up by name comes before the entry is changed, so a failed call keeps the three
    // slots of the earlier result.
    EXPECT_EQ(entry.ApplyPageTemplate(pages, series, Presets(), &error), 1);
    EXPECT_EQ(error, "Page template 'Nowhere' not found");
    EXPECT_EQ(entry.m_ResolvedPage.m_Series.GetSize(), 3);

    // Undoes the resolving: the series map is emptied and the resolved page goes back to the
    // internal default, not to an empty page.
    entry.ClearOverride();
    EXPECT_FALSE(entry.m_bPageTemplateApplied);
    EXPECT_TRUE(entry.m_SeriesMap.IsEmpty());
    EXPECT_EQ(entry.m_ResolvedPage.m_strName.str(), "Internal Default");
}

TEST(TemplateValidity, StudyOrderMustBeAPermutation)
{
    CTemplateData t;
    std::string error;
    // Works with an empty list of page templates, so the default template does not depend on files
    // being present.
    ASSERT_EQ(t.MakeInternalDefault(CTemplatePageDataArray(), &error), 0);
    CTemplatePageEntry &page = t.m_Pages[0];
    // The default page has one item. A second is added to the other lists here, so the study order
    // needs two entries in the loop below.
    page.m_SlotNames.Add(CString("Any"));
    page.m_SeriesNames.Add(CString("Any"));
    page.m_OrthoOverrides.Add(CTemplateOrthoOverride());
    // With two items the order must hold 0 and 1 once each. 1, 0 and 0, 1 pass, while 0, 0 repeats
    // a value, 1, 2 goes past the end and -1, 0 goes below the start.
    struct Case {
        std::int32_t first, second;
        int valid;
    } cases[] = {{1, 0, 1}, {0, 1, 1}, {0, 0, 0}, {1, 2, 0}, {-1, 0, 0}};
    for (const Case &c : cases) {
        page.m_StudyOrder.RemoveAll();
        page.m_StudyOrder.Add(c.first);
        page.m_StudyOrder.Add(c.second);
        EXPECT_EQ(page.IsValid(), c.valid) << c.first << "," << c.second;
    }
    page.m_StudyOrder.RemoveAt(1);
    EXPECT_EQ(page.IsValid(), 0);  // lists of different lengths
}

TEST(TemplateValidity, InternalDefaultAndLookUps)
{
    CTemplateData t;
    std::string error = "old";
    ASSERT_EQ(t.MakeInternalDefault(CTemplatePageDataArray(), &error), 0);
    EXPECT_EQ(t.m_strName.str(), "Default");
    EXPECT_EQ(t.IsValid(), 1);
    EXPECT_TRUE(t.m_bFactoryTemplate);
    ASSERT_EQ(t.m_Pages.GetSize(), 1);
    EXPECT_EQ(t.m_Pages[0].m_strUserPageName.str(), "Untitled");
    ASSERT_EQ(t.m_Pages[0].m_SeriesMap.GetSize(), 1);
    EXPECT_EQ(t.m_Pages[0].m_SeriesMap[0], 0);
    EXPECT_EQ(t.m_Pages[0].m_ResolvedPage.m_Series[0].m_strName.str(), "Any");
    EXPECT_EQ(t.SeriesIndexFromName("Any"), 0);
    // Series names are compared with case, and a name that is not found gives -1.
    EXPECT_EQ(t.SeriesIndexFromName("any"), -1);

    // The template has one page, so 0 is its last valid index and 1 is past the end.
    t.m_nInitialPage = 1;
    EXPECT_EQ(t.IsValid(), 0);
}

TEST(TemplateMatching, StudiesGoToTheBestScoringSeries)
{
    CTemplateData t;
    for (const char *pattern : {"a", "b"}) {
        CTemplateSeries s;
        s.m_strAutoMatch = pattern;
        t.m_Series.Add(s);
    }
    // Runs parallel to m_Series: entry i tells whether series i already has a study.
    CArray<BOOL> assigned;
    assigned.Add(FALSE);
    assigned.Add(FALSE);
    ScoredStudy study;
    study.scores = {{"a", 3}, {"b", 3}};
    // With equal scores and neither series taken, the first one wins.
    EXPECT_EQ(t.MatchStudyToSeries(assigned, &study), 0);
    assigned[0] = TRUE;
    study.scores = {{"a", 2}, {"b", 2}};
    EXPECT_EQ(t.MatchStudyToSeries(assigned, &study), 1);  // the unassigned one on equal scores
    study.scores = {{"a", 3}, {"b", 2}};
    EXPECT_EQ(t.MatchStudyToSeries(assigned, &study), 0);  // assigned, but strictly better
    study.scores = {{"a", 0}, {"b", -2}};
    // A score must be above 0 to count as a match. 0 and -2 give -1 even though 0 is the higher of
    // the two.
    EXPECT_EQ(t.MatchStudyToSeries(assigned, &study), -1);
    EXPECT_EQ(CTemplateData().MatchStudyToSeries(assigned, &study), -1);
}

TEST(TemplateWrite, UnresolvedAndUnnamedValuesAreRefusedWithoutAFile)
{
    TempFolder dir("mtemplate");
    CTemplateData unresolved;
    // A new template has not been resolved, and Write() refuses it with 1 instead of raising a
    // failure. The folder check shows that no numbered file was started.
    EXPECT_EQ(unresolved.Write(dir.file("u.mtemplate").c_str()), 1);
    EXPECT_TRUE(FolderNames(dir.path().string()).empty());

    const CTemplatePageDataArray pages = TwoUp(dir.path().string());
    struct Case {
        // Each replacement is a word without an entry in its name table. Reading lets it through
        // and returns 0, so the problem shows up only when the value has to be turned back into a
        // name.
        const char *from, *to;
    } cases[] = {{":= Nuclear", ":= Ultrasound"}, {":= feetfirst", ":= sideways"}, {":= cardiac", ":= polar"}};
    for (const Case &c : cases) {
        WriteBytes(dir.file("in.mtemplate"), Replaced(TemplateFile("T"), c.from, c.to));
        CTemplateData t;
        std::string error;
        ASSERT_EQ(t.Read(dir.file("in.mtemplate").c_str(), pages, Presets(), &error), 0) << error;
        // The input is removed so that the folder listing further down shows only what Write()
        // left behind, next to the page template from TwoUp().
        std::remove(dir.file("in.mtemplate").c_str());
        const std::string failure = Failure([&] { t.Write(dir.file("out.mtemplate").c_str()); });
        EXPECT_NE(failure.find("matches no name (-253)"), std::string::npos) << failure;
        EXPECT_EQ(FolderNames(dir.path().string()), std::vector<std::string>{"Two_Up.templatepage"});
    }

    // A page template holding a value without a name is not written either.
    CTemplatePageData page = pages[0];
    // Sets the field directly to a value that has no name, without going through a file.
    page.m_Series[0].m_Views[1].m_DisplayAttr.m_SpatialCineType.m_value = KVF_KEY_TABLE_END;
    CTemplatePageSaver saver;
    saver.Create(dir.file("p.templatepage").c_str());
    saver.SetTemplate(&page);
    EXPECT_NE(Failure([&] { saver.WriteAll(); }).find("spatial cine type"), std::string::npos);
    // Create() was given a path, yet p.templatepage is not there after the failure. A failed write
    // must not leave a partial file.
    EXPECT_EQ(FolderNames(dir.path().string()), std::vector<std::string>{"Two_Up.templatepage"});
}

TEST(TemplateWrite, SaverBindingMessages)
{
    CTemplateData t;
    CTemplateSaver saver;
    // The refused null does not count as a binding, so the same saver still accepts a template in
    // the next call.
    EXPECT_EQ(Failure([&] { saver.SetTemplate(nullptr); }), "Called with null template ");
    saver.SetTemplate(&t);
    // A saver is bound once. Even the same template is refused the second time, so another write
    // needs another saver.
    EXPECT_EQ(Failure([&] { saver.SetTemplate(&t); }), "SetTemplate called more than once ");
    CTemplatePageSaver pageSaver;
    EXPECT_EQ(Failure([&] { pageSaver.WriteUserData(); }), "No Template set.");
}
