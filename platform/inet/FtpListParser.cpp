/*
 * Turns the text of an FTP directory listing into entries, one line at a time. ParseFtpListing
 * cuts the text at line feeds, and ParseFtpListLine strips the line end and picks the DOS or the
 * Unix parser by the first character. Both parsers split off the leading columns, check them, and
 * take the rest of the line as the name. Lines that fit neither form are dropped without failing
 * the listing. No state is kept between lines.
 */
#include "FtpListParser.h"

#include <cctype>
#include <cstring>

namespace {

struct Token {
    size_t start;
    size_t end;
};

// Returns offsets rather than copies, because the parsers need to know where the last column ends
// to find the name behind it. Stopping at maxTokens keeps a name with many spaces from being split
// further than needed.
std::vector<Token> Tokens(const std::string &line, size_t maxTokens)
{
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size() && tokens.size() < maxTokens) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        tokens.push_back({start, i});
    }
    return tokens;
}

bool AllDigits(const std::string &s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Leaves value untouched when it returns false; an empty string fails through AllDigits.
bool ParseSize(const std::string &s, std::uint64_t &value)
{
    if (!AllDigits(s) || s.size() > 19)  // 19 digits always fit in 64 bits
        return false;
    value = 0;
    for (char c : s)
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return true;
}

// Gives 1 to 12 whatever the letter case, or 0 when the text is not a three-letter English month,
// which ParseUnix uses to keep searching.
int MonthOf(const std::string &s)
{
    static const char *names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                  "jul", "aug", "sep", "oct", "nov", "dec"};
    if (s.size() != 3)
        return 0;
    for (int m = 0; m < 12; ++m) {
        bool same = true;
        for (int k = 0; k < 3; ++k)
            same = same && std::tolower(static_cast<unsigned char>(s[static_cast<size_t>(k)])) == names[m][k];
        if (same)
            return m + 1;
    }
    return 0;
}

bool ParseUnix(const std::string &line, std::time_t now, FtpListEntry &entry)
{
    // The length check also makes line[2], the owner's write flag read further down, a valid
    // index.
    if (line.size() < 10 || std::strchr("-dlbcps", line[0]) == nullptr)
        return false;
    // Nine tokens cover the full form: mode, links, owner, group, size, month, day, time and the
    // start of the name.
    std::vector<Token> tokens = Tokens(line, 9);
    auto text = [&](size_t i) { return line.substr(tokens[i].start, tokens[i].end - tokens[i].start); };
    // The date is three tokens: month, day, then a time or a year; the size
    // comes just before it.  Owner and group may be missing.
    for (size_t m = 2; m + 2 < tokens.size(); ++m) {
        // The month's position is searched for, not assumed. With owner and group it is token 5;
        // in "-rw-r--r-- 1 1234 Jan 5 12:00 a" it is token 3. An owner called "jan" is passed
        // over, because the tokens around it do not also form a size, a day and a time.
        int month = MonthOf(text(m));
        std::string dayText = text(m + 1), clock = text(m + 2);
        std::uint64_t size = 0;
        if (month == 0 || !AllDigits(dayText) || dayText.size() > 2 || !ParseSize(text(m - 1), size))
            continue;
        int day = std::stoi(dayText);
        if (day < 1 || day > 31)
            continue;
        int year = 0, hour = 0, minute = 0;
        bool withClock = clock.size() == 5 && clock[2] == ':' && AllDigits(clock.substr(0, 2))
                         && AllDigits(clock.substr(3, 2));
        if (withClock) {
            hour = std::stoi(clock.substr(0, 2));
            minute = std::stoi(clock.substr(3, 2));
            if (hour > 23 || minute > 59)
                continue;
            std::tm today{};
            ::gmtime_r(&now, &today);
            // Example: if now is 10 March 2024, "Dec 25 08:00" first becomes 25 December 2024,
            // which is more than a day ahead, so the year drops to 2023. The day of slack keeps
            // this year for a server whose local clock runs ahead of UTC.
            year = today.tm_year + 1900;
            // Without a year the date lies within the last year: a date
            // later than tomorrow is from last year.
            if (FtpUtcTime(year, month, day, hour, minute) > now + 86400)
                --year;
        } else if (clock.size() == 4 && AllDigits(clock)) {
            year = std::stoi(clock);
        } else {
            continue;
        }
        size_t nameStart = tokens[m + 2].end;
        // Skips just one separator, so that further blanks stay part of a name that begins with
        // them.
        if (nameStart < line.size() && (line[nameStart] == ' ' || line[nameStart] == '\t'))
            ++nameStart;
        std::string name = line.substr(nameStart);
        if (line[0] == 'l') {
            size_t arrow = name.find(" -> ");
            if (arrow != std::string::npos)
                name.erase(arrow);
        }
        if (name.empty())
            return false;
        // Reset only after all checks have passed, so a rejected Unix line leaves the caller's
        // entry as it was.
        entry = FtpListEntry();
        entry.name = name;
        entry.directory = line[0] == 'd';
        entry.link = line[0] == 'l';
        // The third character is the owner's write flag: "-r--r--r--" is read-only, "-rw-r--r--"
        // is not.
        entry.readOnly = line[2] != 'w';
        entry.size = size;
        entry.hasTime = true;
        entry.lastWrite = FtpUtcTime(year, month, day, hour, minute);
        return true;
    }
    return false;
}

