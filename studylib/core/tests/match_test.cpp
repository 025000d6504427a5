// Search-result rows: typed values read from texts, criteria tests against
// candidate texts, row bounds, and sorting by each field type.
#include <gtest/gtest.h>

#include <alloca.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "BrondiException.h"
#include "Match.h"

namespace {

// Text comparisons promise a direction, not a size, so the tests reduce such a result to -1, 0 or
// 1 before checking it.
int Sign(int n) { return n < 0 ? -1 : (n > 0 ? 1 : 0); }

// The type must be set before the text, because SetFromText reads the text by the type the value
// has at that moment. With a null text the value stays typed but unset. The result of the read is
// dropped, so Typed(FIELD_TYPE_INTEGER, "abc") gives an unset value whose stored text is "abc".
CMatchValue Typed(std::int32_t type, const char *text = nullptr)
{
    CMatchValue v;
    v.SetType(type);
    if (text)
        v.SetFromText(text);
    return v;
}

// The message of the newest level of a caught library exception, which is then freed.
template <class Work>
std::string LibraryMessage(Work work)
{
    // Only exceptions thrown as a CBrondiException pointer are caught here. A std::out_of_range
    // passes through and fails the calling test, so the two kinds cannot be mistaken for each
    // other.
    try {
        work();
    } catch (CBrondiException *e) {
        // The newest level is the last entry of the list. Its text is copied into a string of its
        // own before Delete, since the exception and its lists must not be used after that.
        std::string message = std::string(e->GetMessageList()[e->GetMessageList().GetSize() - 1]);
        e->Delete();
        return message;
    }
    // No expected message has this text, so work that throws nothing fails the caller's
    // comparison.
    return "(nothing thrown)";
}

TEST(MatchValue, SetFromTextByType)
{
    // The result tells which read failed: 1 for an integer, 2 for a float, 3 for yes/no, and -1
    // for a type that reads no text. An integer is read up to the first character that does not
    // fit, so " -17xyz" gives -17. Floats are shown with two decimals in at least seven places:
    // 3.14159 becomes three spaces and "3.14", while "-1234.50" needs eight and is not cut.
    struct Case {
        std::int32_t type;
        const char *text;
        int result;
        bool set;
        const char *shown;
    } cases[] = {
        {FIELD_TYPE_INTEGER, "42", 0, true, "42"},
        {FIELD_TYPE_INTEGER, " -17xyz", 0, true, "-17"},
        {FIELD_TYPE_INTEGER, "abc", 1, false, ""},
        {FIELD_TYPE_FLOAT, "3.14159", 0, true, "   3.14"},
        {FIELD_TYPE_FLOAT, "-1234.5", 0, true, "-1234.50"},
        {FIELD_TYPE_FLOAT, "x1", 2, false, ""},
        {FIELD_TYPE_STRING, "Jones", 0, true, "Jones"},
        {FIELD_TYPE_DATE, "20051208", 0, true, "a date?"},
        {FIELD_TYPE_YORN, "Yes", 0, true, "Y"},
        {FIELD_TYPE_YORN, "true", 0, true, "Y"},
        {FIELD_TYPE_YORN, "no", 0, true, "N"},
        {FIELD_TYPE_YORN, "False", 0, true, "N"},
        {FIELD_TYPE_YORN, "maybe", 3, false, ""},
        {FIELD_TYPE_YORN, "", 3, false, ""},
        {FIELD_TYPE_UNKNOWN, "1", -1, false, ""},
        {FIELD_TYPE_NOT_FOUND, "1", -1, false, ""},
    };
    for (const Case &c : cases) {
        // Built without a text, so the read checked next is the value's first and IsSet reflects
        // that read alone.
        CMatchValue v = Typed(c.type);
        EXPECT_EQ(v.SetFromText(c.text), c.result) << c.type << " '" << c.text << "'";
        EXPECT_EQ(v.IsSet(), c.set) << c.text;
        EXPECT_EQ(v.GetStoredText(), c.text);  // stored whatever follows
        std::string shown;
        EXPECT_EQ(v.GetText(shown), c.set ? 0 : 2) << c.text;
        EXPECT_EQ(shown, c.shown) << c.text;
    }
}

TEST(MatchValue, FailedReadKeepsTheEarlierValue)
{
    CMatchValue v = Typed(FIELD_TYPE_INTEGER, "42");
    EXPECT_EQ(v.SetFromText("abc"), 1);
    EXPECT_TRUE(v.IsSet());
    std::int32_t n = 0;
    EXPECT_EQ(v.GetInt(n), 0);
    EXPECT_EQ(n, 42);
    // The stored text is replaced even when the read fails, so after such a read it no longer
    // belongs to the number: GetInt still answers 42 beside the text "abc".
    EXPECT_EQ(v.GetStoredText(), "abc");
}

TEST(MatchValue, AccessorsOnlyAnswerTheirOwnType)
{
    CMatchValue i = Typed(FIELD_TYPE_INTEGER);
    EXPECT_EQ(i.SetInt(9), 0);
    EXPECT_EQ(i.GetStoredText(), "?");  // SetInt leaves the text alone
    // The outputs start at values other than the expected ones, so the checks below show that an
    // accessor of the wrong type returns 1 and also resets its outputs to 0 or false.
    std::int32_t n = -1, d1 = -1, d2 = -1;
    float f = -1;
    bool b = true;
    EXPECT_EQ(i.GetInt(n), 0);
    EXPECT_EQ(n, 9);
    EXPECT_EQ(i.GetFloat(f), 1);
    EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(i.GetBool(b), 1);
    EXPECT_FALSE(b);
    EXPECT_EQ(i.GetDate(d1, d2), 1);
    EXPECT_EQ(d1, 0);

    CMatchValue s = Typed(FIELD_TYPE_STRING, "x");
    // A setter of the wrong type is refused with 1 and leaves the earlier value in place.
    EXPECT_EQ(s.SetInt(3), 1);
    EXPECT_EQ(s.GetText(), "x");

    // GetDate fills two numbers. A text naming a single day gives the same one in both, its digits
    // without the dashes: "2005-12-08" becomes 20051208.
    CMatchValue date = Typed(FIELD_TYPE_DATE, "2005-12-08");
    EXPECT_EQ(date.GetDate(d1, d2), 0);
    EXPECT_EQ(d1, 20051208);
    EXPECT_EQ(d2, 20051208);

    CMatchValue retyped = Typed(FIELD_TYPE_INTEGER, "1");
    // Changing the type to one GetText does not handle makes it return 1 and put its message in
    // the output, unlike an unset value, which returns 2 and an empty text.
    retyped.SetType(9);
    std::string text;
    EXPECT_EQ(retyped.GetText(text), 1);
    EXPECT_EQ(text, "Unknown field type");
}

TEST(MatchValue, CompareCandidates)
{
    // The direction depends on the type. For numbers -1 means the candidate is larger (5 against
    // 7), and a smaller one gives 0, as 5 against 3 does. For texts -1 means the candidate sorts
    // before the criterion (Jones against Adams). An unreadable candidate gives 0 for an integer
    // but 1 for a float.
    struct Case {
        std::int32_t type;
        const char *criterion;
        const char *candidate;
        int sign;
    } cases[] = {
        {FIELD_TYPE_INTEGER, "5", "7", -1},
        {FIELD_TYPE_INTEGER, "5", "5", 0},
        {FIELD_TYPE_INTEGER, "5", "3", 0},
        {FIELD_TYPE_INTEGER, "5", "abc", 0},
        {FIELD_TYPE_FLOAT, "2.5", "3", -1},
        {FIELD_TYPE_FLOAT, "2.5", "2.5", 0},
        {FIELD_TYPE_FLOAT, "2.5", "1", 0},
        {FIELD_TYPE_FLOAT, "2.5", "abc", 1},
        {FIELD_TYPE_STRING, "Jones", "Jones", 0},
        {FIELD_TYPE_STRING, "Jones", "Adams", -1},
        {FIELD_TYPE_STRING, "Jones", "jones", 1},  // letter case counts
        {FIELD_TYPE_YORN, "y", "Yes", 0},
        {FIELD_TYPE_YORN, "y", "T", 0},
        {FIELD_TYPE_YORN, "y", "no", 1},
        {FIELD_TYPE_YORN, "n", "false", 0},
        {FIELD_TYPE_YORN, "n", "maybe", 0},
        {FIELD_TYPE_DATE, "20051208", "19990101", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.criterion + " vs " + c.candidate);
        CMatchValue v = Typed(c.type, c.criterion);
        // Numbers and yes/no answer -1, 0 or 1; texts are ordered by the sign.
        if (c.type == FIELD_TYPE_STRING) {
            EXPECT_EQ(Sign(v.Compare(c.candidate)), c.sign);
            EXPECT_EQ(Sign(v.Compare(std::string(c.candidate))), c.sign);
        } else {
            EXPECT_EQ(v.Compare(c.candidate), c.sign);
            EXPECT_EQ(v.Compare(std::string(c.candidate)), c.sign);
        }
    }
    EXPECT_EQ(Typed(FIELD_TYPE_INTEGER).Compare("7"), 0);  // unset criterion
}

// Compare with the stack shifted down by shift bytes (rounded to 16).
__attribute__((noinline)) int CompareBelow(std::size_t shift, const CMatchValue &v, const char *candidate)
{
    // The extra byte gives the write below a place even when shift is 0. Memory from alloca lasts
    // until this function returns, so it still takes up the stack while Compare runs.
    char *room = static_cast<char *>(alloca(shift + 1));
    room[0] = 0;
    asm volatile("" : : "r"(room) : "memory");  // the room stays
    return v.Compare(candidate);
}

// Two texts are compared the same wherever they lie: the criterion, the
// candidate and the comparison's own stack each placed at offsets across a
// page and next to its end, where a string comparison may take another path
// and give another number for the same two texts (glibc's memcmp on a
// processor without AVX-512 gives the difference of the first bytes that
// differ, or 1, by where the two texts lie).
TEST(MatchValue, CompareOfTextsDoesNotDependOnWhereTheyLie)
{
    struct Case {
        const char *criterion, *candidate;
        int expected;
    } cases[] = {
        {"Jones", "Adams", -1},                    // bytes 9 apart
        {"Jones", "jones", 1},                     // 32 apart
        {"Jones", "Jones", 0},
        {"Jones", "Jon", -1},                      // a prefix comes first
        {"Jones", "Jonesborough", 1},
        {"Cardiac Rest Perfusion", "Cardiac Stress", 1},  // texts beyond a string's own room
    };
    constexpr std::size_t kPage = 4096;
    auto release = [](char *p) { std::free(p); };
    using PagePair = std::unique_ptr<char, decltype(release)>;
    // Two pages each, so that a text starting in the last bytes of the first page can run on into
    // the second: from offset 4095, "Cardiac Stress" with its end mark takes 15 bytes and stops
    // before 4110.
    PagePair values(static_cast<char *>(std::aligned_alloc(kPage, 2 * kPage)), release);
    PagePair texts(static_cast<char *>(std::aligned_alloc(kPage, 2 * kPage)), release);
    ASSERT_TRUE(values && texts);
    // Offsets at the start of the page and over its last 64 bytes.
    std::vector<std::size_t> textOffsets = {0, 8};
    for (std::size_t back = 1; back <= 64; ++back)
        textOffsets.push_back(kPage - back);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.criterion) + " vs " + c.candidate);
        // Each case collects the answers of 17 value places, 66 text offsets and 256 stack shifts,
        // 287232 comparisons. One differing answer adds a second element and fails the check,
        // which also asks for the exact number and not just its sign.
        std::set<int> results;
        for (std::size_t valueAt = kPage - 128; valueAt <= kPage; valueAt += 8) {
            CMatchValue *v = new (values.get() + valueAt) CMatchValue(Typed(FIELD_TYPE_STRING, c.criterion));
            for (const std::size_t at : textOffsets) {
                char *candidate = texts.get() + at;
                std::memcpy(candidate, c.candidate, std::strlen(c.candidate) + 1);
                for (std::size_t shift = 0; shift < kPage; shift += 16)
                    results.insert(CompareBelow(shift, *v, candidate));
            }
            // The object was built in memory it does not own, so it is destroyed by hand before
            // the next one is built over the same bytes. The page itself is freed by release.
            v->~CMatchValue();
        }
        EXPECT_EQ(results, std::set<int>{c.expected});
    }
}

