// Test helpers for ages in days: a local time zone (TZ) and a fixed "now"
// for the library's age clock, both put back when the helper goes.
#pragma once

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "AgeInDays.h"

// The moment a UTC text "YYYY-MM-DD HH:MM" names.
inline std::time_t UtcMoment(const char *text)
{
    const std::string t = text;
    auto at = [&](std::size_t from, std::size_t length) {
        int value = 0;
        std::from_chars(t.data() + from, t.data() + from + length, value);
        return value;
    };
    std::tm parts{};
    parts.tm_year = at(0, 4) - 1900;
    parts.tm_mon = at(5, 2) - 1;
    parts.tm_mday = at(8, 2);
    parts.tm_hour = at(11, 2);
    parts.tm_min = at(14, 2);
    return ::timegm(&parts);
}

class LocalZone {
public:
    explicit LocalZone(const char *zone)
    {
        if (const char *old = std::getenv("TZ"))
            m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone()
    {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    LocalZone(const LocalZone &) = delete;
    LocalZone &operator=(const LocalZone &) = delete;

private:
    std::optional<std::string> m_old;
};

class FixedAgeClock {
public:
    explicit FixedAgeClock(std::time_t now)
    {
        Now() = now;
        m_old = ages::testing::SetClock([] { return Now(); });
    }
    ~FixedAgeClock() { ages::testing::SetClock(m_old); }
    FixedAgeClock(const FixedAgeClock &) = delete;
    FixedAgeClock &operator=(const FixedAgeClock &) = delete;

private:
    static std::time_t &Now()
    {
        static std::time_t now = 0;
        return now;
    }
    ages::testing::Clock m_old = nullptr;
};