bool ParseDos(const std::string &line, FtpListEntry &entry)
{
    std::vector<Token> tokens = Tokens(line, 3);
    if (tokens.size() < 3)
        return false;
    auto text = [&](size_t i) { return line.substr(tokens[i].start, tokens[i].end - tokens[i].start); };
    std::string date = text(0), clock = text(1), kind = text(2);
    int month = 0, day = 0, year = 0, hour = 0, minute = 0;
    char sep1 = 0, sep2 = 0;
    int used = 0;
    // The %n count is not part of sscanf's result. Comparing it with the token's length rejects
    // trailing characters, as in "01-02-24x".
    if (std::sscanf(date.c_str(), "%2d%c%2d%c%4d%n", &month, &sep1, &day, &sep2, &year, &used) != 5
        || static_cast<size_t>(used) != date.size() || sep1 != sep2 || (sep1 != '-' && sep1 != '/'))
        return false;
    // Two-digit years pivot at 70: 69 becomes 2069 and 70 becomes 1970. Four-digit years pass
    // unchanged.
    if (year < 100)
        year += year < 70 ? 2000 : 1900;
    char half[3] = "";
    used = 0;
    // Two conversions are enough, so a 24-hour clock without a suffix passes and leaves half
    // empty.
    if (std::sscanf(clock.c_str(), "%2d:%2d%2[AaPpMm]%n", &hour, &minute, half, &used) < 2)
        return false;
    // 01:15PM becomes 13:15 and 12:30PM stays 12:30, while 12:30AM becomes 00:30.
    if (half[0] == 'P' || half[0] == 'p') {
        if (hour < 12)
            hour += 12;
    } else if ((half[0] == 'A' || half[0] == 'a') && hour == 12) {
        hour = 0;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59)
        return false;
    // From here on the entry is overwritten even if the line is then rejected, so callers must
    // ignore it when the result is false.
    entry = FtpListEntry();
    if (kind == "<DIR>") {
        entry.directory = true;
    } else if (!ParseSize(kind, entry.size)) {
        return false;
    }
    size_t nameStart = tokens[2].end;
    // Unlike the Unix form, all blanks before the name are skipped, so leading blanks of a name
    // are lost.
    while (nameStart < line.size() && (line[nameStart] == ' ' || line[nameStart] == '\t'))
        ++nameStart;
    entry.name = line.substr(nameStart);
    if (entry.name.empty())
        return false;
    entry.hasTime = true;
    entry.lastWrite = FtpUtcTime(year, month, day, hour, minute);
    return true;
}

}  // namespace

std::time_t FtpUtcTime(int year, int month, int day, int hour, int minute)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // timegm reads the fields as UTC, whatever the local time zone, and carries days past the
    // month's end forward: 31 February 2023 becomes 3 March.
    return ::timegm(&t);
}

bool ParseFtpListLine(const std::string &rawLine, std::time_t now, FtpListEntry &entry)
{
    std::string line = rawLine;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.empty())
        return false;
    // A DOS line starts with its date and a Unix line with a type letter, so one character
    // decides.
    if (std::isdigit(static_cast<unsigned char>(line[0])))
        return ParseDos(line, entry);
    return ParseUnix(line, now, entry);
}

std::vector<FtpListEntry> ParseFtpListing(const std::string &text, std::time_t now)
{
    std::vector<FtpListEntry> entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        FtpListEntry entry;
        if (ParseFtpListLine(text.substr(start, end - start), now, entry))
            entries.push_back(std::move(entry));
        // For a last line without a line feed this steps past the end of the text, which ends the
        // loop.
        start = end + 1;
    }
    return entries;
}