TEST(MatchValue, MatchesByCaseInsensitivePrefix)
{
    CMatchValue v = Typed(FIELD_TYPE_STRING, "Jones");
    EXPECT_TRUE(v.Matches("JONESTOWN"));
    EXPECT_TRUE(v.Matches(std::string("jones")));
    // The criterion must be a prefix of the candidate and not the other way round, so the shorter
    // "Jon" fails against "Jones". Letter case is ignored here, though Compare counts it.
    EXPECT_FALSE(v.Matches("Jon"));
    EXPECT_FALSE(v.Matches("Smith"));
    EXPECT_FALSE(v.Matches(nullptr));
    // An unset criterion places no condition on a row, so even an empty candidate passes.
    CMatchValue unset = Typed(FIELD_TYPE_STRING);
    EXPECT_TRUE(unset.Matches("anything"));
    EXPECT_TRUE(unset.Matches(""));
}

TEST(Match, NewRowAndBounds)
{
    CMatch row;
    EXPECT_EQ(row.GetTerm(), 0);
    EXPECT_EQ(row.GetNumFields(), 0);
    EXPECT_EQ(LibraryMessage([&] { row.GetField(0); }), "Reference out of bounds.");

    row.SetNumFields(3);
    for (int i = 0; i < 3; ++i) {
        CMatchValue v = row.GetField(i);
        EXPECT_FALSE(v.IsSet());
        EXPECT_EQ(v.GetStoredText(), "?");
        std::string text = "x";
        EXPECT_EQ(v.GetText(text), 2);
        EXPECT_EQ(text, "");
    }
    // The kind of exception depends on the call: GetField past the end throws the library's own,
    // while GetField with a negative number and SetField outside the row on either side throw
    // std::out_of_range. A caller that handles one kind does not catch the other.
    EXPECT_THROW(row.GetField(-1), std::out_of_range);
    EXPECT_THROW(row.SetField(3, CMatchValue()), std::out_of_range);
    EXPECT_THROW(row.SetField(-1, CMatchValue()), std::out_of_range);
    row.SetNumFields(1);
    EXPECT_EQ(row.GetNumFields(), 1);
}

