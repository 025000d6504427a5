/*
 * Turns dates and moments into day numbers and subtracts them, so ages are never worked out from
 * elapsed seconds. UTC text becomes a moment first, and a moment becomes a local date before it is
 * numbered. Today's side of each subtraction comes from Now, which reads the only shared state, an
 * atomic clock override.
 */
#include "AgeInDays.h"

#include <atomic>
#include <string>

namespace ages {
namespace {

std::atomic<testing::Clock> clock_override{nullptr};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar
// (Howard Hinnant's days_from_civil); linear in the day, so a day beyond
// the month's end runs on into the next month.
std::int64_t DayNumber(std::int64_t year, int month, int day)
{
    // The year is counted from March, which puts the leap day last; January and February belong to
    // the year before.
    year -= month <= 2;
    // Division truncates towards zero, so 399 is taken off first to round down: year -1 gives era
    // -1 and yearOfEra 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // March counts as month 0; April, as 1, gives 155 / 5 = 31 days before it.
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::int64_t LocalDayNumber(std::time_t t)
{
    std::tm parts{};
    if (!::localtime_r(&t, &parts))
        return 0;
    return DayNumber(parts.tm_year + 1900LL, parts.tm_mon + 1, parts.tm_mday);
}

}  // namespace

DateDigits ReadDateDigits(const char *text)
{
    std::string digits[5];
    const std::size_t room[5] = {4, 2, 2, 2, 2};
    for (const char *p = text ? text : ""; *p; ++p) {
        if (*p < '0' || *p > '9')
            continue;
        // Fields fill by digit count, not at separators: "2024-3-15" reads as month 31, reset to 1
        // below, and day 5. Digits past the twelfth are dropped.
        for (int b = 0; b < 5; ++b)
            if (digits[b].size() < room[b]) {
                digits[b] += *p;
                break;
            }
    }
    auto number = [](const std::string &s) { return s.empty() ? 0 : std::stoi(s); };
    DateDigits d;
    d.year = number(digits[0]);
    if (d.year < 50)
        d.year += 2000;
    else if (d.year < 1000)
        d.year += 1900;
    d.month = number(digits[1]);
    d.day = number(digits[2]);
    d.hour = number(digits[3]);
    d.minute = number(digits[4]);
    if (d.month < 1 || d.month > 12)
        d.month = 1;
    if (d.day < 1 || d.day > 31)
        d.day = 1;
    if (d.hour > 23)
        d.hour = 0;
    if (d.minute > 59)
        d.minute = 0;
    return d;
}

std::int64_t DaysSinceLocalDate(int year, int month, int day)
{
    return LocalDayNumber(Now()) - DayNumber(year, month, day);
}

std::int64_t DaysSinceMoment(std::time_t t)
{
    return LocalDayNumber(Now()) - LocalDayNumber(t);
}

std::int64_t DaysSinceUtcText(const char *text)
{
    const DateDigits d = ReadDateDigits(text);
    std::tm parts{};
    parts.tm_year = d.year - 1900;
    parts.tm_mon = d.month - 1;
    parts.tm_mday = d.day;
    parts.tm_hour = d.hour;
    parts.tm_min = d.minute;
    return DaysSinceMoment(::timegm(&parts));
}

std::time_t Now()
{
    // Loaded once, so the pointer tested is the one called even if SetClock runs in between.
    const testing::Clock clock = clock_override.load();
    return clock ? clock() : std::time(nullptr);
}

testing::Clock testing::SetClock(Clock clock)
{
    return clock_override.exchange(clock);
}

}  // namespace ages
