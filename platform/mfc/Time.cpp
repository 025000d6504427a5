/*
 * Converts local calendar fields to a stored time_t and back, and formats it as text.
 */
#include "Time.h"

CTime::CTime(int year, int month, int day, int hour, int min, int sec)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    // A negative value lets mktime decide whether daylight saving applies.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    // A date mktime cannot represent is stored as 0.
    m_time = t == static_cast<std::time_t>(-1) ? 0 : t;
}

std::tm CTime::Local() const
{
    std::tm tm{};
    localtime_r(&m_time, &tm);
    return tm;
}

CString CTime::Format(const char *format) const
{
    std::tm tm = Local();
    char buffer[512];
    // A result that does not fit the buffer gives n = 0, hence an empty string.
    size_t n = std::strftime(buffer, sizeof buffer, format ? format : "", &tm);
    return CString(buffer, static_cast<int>(n));
}