TEST(Match, TerminalLetters)
{
    CMatch row;
    struct Case {
        char letter;
        int code;
    } cases[] = {{'m', 10}, {'M', 10}, {'n', 0}, {'Y', 20}, {'y', 20}, {'N', 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(row.SetTerm(c.letter), 0);
        EXPECT_EQ(row.GetTerm(), c.code) << c.letter;
    }
    // A known code other than 0 is set first, so the last check shows that a refused letter leaves
    // the code as it was.
    row.SetTermCode(20);
    try {
        row.SetTerm('x');
        FAIL() << "no exception";
    } catch (CBrondiException *e) {
        EXPECT_EQ(std::string(e->GetContextList()[0]), "CMatch::SetTerm");
        EXPECT_EQ(std::string(e->GetMessageList()[0]), "Unknown terminal type.");
        EXPECT_EQ(std::string(e->GetCategoryList()[0]), "");
        e->Delete();
    }
    EXPECT_EQ(row.GetTerm(), 20);
}

TEST(Match, StudyReferencesAndClear)
{
    CMatch row;
    row.SetTerm('Y');
    row.SetText("row text");
    row.AddStdy("/data/a.qvm");
    row.AddStdy("/data/b.qvm");
    row.SetNumFields(2);
    row.SetField(0, Typed(FIELD_TYPE_INTEGER, "4"));
    row.SetField(1, Typed(FIELD_TYPE_STRING, "abc"));
    EXPECT_EQ(row.GetStdyAt(1), "/data/b.qvm");
    EXPECT_EQ(LibraryMessage([&] { row.GetStdyAt(2); }), "Request for invalid study");
    // A negative study number gives the same library exception as one past the end, unlike a
    // negative field number.
    EXPECT_EQ(LibraryMessage([&] { row.GetStdyAt(-1); }), "Request for invalid study");

    CMatch copy = row;  // copied by value
    row.Clear();
    EXPECT_EQ(row.GetTerm(), 0);
    EXPECT_EQ(row.GetText(), "");
    EXPECT_EQ(row.GetNumStdys(), 0);
    // Clear empties the term, text and studies but keeps the number of fields and their types.
    // Only the field values become unset, so the row can be filled again without setting its types
    // anew.
    ASSERT_EQ(row.GetNumFields(), 2);
    EXPECT_EQ(row.GetField(0).GetType(), FIELD_TYPE_INTEGER);
    EXPECT_EQ(row.GetField(1).GetType(), FIELD_TYPE_STRING);
    EXPECT_FALSE(row.GetField(0).IsSet());
    EXPECT_EQ(row.GetField(1).GetStoredText(), "?");

    EXPECT_EQ(copy.GetNumStdys(), 2);
    EXPECT_EQ(copy.GetField(1).GetText(), "abc");
    EXPECT_EQ(copy.GetTerm(), 20);
}

// Rows of one field each, made from texts of one type.
std::vector<CMatch> Rows(std::int32_t type, const std::vector<std::string> &texts)
{
    std::vector<CMatch> rows;
    for (const std::string &t : texts) {
        CMatch row;
        // The value goes into field 1 and field 0 stays unset, so a sorter that ignored its field
        // number would find nothing to order by.
        row.SetNumFields(2);
        row.SetField(1, Typed(type, t.c_str()));
        // The row text carries the input as written, so the sorted order can be read back even
        // where the value is shown differently, as "yes" is shown as "Y".
        row.SetText(t);
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> SortedTexts(std::vector<CMatch> rows, bool ascending)
{
    // The rows are a copy, so the caller can sort the same input again in the other direction. The
    // sort is stable, which makes the place of equal values predictable.
    std::stable_sort(rows.begin(), rows.end(), CMatchSorter(1, ascending));
    std::vector<std::string> out;
    for (const CMatch &r : rows)
        out.push_back(r.GetText());
    return out;
}

TEST(MatchSorter, SortsByEachFieldType)
{
    using V = std::vector<std::string>;
    struct Case {
        std::int32_t type;
        V input, ascending;
    } cases[] = {
        {FIELD_TYPE_INTEGER, {"25", "3", "10", "-4"}, {"-4", "3", "10", "25"}},
        {FIELD_TYPE_FLOAT, {"2.5", "-1.25", "10", "2.25"}, {"-1.25", "2.25", "2.5", "10"}},
        {FIELD_TYPE_STRING, {"a", "B", "Ab", "A"}, {"A", "Ab", "B", "a"}},  // byte order
        {FIELD_TYPE_YORN, {"yes", "no", "true", "f"}, {"no", "f", "yes", "true"}},
        {FIELD_TYPE_DATE, {"20051208", "1999.01.31", "2005-01-02", "unknown"},
         {"unknown", "1999.01.31", "2005-01-02", "20051208"}},
    };
    for (const Case &c : cases) {
        std::vector<CMatch> rows = Rows(c.type, c.input);
        EXPECT_EQ(SortedTexts(rows, true), c.ascending) << "type " << c.type;
        // Reversing the ascending result is right only where no two values are equal. For yes/no
        // it would give true, yes, f, no, while the stable sort leaves yes before true and no
        // before f.
        V descending(c.ascending.rbegin(), c.ascending.rend());
        if (c.type == FIELD_TYPE_YORN)  // equal values keep their input order
            descending = {"yes", "true", "no", "f"};
        EXPECT_EQ(SortedTexts(rows, false), descending) << "type " << c.type;
    }
}

TEST(MatchSorter, UnknownTypesAndNaNKeepAStrictOrder)
{
    // Values of unknown types are all equivalent, so a stable sort keeps them.
    std::vector<CMatch> rows = Rows(FIELD_TYPE_NOT_FOUND, {"c", "a", "b"});
    EXPECT_EQ(SortedTexts(rows, true), (std::vector<std::string>{"c", "a", "b"}));
    // A value that reads as NaN sorts after every number.
    rows = Rows(FIELD_TYPE_FLOAT, {"nan", "2", "nan", "1"});
    // By plain comparison NaN is neither less nor greater than 1 or 2, so it would count as equal
    // to both although 1 is less than 2. Such an order breaks what std::stable_sort requires, so
    // the sorter must give NaN a place of its own.
    EXPECT_EQ(SortedTexts(rows, true), (std::vector<std::string>{"1", "2", "nan", "nan"}));
    // Field number outside the row: the library exception.
    std::vector<CMatch> two = Rows(FIELD_TYPE_INTEGER, {"1", "2"});
    // Making the sorter with a field number beyond the row does not throw. The exception comes
    // when two rows are compared, so it would surface in the middle of a sort.
    CMatchSorter beyond(5, true);
    EXPECT_EQ(LibraryMessage([&] { beyond(two[0], two[1]); }), "Reference out of bounds.");
}

}  // namespace
