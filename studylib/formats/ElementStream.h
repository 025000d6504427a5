// The tagged element streams of the ICON and Toshiba study files: a group, an
// element number, a 32-bit length and the value, all high byte first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct CElementRecord {
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    std::uint32_t length = 0;
    std::uint8_t value[256] = {};
    long long valuePosition = 0;

    // The value as text (at most max characters, trailing blanks and zeros dropped).
    std::string Text(std::size_t max) const;
    std::uint16_t U16() const { return static_cast<std::uint16_t>(value[0] << 8 | value[1]); }
    std::uint32_t U32() const
    {
        return static_cast<std::uint32_t>(value[0]) << 24 | value[1] << 16 | value[2] << 8 | value[3];
    }
    // The last of up to seven numbers in the text value (0 when there is none).
    long LastNumber() const;
    // The real numbers of the text value (up to two), their count.
    int Reals(float out[2]) const;
};

class CElementStream {
public:
    enum Result { kRead = 0, kFailed = 1, kTooLong = 2 };
    // groupLengthSkip: a (0000,0000) element is stepped over by its length and
    // the next element returned (the Toshiba files).
    CElementStream(std::FILE *file, bool groupLengthSkip) : m_File(file), m_SkipGroupLength(groupLengthSkip) {}
    // Reads the element at the stream's position: values of 1..255 bytes are
    // read, of 256..3,999,999 bytes stepped over; 0, -1 and lengths above
    // 10,000,000 are taken as they are; other lengths end a parse (kTooLong).
    Result Next(CElementRecord &record);

private:
    Result ReadOne(CElementRecord &record);
    std::FILE *m_File;
    bool m_SkipGroupLength;
};

// A person's name as these files store it ("FAMILY^GIVEN") with blanks for the carets.
inline std::string NameWithBlanks(std::string name)
{
    for (char &c : name)
        if (c == '^')
            c = ' ';
    return name;
}

// A stream that is closed when it goes.
struct CFileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using CElementFile = std::unique_ptr<std::FILE, CFileCloser>;

// The header read of an element-stream study, kept once read: the probe runs
// first while the elements' start is unknown (2 when it refuses the file),
// then the elements are read (Study::ReadElements gives the result).
template <class Study>
std::int16_t ReadElementHeadOnce(Study &study)
{
    if (study.m_HeadRead || study.m_HeadResult >= 0)
        return study.m_HeadResult;
    std::int16_t result = 0;
    if (study.m_StartOffset < 0 && study.ProbeOwnFile() != 0)
        result = 2;
    if (result == 0)
        result = study.ReadElements();
    study.m_HeadResult = result;
    study.m_HeadRead = result == 0;
    return result;
}
