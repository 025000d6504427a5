// Number texts in the C locale's form whatever locale the process or a
// thread has: the bytes printf gives in the C locale, and "3.25" read as 3.25.
#include <gtest/gtest.h>

#include <locale.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "CommaLocale.h"
#include "NumberText.h"

namespace {
struct FixedCase {
    double value;
    int precision;
    int width;
    const char *form;  // the printf form it stands for
};

const FixedCase kFixed[] = {
    {3.25, 3, 0, "%.3f"},     {90.0, 4, 0, "%.4f"},   {5.4975, 3, 0, "%.3f"}, {-0.0005, 3, 0, "%.3f"},
    {4.75, 1, 0, "%.1f"},     {0.05, 1, 0, "%.1f"},   {0.25, 1, 0, "%.1f"},   {7.5, 1, 4, "%4.1f"},
    {123.45, 1, 4, "%4.1f"},  {1234.5, 2, 1, "%1.2f"}, {2.5, 0, 1, "%1.0f"},  {3.5, 0, 1, "%1.0f"},
    {1e20, 3, 0, "%.3f"},     {1.5, 6, 0, "%.6f"},    {-2.0 / 3, 4, 0, "%.4f"}};

std::string CFormat(const char *form, double value)
{
    char text[128];
    std::snprintf(text, sizeof text, form, value);
    return text;
}

// The texts printf gives in the C locale (the process starts in it).
std::vector<std::string> CTexts()
{
    std::vector<std::string> texts;
    for (const FixedCase &c : kFixed)
        texts.push_back(CFormat(c.form, c.value));
    return texts;
}

const double kGeneral[] = {3.25, 0.0001, 123456789.0, 1e-7, 100000.0, 1000000.0, -2.5e300, 0.1};
}  // namespace

TEST(NumberText, FormsArePrintfsInTheCLocaleUnderACommaLocale)
{
    const std::vector<std::string> expected = CTexts();
    std::vector<std::string> general;
    for (double v : kGeneral)
        general.push_back(CFormat("%g", v));
    IN_COMMA_LOCALE(comma);
    // The locale the test runs in does change printf.
    EXPECT_EQ(CFormat("%.2f", 3.25), "3,25");
    for (std::size_t i = 0; i < std::size(kFixed); ++i) {
        const FixedCase &c = kFixed[i];
        EXPECT_EQ(FormatFixed(c.value, c.precision, c.width), expected[i]) << c.form << " of " << expected[i];
    }
    for (std::size_t i = 0; i < std::size(kGeneral); ++i)
        EXPECT_EQ(FormatGeneral(kGeneral[i]), general[i]);
}

TEST(NumberText, RealsAreReadWithAPointUnderACommaLocaleOnEveryThread)
{
    IN_COMMA_LOCALE(comma);
    struct Case {
        const char *text;
        bool found;
        double value;
        std::size_t used;
    } cases[] = {{"3.25", true, 3.25, 4},     {"  -0.5\\4", true, -0.5, 6}, {"+1.5e2mm", true, 150.0, 6},
                 {"3,25", true, 3.0, 1},      {".75", true, 0.75, 3},       {"abc", false, 0, 0},
                 {"", false, 0, 0},           {"-", false, 0, 0}};
    auto check = [&] {
        for (const Case &c : cases) {
            double d = -1;
            const char *end = nullptr;
            EXPECT_EQ(ParseReal(c.text, d, &end), c.found) << c.text;
            if (!c.found)
                continue;
            EXPECT_EQ(d, c.value) << c.text;
            EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.used) << c.text;
            float f = -1;
            EXPECT_TRUE(ParseReal(c.text, f));
            EXPECT_EQ(f, static_cast<float>(c.value)) << c.text;
        }
        EXPECT_EQ(LeadingReal("10.5 mm"), 10.5);
        EXPECT_EQ(LeadingReal("none"), 0.0);
    };
    check();
    // A thread whose own locale is the comma one (a copy of the process's)
    // reads the same.
    const locale_t copy = duplocale(LC_GLOBAL_LOCALE);
    ASSERT_NE(copy, static_cast<locale_t>(0));
    std::thread other([&] {
        const locale_t before = uselocale(copy);
        check();
        uselocale(before);
    });
    other.join();
    freelocale(copy);
}
