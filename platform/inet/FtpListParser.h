// The lines of an FTP LIST reply in the Unix ("-rw-r--r-- 1 owner group size
// Mon DD HH:MM name") and DOS ("MM-DD-YY HH:MMAM <DIR>|size name") forms.
// Listing times are taken as UTC.  Input from a server: any text is safe.
// A symbolic link ("lrwxrwxrwx ... name -> target") is named without its
// " -> target" part; its size and kind are the link's own, not its target's,
// which the listing does not tell (the finder asks the server).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct FtpListEntry {
    std::string name;
    bool directory = false;
    bool link = false;      // a symbolic link: directory and size describe the link itself
    bool readOnly = false;  // the owner may not write
    std::uint64_t size = 0;
    bool sizeKnown = true;  // false: nobody told (a link whose target's size the server kept)
    bool hasTime = false;
    std::time_t lastWrite = 0;
};

// The UTC time of a calendar date and clock time.
std::time_t FtpUtcTime(int year, int month, int day, int hour, int minute);

// False for lines of neither form ("total 12", blank lines, garbage).  now
// decides the year of Unix times given without one.
bool ParseFtpListLine(const std::string &line, std::time_t now, FtpListEntry &entry);
// Every entry of a listing, in order.
std::vector<FtpListEntry> ParseFtpListing(const std::string &text, std::time_t now);
