// Ages in days, counted by the local calendar: the number of midnights
// between a date and today, whatever daylight saving did in between (a day
// of 23 or 25 hours still counts one).  "Now" comes from a clock that tests
// can set.
#pragma once

#include <cstdint>
#include <ctime>

namespace ages {

// Year, month (1-12) and day (1-31) of a date read from text, with the hour
// and minute when the text has them (else 0).
struct DateDigits {
    int year = 0, month = 1, day = 1, hour = 0, minute = 0;
};

// Digits fill the year (4), the month (2), the day (2), then the hour (2) and
// the minute (2); other characters are skipped.  A year below 50 is in the
// 2000s, below 1000 in the 1900s; a month or day out of range becomes 1, an
// hour or minute out of range 0.
DateDigits ReadDateDigits(const char *text);

// Days from the local date year-month-day to today's local date; negative
// for a date still to come.  A day beyond its month's end runs on into the
// next (31 February is 3 March, or 2 March in a leap year).
std::int64_t DaysSinceLocalDate(int year, int month, int day);

// Days from the local date of the moment t to today's local date.
std::int64_t DaysSinceMoment(std::time_t t);

// Days from the local date of the UTC time a text gives (its digits read
// as ReadDateDigits reads them) to today's local date.
std::int64_t DaysSinceUtcText(const char *text);

// The current time ages count to.
std::time_t Now();

namespace testing {
using Clock = std::time_t (*)();
// Makes ages count to the time this clock gives (null: the system's own);
// returns the clock set before.
Clock SetClock(Clock clock);
}  // namespace testing

}  // namespace ages
