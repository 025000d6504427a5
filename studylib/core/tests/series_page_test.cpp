// Series pages: defaults, comparison, the write order per number of image
// sets, and reading the keys back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BrondiException.h"
#include "SeriesPage.h"

namespace {
// Records every key written, and can replay them into a reader.
struct RecordingSink : CSeriesPageSink {
    // Which value field holds the data depends on kind: i for 'i' and 'b', f for 'f', text for
    // 't', all of r for 'r', and r[0] and r[1] for 'p'. A marker 'm' carries no value.
    struct Item {
        // Takes an integer value at most, so the float, text, rectangle and point writers build
        // the item first and then fill in their own field.
        Item(const std::string &k, char what, std::int32_t value = 0) : key(k), kind(what), i(value) {}
        std::string key;
        char kind;
        std::int32_t i = 0;
        float f = 0;
        std::string text;
        std::int16_t r[4] = {0, 0, 0, 0};
    };
    // Kept in write order with repeats: a per-image key is written once for each image under the
    // same name, and its position is what tells the images apart.
    std::vector<Item> items;

    void WriteInt(const char *key, std::int32_t v) override { items.push_back({key, 'i', v}); }
    void WriteFloat(const char *key, float v) override { Item it{key, 'f'}; it.f = v; items.push_back(it); }
    void WriteText(const char *key, const char *t) override { Item it{key, 't'}; it.text = t; items.push_back(it); }
    void WriteBool(const char *key, bool v) override { items.push_back({key, 'b', v ? 1 : 0}); }
    void WriteRect(const char *key, const std::int16_t v[4]) override
    {
        // The parameter v is really a pointer, so the four values are copied here and the item
        // does not depend on the caller's array afterwards.
        Item it{key, 'r'};
        std::copy(v, v + 4, it.r);
        items.push_back(it);
    }
    void WritePoint(const char *key, std::int16_t x, std::int16_t y) override
    {
        Item it{key, 'p'};
        it.r[0] = x;
        it.r[1] = y;
        items.push_back(it);
    }
    void WriteMarker(const char *key) override { items.push_back({key, 'm'}); }

    std::vector<std::string> Keys() const
    {
        std::vector<std::string> keys;
        for (const Item &it : items)
            keys.push_back(it.key);
        return keys;
    }
    bool Has(const std::string &key) const
    {
        for (const Item &it : items)
            if (it.key == key)
                return true;
        return false;
    }
    // Feeds the items to the reader in the order they were written, which matters because a count
    // has to arrive before the per-image values it sizes. A key the reader does not recognise
    // fails the test by name, and so would a kind without a case, since known starts as false.
    void Replay(CSeriesPageReader &reader) const
    {
        for (const Item &it : items) {
            bool known = false;
            switch (it.kind) {
            case 'i': known = reader.ApplyInt(it.key.c_str(), it.i); break;
            case 'f': known = reader.ApplyFloat(it.key.c_str(), it.f); break;
            case 't': known = reader.ApplyText(it.key.c_str(), it.text.c_str()); break;
            case 'b': known = reader.ApplyBool(it.key.c_str(), it.i != 0); break;
            case 'r': known = reader.ApplyRect(it.key.c_str(), it.r); break;
            case 'p': known = reader.ApplyPoint(it.key.c_str(), it.r[0], it.r[1]); break;
            case 'm': known = reader.ApplyMarker(it.key.c_str()); break;
            }
            EXPECT_TRUE(known) << it.key;
        }
    }
};

// The three views get 2, 1 and 3 images whatever imageSets is. That argument sets numImageSets
// alone, so tests can see which views the writer leaves out even though their arrays are filled.
CSeriesPage DisplayedPage(int imageSets)
{
    CSeriesPage page;
    page.studyName = "Stress";
    // Needed for more than looks: a page that is not displayed never compares equal, and the
    // writer cuts it down to its name, the displayed key and the end marker.
    page.studyDisplayed = 1;
    page.numImageSets = imageSets;
    page.SizeViewArrays(VIEW_MAIN, 2);
    page.views[VIEW_MAIN].outputMax[1] = 900;
    page.views[VIEW_MAIN].gamma[0] = 0.5f;
    page.views[VIEW_MAIN].clip[2] = 64;
    page.SizeViewArrays(VIEW_VERTICAL, 1);
    page.views[VIEW_VERTICAL].selected[0] = 0;
    page.SizeViewArrays(VIEW_HORIZONTAL, 3);
    page.views[VIEW_HORIZONTAL].isCinePlay.Set(true);
    page.contrastLevel = 0.25f;
    page.windowPosX = -3;
    page.colortableName = "hot iron";
    page.applyMany.Set(true);
    // A flag that is not set is written "false"; set them all so that the
    // page reads back as it was.
    page.imagesOnly.Set(false);
    for (CSeriesViewState &v : page.views)
        for (CTriState *flag : {&v.isDisplayAll, &v.isAutorow, &v.isSelectOnly, &v.isCinePlay, &v.isCineTemporal,
                                &v.isCineSpatial})
            if (!flag->IsSet())
                flag->Set(false);
    return page;
}

// The category of the library exception that work throws, or "none".
template <class Work>
std::string FailureCategory(Work work)
{
    try {
        work();
    } catch (CBrondiException *e) {
        // The category is copied into a string before Delete, because e may not be used after
        // that. Exceptions of other types are not caught here and fail the test.
        std::string category = e->GetCategoryList()[0].GetString();
        e->Delete();
        return category;
    }
    return "none";
}

// Gives the first position of a repeated key, and keys.size() for a missing one. A missing key on
// the left of EXPECT_LT therefore fails the check, as no position is greater than keys.size().
size_t IndexOf(const std::vector<std::string> &keys, const std::string &key)
{
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key)
            return i;
    return keys.size();
}
}  // namespace

