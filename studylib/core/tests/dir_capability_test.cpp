// Location capabilities: field types by name, level field lists, and the
// bounds of levels and fields.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "BrondiException.h"
#include "DirCapability.h"

namespace {

// Runs work, expects the library exception, and returns "context|message|category" of its level.
template <class Work>
std::string Thrown(Work work)
{
    // Only the library exception is caught here. A std::out_of_range passes through, which is why
    // the calls that raise it are tested with EXPECT_THROW instead.
    try {
        work();
    } catch (CBrondiException *e) {
        std::string context = std::string(e->GetContextList()[0]);
        context = context.substr(0, context.rfind("::"));  // drop the line number
        // The parts are copied into the result before Delete releases the exception that holds
        // them.
        std::string out = context + "|" + std::string(e->GetMessageList()[0]) + "|" +
                          std::string(e->GetCategoryList()[0]);
        e->Delete();
        return out;
    }
    return "(nothing thrown)";
}

TEST(DirField, TypesByName)
{
    // Names are matched without regard to case and shown in lower case. A name that is not
    // recognised, even an empty one, is stored as -253, while "unknown" is a type of its own with
    // code 0; both are shown as "unknown".
    struct Case {
        const char *name;
        std::int32_t code;
        const char *shown;
    } cases[] = {
        {"STRING", 3, "string"}, {"integer", 1, "integer"}, {"Float", 2, "float"}, {"date", 4, "date"},
        {"YORN", 5, "yorn"},     {"unknown", 0, "unknown"}, {"index", -253, "unknown"}, {"", -253, "unknown"},
    };
    for (const Case &c : cases) {
        CDirField field;
        // SetType returns 0 for unrecognised names too, so its result does not reveal a bad name;
        // the stored code does.
        EXPECT_EQ(field.SetType(c.name), 0);
        EXPECT_EQ(field.GetType(), c.code) << c.name;
        std::string name;
        field.GetTypeName(name);
        EXPECT_EQ(name, c.shown);
    }
}

TEST(DirField, ConstructionAndCopies)
{
    CDirField blank;
    EXPECT_EQ(blank.GetName(), "not set yet");
    EXPECT_EQ(blank.GetType(), 0);

    // The arguments are searchable, name, width, visible, key and type name, so the two flags
    // after the width are easy to swap.
    CDirField field(true, "Pt Name", 20, true, false, "string");
    EXPECT_TRUE(field.IsSearchable());
    EXPECT_EQ(field.GetName(), "Pt Name");
    EXPECT_EQ(field.GetWidth(), 20);
    EXPECT_TRUE(field.IsVisible());
    EXPECT_FALSE(field.IsKey());
    EXPECT_EQ(field.GetType(), FIELD_TYPE_STRING);
    EXPECT_EQ(field.SetKey(true), 0);
    EXPECT_EQ(field.SetName("Patient"), 0);

    CDirCapability cap;
    // The slots have to exist before SetField can fill them, because it does not extend the list.
    cap.SetNumFields(2);
    EXPECT_EQ(cap.SetField(1, field), 0);
    CDirField back = cap.GetField(1);
    EXPECT_EQ(back.GetName(), "Patient");
    EXPECT_TRUE(back.IsKey());
    EXPECT_EQ(back.GetWidth(), 20);
    // A slot that was created but not filled holds a default field.
    EXPECT_EQ(cap.GetField(0).GetName(), "not set yet");
}

TEST(DirLevelCapability, ListsAndIndexes)
{
    CDirLevelCapability level;
    EXPECT_EQ(level.GetNumSentFields(), 0);
    // Adding returns the index of the new entry in its list.
    EXPECT_EQ(level.AddSentField(7), 0);
    EXPECT_EQ(level.AddSentField(8), 1);
    EXPECT_EQ(level.AddSentField(9), 2);

    // The second flag puts the field in the sent list; the first and third govern the quick-search
    // and display lists, which here both receive fields 4 and 6. The return value is the index in
    // the main field list.
    EXPECT_EQ(level.AddFieldWithFlags(4, true, false, true), 0);
    EXPECT_EQ(level.AddFieldWithFlags(5, false, true, false), 1);
    EXPECT_EQ(level.AddFieldWithFlags(6, true, true, true), 2);
    EXPECT_EQ(level.GetNumFields(), 3);
    EXPECT_EQ(level.GetNumQuickSearchFields(), 2);
    // Fields 5 and 6 join the three sent fields added earlier, giving 7, 8, 9, 5, 6; index 3 is
    // therefore field 5.
    EXPECT_EQ(level.GetNumSentFields(), 5);
    EXPECT_EQ(level.GetNumDisplayFields(), 2);
    EXPECT_EQ(level.GetFieldNum(1), 5);
    EXPECT_EQ(level.GetQuickSearchFNum(1), 6);
    EXPECT_EQ(level.GetSentFNum(3), 5);
    EXPECT_EQ(level.GetDisplayFNum(0), 4);

    EXPECT_EQ(Thrown([&] { level.GetFieldNum(3); }),
              "CDirLevelCapability::GetFieldNum|Invalid index requested|Parameter check");
    EXPECT_EQ(Thrown([&] { level.GetFieldNum(-1); }),
              "CDirLevelCapability::GetFieldNum|Invalid index requested|Parameter check");
    EXPECT_EQ(Thrown([&] { level.GetSentFNum(5); }),
              "CDirLevelCapability::GetSentFNum|Invalid index requested|Parameter check");
    // The quick-search and display look-ups report a bad index with std::out_of_range, unlike the
    // field and sent look-ups, so a handler for one kind misses the other.
    EXPECT_THROW(level.GetQuickSearchFNum(2), std::out_of_range);
    EXPECT_THROW(level.GetDisplayFNum(-1), std::out_of_range);
}

TEST(DirCapability, LevelsAreAddedInOrder)
{
    CDirLevelCapability patient;
    patient.SetName("Patient Level");
    patient.SetTerm('N');
    patient.SetLimitLevel(true);
    patient.AddField(0);
    CDirLevelCapability study;
    study.SetName("Study Root Level");
    study.SetTerm('Y');

    CDirCapability cap;
    EXPECT_EQ(cap.GetNumLevels(), 0);
    // An index equal to the number of levels appends a new one.
    EXPECT_EQ(cap.SetLevelCap(0, patient), 0);
    EXPECT_EQ(cap.GetNumLevels(), 1);
    // With one level present, index 2 would leave a gap at 1 and is refused; the next call can
    // still append at index 1.
    EXPECT_EQ(Thrown([&] { cap.SetLevelCap(2, study); }), "CDirCapability::SetLevelCap|Invalid level.|Parameter check");
    EXPECT_EQ(cap.SetLevelCap(1, study), 0);
    EXPECT_EQ(cap.SetLevelCap(0, study), 0);  // replaces
    EXPECT_EQ(cap.GetNumLevels(), 2);
    EXPECT_EQ(cap.GetLevelCap(1).GetName(), "Study Root Level");
    EXPECT_EQ(cap.GetLevelCap(0).GetTerm(), 'Y');
    // A negative index raises std::out_of_range, whereas one past the end raises the library
    // exception.
    EXPECT_THROW(cap.GetLevelCap(-1), std::out_of_range);
    EXPECT_THROW(cap.SetLevelCap(-1, study), std::out_of_range);

    // Growing adds empty levels; shrinking drops them from the end, so level 0 survives both
    // calls.
    cap.SetNumLevels(3);
    EXPECT_EQ(cap.GetLevelCap(2).GetNumFields(), 0);
    cap.SetNumLevels(1);
    EXPECT_EQ(cap.GetNumLevels(), 1);
    EXPECT_EQ(Thrown([&] { cap.GetLevelCap(1); }), "CDirCapability::GetLevelCap|Invalid level.|Parameter check");

    // Whole-value copies: changing the copy leaves the original.
    CDirCapability copy = cap;
    copy.SetLevelCap(0, patient);
    EXPECT_EQ(cap.GetLevelCap(0).GetName(), "Study Root Level");
    EXPECT_TRUE(copy.GetLevelCap(0).IsLimitLevel());
    EXPECT_EQ(copy.GetLevelCap(0).GetFieldNum(0), 0);
}

TEST(DirCapability, FieldBoundsAndClear)
{
    CDirCapability cap;
    // Everything gets a value other than its cleared state first, so that the checks after Clear
    // show a real reset.
    cap.SetReserved(5);
    cap.SetLocationFlag(true);
    cap.SetNumFields(2);
    cap.SetNumLevels(2);
    EXPECT_EQ(Thrown([&] { cap.GetField(-1); }), "CDirCapability::GetField|Invalid field number.|Parameter check");
    EXPECT_EQ(Thrown([&] { cap.GetField(2); }), "CDirCapability::GetField|Invalid field number.|Parameter check");
    EXPECT_EQ(Thrown([&] { cap.SetField(2, CDirField()); }),
              "CDirCapability::SetField|Invalid field number.|Parameter check");
    // SetField differs from GetField for a negative number: it raises std::out_of_range instead of
    // the library exception.
    EXPECT_THROW(cap.SetField(-1, CDirField()), std::out_of_range);

    cap.Clear();
    EXPECT_EQ(cap.GetNumLevels(), 0);
    EXPECT_EQ(cap.GetNumFields(), 0);
    EXPECT_EQ(cap.GetReserved(), 0);
    EXPECT_FALSE(cap.GetLocationFlag());
    // With no levels left, even index 0 is out of bounds.
    EXPECT_EQ(Thrown([&] { cap.GetLevelCap(0); }), "CDirCapability::GetLevelCap|Invalid level.|Parameter check");
}

}  // namespace
