// The library's exception: levels, their texts and lists, and the
// conversions of class-library exceptions and system error codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "BrondiException.h"
#include "support/BrondiFailure.h"

namespace {
// A class-library exception without a text, that reports its deletion.
class CSilentException : public CException {
public:
    // The flag is written from the destructor, so the bool must outlive the exception object.
    explicit CSilentException(bool *deleted) : m_deleted(deleted) {}
    ~CSilentException() override { *m_deleted = true; }
    bool *m_deleted;
};
}  // namespace

TEST(BrondiException, LevelsStackNewestFirstInTextsOldestFirstInLists)
{
    // The innermost throw creates level A, and each enclosing WithBrondiContext adds its own level
    // while the exception passes outward. The levels therefore arrive as A, B, C: list index 0 is
    // the original throw and the last index is the outermost caller.
    CBrondiException *e = Caught([] {
        WithBrondiContext("Outer::Run", 30, "C", "", [] {
            WithBrondiContext("Inner::Run", 20, "B", "Reading file",
                              [] { ThrowBrondiException("CPtStdy::GetStdyMinMaxUseClip", 10, "A", "Sanity check"); });
        });
    });
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->GetMessageText(), "C--B--A--");
    EXPECT_STREQ(e->GetContextText(), "Outer::Run::30--Inner::Run::20--CPtStdy::GetStdyMinMaxUseClip::10--");
    // The outer level has an empty category but still contributes its separator, which is why the
    // text starts with a bare "--".
    EXPECT_STREQ(e->GetCategoryText(), "--Reading file--Sanity check--");
    ASSERT_EQ(e->GetMessageList().GetSize(), 3);
    EXPECT_STREQ(e->GetMessageList()[0], "A");
    EXPECT_STREQ(e->GetMessageList()[2], "C");
    EXPECT_STREQ(e->GetContextList()[1], "Inner::Run::20");
    EXPECT_STREQ(e->GetCategoryList()[0], "Sanity check");
    EXPECT_TRUE(e->IsKindOf(RUNTIME_CLASS(CException)));
    EXPECT_EQ(CRuntimeClass::CreateObject("CBrondiException"), nullptr);  // identifiable, not creatable
    char text[16];
    // GetErrorMessage returns FALSE even though the exception carries texts, so callers have to
    // read GetMessageText or the lists.
    EXPECT_FALSE(e->GetErrorMessage(text, sizeof text));
    e->Delete();
}

TEST(BrondiException, DirectSitesAndEmptyCategories)
{
    CBrondiException *e = new CBrondiException(FALSE);
    // AddContext without a line number leaves the context as given, with no "::30" style suffix.
    e->AddContext("CStudySaver::Read", "first");
    e->AddContext("CStudySaver::Open", "second");
    // Two levels without a category give two separators and nothing else.
    EXPECT_STREQ(e->GetCategoryText(), "----");
    EXPECT_STREQ(e->GetContextText(), "CStudySaver::Open--CStudySaver::Read--");
    e->Delete();
}

TEST(BrondiException, ConvertsClassLibraryExceptions)
{
    bool deleted = false;
    // The conversion takes ownership of the source exception and deletes it, so the caller must
    // not touch that pointer afterwards.
    CBrondiException *e = MakeBrondiExceptionFrom("CFDS::Copy", 5, new CSilentException(&deleted), "Copying");
    EXPECT_TRUE(deleted);
    // The source offers no text, so a fixed phrase stands in. The class is shown as CException
    // because CSilentException declares no runtime class of its own.
    EXPECT_STREQ(e->GetMessageText(), "(CException): no additional info--");
    EXPECT_STREQ(e->GetCategoryText(), "Copying--");
    e->Delete();

    e = Caught([] {
        // The message argument does not reach the result here: a foreign exception supplies its
        // own message, while context and category still come from this call.
        WithBrondiContext("CFDS::Copy", 6, "unused", "Copying", [] {
            AfxThrowFileException(CFileException::fileNotFound, ENOENT, "/studies/a.dcm");
        });
    });
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->GetMessageList()[0].Find("/studies/a.dcm"), -1);
    EXPECT_STREQ(e->GetContextList()[0], "CFDS::Copy::6");
    e->Delete();

    struct Case { std::function<void()> work; const char *message; };
    const Case others[] = {
        {[] { throw std::bad_alloc(); }, "Out of memory."},
        {[] { AfxThrowMemoryException(); }, "Out of memory."},
        {[] { throw 42; }, "Unknown exception"},
        {[] { throw std::runtime_error("x"); }, "Unknown exception"},
    };
    // Whatever is thrown, the caller receives a CBrondiException; a thrown int and a
    // std::runtime_error both lose their details.
    for (const Case &c : others) {
        e = Caught([&] { WithBrondiContext("Layer::Step", 7, "unused", "Working", c.work); });
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->GetMessageList()[0], c.message);
        EXPECT_STREQ(e->GetCategoryList()[0], "Working");
        e->Delete();
    }
}

TEST(BrondiException, SystemErrorTexts)
{
    EXPECT_STREQ(GetWindowsErrorText(ENOENT), "No such file or directory");
    EXPECT_STREQ(GetWindowsErrorText(987654), "");
    // A code without a system text still throws. The message is then empty and only the separator
    // remains.
    CBrondiException *e = Caught([] { ThrowWindowsError("CFDS::Move", 9, 987654, "Moving"); });
    EXPECT_STREQ(e->GetMessageText(), "--");
    e->Delete();
    // GetLastErrorText reads errno, so no call that could change errno may come between these two
    // lines.
    errno = EACCES;
    EXPECT_STREQ(GetLastErrorText(), "Permission denied");
    e = Caught([] { ThrowBrondiExceptionStr("A::B", 1, std::string("text"), std::string("Parameter check")); });
    EXPECT_STREQ(e->GetMessageText(), "text--");
    e->Delete();
}
