// The library's Qt application in a host that is no Qt program leaves the
// host's locale as it found it, and the dialogs' real-valued fields read and
// show '.' whatever the process's locale is.
#include <gtest/gtest.h>

#include <QLineEdit>

#include <clocale>
#include <cstdlib>
#include <map>
#include <string>

#include "CommaLocale.h"
#include "Dialog.h"
#include "TestDialog.h"
#include "UiMessageBox.h"
#include "UiThread.h"

namespace {
const std::map<int, const char *> kCategories = {
    {LC_CTYPE, "LC_CTYPE"},       {LC_NUMERIC, "LC_NUMERIC"},         {LC_TIME, "LC_TIME"},
    {LC_COLLATE, "LC_COLLATE"},   {LC_MONETARY, "LC_MONETARY"},       {LC_MESSAGES, "LC_MESSAGES"},
    {LC_PAPER, "LC_PAPER"},       {LC_MEASUREMENT, "LC_MEASUREMENT"}, {LC_IDENTIFICATION, "LC_IDENTIFICATION"}};

std::map<std::string, std::string> CategoryNames()
{
    std::map<std::string, std::string> names;
    for (const auto &[category, name] : kCategories)
        names[name] = std::setlocale(category, nullptr);
    return names;
}
}  // namespace

// First in the program: the application is made here, once per process.
TEST(UiLocale, LibrarysQtApplicationKeepsTheHostsLocale)
{
    ASSERT_EQ(locale_testing::CommaLocale::Get().Error(), "");
    ASSERT_FALSE(HasUiApplication()) << "the application must be made by this test";
    // A host in the C locale but for its time texts, on a desktop whose
    // environment names a comma locale.
    ASSERT_NE(std::setlocale(LC_TIME, locale_testing::CommaLocale::kName), nullptr);
    ::setenv("LC_ALL", locale_testing::CommaLocale::kName, 1);
    ::setenv("LANG", locale_testing::CommaLocale::kName, 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::map<std::string, std::string> before = CategoryNames();
    EXPECT_EQ(before.at("LC_NUMERIC"), "C");
    EXPECT_EQ(before.at("LC_TIME"), locale_testing::CommaLocale::kName);

    EnsureUiApplication();
    ::unsetenv("LC_ALL");
    ::unsetenv("LANG");
    ASSERT_TRUE(HasUiApplication());
    EXPECT_EQ(CategoryNames(), before);
    EXPECT_STREQ(std::localeconv()->decimal_point, ".");
    std::setlocale(LC_TIME, "C");
}

TEST(UiLocale, RealFieldsReadAndShowAPointUnderACommaLocale)
{
    IN_COMMA_LOCALE(comma);
    struct Case {
        const char *typed;
        bool accepted;
        double value;
    } cases[] = {{"3.25", true, 3.25}, {" -0.5 ", true, -0.5}, {"1e-3", true, 0.001}, {"3,25", false, 0}};
    std::string message;
    SetUiMessageBoxRoutine([&](CWnd *, const char *text, const char *, UINT) {
        message = text;
        return IDOK;
    });
    double value = 0;
    for (const Case &c : cases) {
        message.clear();
        bool passed = false;
        value = 0;
        RunDialog([&](TestDlg &d) {
            d.exchange = [&](CDataExchange *dx) { DDX_Text(dx, 20, value); };
            static_cast<QLineEdit *>(d.GetDlgItem(20)->GetSafeWidget())->setText(c.typed);
            passed = d.UpdateData(TRUE);
        });
        EXPECT_EQ(passed, c.accepted) << c.typed;
        EXPECT_EQ(message, c.accepted ? "" : "Please enter a number.") << c.typed;
        if (c.accepted) {
            EXPECT_EQ(value, c.value) << c.typed;
        }
    }
    std::string shown;
    value = 1234.5678;
    RunDialog([&](TestDlg &d) {
        d.exchange = [&](CDataExchange *dx) { DDX_Text(dx, 20, value); };
        d.UpdateData(FALSE);
        shown = static_cast<QLineEdit *>(d.GetDlgItem(20)->GetSafeWidget())->text().toStdString();
    });
    SetUiMessageBoxRoutine(nullptr);
    EXPECT_EQ(shown, "1234.57");  // "%g" in the C locale
}