TEST(SeriesPage, DefaultsAndComparison)
{
    CSeriesPage page;
    EXPECT_EQ(page.windowSizeX, 10);
    EXPECT_EQ(page.patientOrientation, 1);
    EXPECT_STREQ(page.studyName, "Unknown");
    EXPECT_TRUE(page.useStudyMax.IsOn());
    // IsSet and IsOn ask different things of a three-state flag: applyMany starts with no value at
    // all, while useStudyMax starts on.
    EXPECT_FALSE(page.applyMany.IsSet());
    EXPECT_TRUE(page.invertColortable.IsSet());
    EXPECT_EQ(page.views[VIEW_VERTICAL].cineTypeSpatial, -1);

    CSeriesPage same = page;
    EXPECT_FALSE(page == same);  // neither displayed: never equal, so the saver writes them again
    page.studyDisplayed = same.studyDisplayed = 1;
    EXPECT_TRUE(page == same);
    page.SizeViewArrays(VIEW_MAIN, 2);
    EXPECT_FALSE(page == same);  // arrays on one side only
    same.SizeViewArrays(VIEW_MAIN, 2);
    EXPECT_TRUE(page == same);
    // One differing element in a per-image array is enough to make the pages unequal.
    same.views[VIEW_MAIN].gamma[1] = 2.0f;
    EXPECT_FALSE(page == same);

    CSeriesPageList a, b;
    a.ResetToOnePage("Rest");
    b.Copy(a);
    EXPECT_EQ(b.GetCount(), 1);
    EXPECT_STREQ(b.GetPage(0).studyName, "Rest");
    EXPECT_FALSE(a == b);  // its page is not displayed
    // With one page, index 1 is just past the end. A bad index and an oversized view, on the next
    // line, are told apart by their categories.
    EXPECT_EQ(FailureCategory([&] { a.GetPage(1); }), "Sanity check");
    EXPECT_EQ(FailureCategory([&] { a.GetPage(0).SizeViewArrays(VIEW_MAIN, 100000); }), "Consistency check");
}

TEST(SeriesPage, WriteOrderFollowsTheImageSets)
{
    for (int sets : {1, 2, 3}) {
        CSeriesPageList list;
        list.AddPage() = DisplayedPage(sets);
        RecordingSink sink;
        WriteSeriesPages(list, false, sink);
        std::vector<std::string> keys = sink.Keys();
        SCOPED_TRACE(sets);
        EXPECT_EQ(keys[0], "study name");
        EXPECT_EQ(keys[1], "study displayed");
        EXPECT_EQ(keys[2], "colortable name");
        EXPECT_EQ(keys[7], "clip rectangle main view");
        EXPECT_LT(IndexOf(keys, "image rotation"), IndexOf(keys, "image output min"));
        // One key per image of the main view, which has two. The other views' 1 and 3 images add
        // none under this name, even with three sets.
        EXPECT_EQ(std::count(keys.begin(), keys.end(), "image output gamma"), 2);
        // The second image set brings in the current set and the vertical view, and the third
        // brings in the horizontal view.
        EXPECT_EQ(sink.Has("current image set"), sets > 1);
        EXPECT_EQ(sink.Has("is vertical selected"), sets > 1);
        EXPECT_EQ(sink.Has("number of horizontal images"), sets > 2);
        if (sets > 1) {
            EXPECT_LT(IndexOf(keys, "cine type spatial"), IndexOf(keys, "current image set"));
        }
        if (sets > 2) {
            EXPECT_LT(IndexOf(keys, "is vertical selected"), IndexOf(keys, "clip rectangle horizontal view"));
        }
        EXPECT_FALSE(sink.Has("number of images"));  // the saver's description holds it
    }
}

TEST(SeriesPage, UndisplayedAndCombinedPages)
{
    CSeriesPageList list;
    list.ResetToOnePage("Hidden");
    list.AddPage() = DisplayedPage(3);
    // Page 1 is the displayed one; the hidden page stays first so that its short form opens the
    // plain output.
    list.m_nCurrentPage = 1;
    RecordingSink plain;
    WriteSeriesPages(list, false, plain);
    std::vector<std::string> keys = plain.Keys();
    // The page not displayed: its name and "study displayed" only.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 3),
              (std::vector<std::string>{"study name", "study displayed", "end of series page"}));

    RecordingSink combined;
    // The combined form starts with the current page number and leaves out view settings such as
    // the clip rectangle.
    WriteSeriesPages(list, true, combined);
    keys = combined.Keys();
    EXPECT_EQ(keys.front(), "current template page");
    EXPECT_EQ(keys.back(), "window pos upper left");
    EXPECT_FALSE(combined.Has("clip rectangle main view"));
}

TEST(SeriesPage, ReadingBackGivesTheSamePages)
{
    CSeriesPageList written;
    written.AddPage() = DisplayedPage(3);
    written.AddPage() = DisplayedPage(2);
    written.GetPage(1).studyName = "Rest";
    RecordingSink sink;
    // Must come first: it sizes the main view to 2 images, matching DisplayedPage, and per-image
    // values that arrive before it would be dropped.
    sink.WriteInt("number of images", 2);  // from the saver's description, before the pages
    WriteSeriesPages(written, false, sink);

    CSeriesPageList read;
    CSeriesPageReader reader(read);
    sink.Replay(reader);
    ASSERT_EQ(read.GetCount(), 2);
    // Whole-page equality is checked for the page with three sets, where the horizontal view is
    // written too. The second page has two sets, so its fields are checked singly.
    EXPECT_TRUE(read.GetPage(0) == written.GetPage(0));
    EXPECT_STREQ(read.GetPage(1).studyName, "Rest");
    EXPECT_EQ(read.GetPage(1).views[VIEW_MAIN].outputMax[1], 900);
    EXPECT_EQ(read.GetPage(1).views[VIEW_HORIZONTAL].numImages, 3);  // sized like the first page
    // A key that does not belong to series pages is answered with false, not with an exception.
    EXPECT_FALSE(reader.ApplyInt("hdrsize", 1));
}

TEST(SeriesPage, PerImageKeysBeyondTheCountAreIgnored)
{
    CSeriesPageList list;
    CSeriesPageReader reader(list);
    reader.ApplyInt("image output min", 5);  // before the view is sized: ignored
    reader.ApplyInt("number of images", 2);
    // The values fill slots 0 and 1 in turn and the third finds no slot, giving {1, 2}. Had the
    // early 5 been kept, the result would differ.
    for (int v : {1, 2, 3})
        reader.ApplyInt("image output min", v);
    EXPECT_EQ(list.GetPage(0).views[VIEW_MAIN].outputMin, (std::vector<std::int32_t>{1, 2}));
    // The marker opens the next page, with its main view already sized to 2 and filled with
    // defaults. The vertical view was never sized, so it gets no arrays.
    reader.ApplyMarker("end of series page");
    const CSeriesViewState &added = list.GetPage(1).views[VIEW_MAIN];
    EXPECT_EQ(added.selected, (std::vector<std::int32_t>{1, 1}));
    EXPECT_EQ(added.gamma, (std::vector<float>{1.0f, 1.0f}));
    EXPECT_FALSE(list.GetPage(1).views[VIEW_VERTICAL].hasArrays);
    // A negative count throws, unlike surplus per-image values, which are quietly ignored.
    EXPECT_EQ(FailureCategory([&] { reader.ApplyInt("number of vertical images", -1); }), "Consistency check");
}

TEST(SeriesPage, PerImageEntriesOfAllPagesAreBounded)
{
    CSeriesPageList list;
    CSeriesPageReader reader(list);
    reader.ApplyInt("number of images", kMaxStudyImages);
    std::string category = FailureCategory([&] {
        // Each marker adds a page with kMaxStudyImages main view entries, so the loop is expected
        // to end by the exception well before its own limit; otherwise the category would be
        // "none".
        for (int i = 0; i < 1000; ++i)
            reader.ApplyMarker("end of series page");
    });
    EXPECT_EQ(category, "Consistency check");
    // Refused at the page that would pass the bound, not earlier.
    EXPECT_EQ(static_cast<std::int64_t>(list.GetCount() - 1) * kMaxStudyImages, CSeriesPageReader::kMaxImageSlots);
    // Sizing a view again gives its entries back to the bound.
    CSeriesPageList other;
    CSeriesPageReader again(other);
    // The same page is resized 200 times, so its earlier entries must be subtracted each time and
    // not added up.
    for (int i = 0; i < 200; ++i)
        again.ApplyInt("number of images", kMaxStudyImages);
    EXPECT_EQ(other.GetPage(0).views[VIEW_MAIN].numImages, kMaxStudyImages);
}
