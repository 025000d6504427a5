// The summary record every study fills on request, and the study header
// record that formats may fill.
#pragma once

#include <cstdint>

#include <string>

#include "Utf8Text.h"
#include "afx.h"

struct StudyInfo {
    std::int32_t valid;
    char typeName[32];
    char typeCode[32];
    char patientName[32];
    char patientId[32];
    char description[64];
    char acquisition[32];
    char date[32];
    char formatText[32];
    char formatText2[32];
    char notes[32];
    char fileName[64];
    char folder[64];
    std::int32_t numFiles;
    std::int32_t numTimeSlots;
    std::int32_t width;
    std::int32_t height;
    std::int32_t numImages;
    std::int32_t bitsPerPixel;
    std::int32_t floatPixels;
    std::int32_t compressed;
    std::int32_t lossy;
    float compressionRatio;
    std::int32_t numStudies;
};

// Copies text into a fixed field as UTF-8 (a text that is not UTF-8 is read
// as Windows-1252), cut at a character boundary within the field's size - 1,
// NUL-terminated.
// With a width, at most width - 1 bytes are kept (the rest of the field zero).
template <size_t N>
void SetInfoText(char (&field)[N], const char *text, size_t width = N)
{
    const std::string utf8 = UndeclaredTextToUtf8(text ? text : "");
    const size_t length = Utf8CutLength(utf8, (width < N ? width : N) - 1);
    size_t i = 0;
    for (; i < length; ++i)
        field[i] = utf8[i];
    for (; i < N; ++i)
        field[i] = '\0';
}

// Most images a study may have.  Counts read from files (savers, headers)
// are checked against it before they size anything.
inline constexpr int kMaxStudyImages = 65536;
// The count when 0 <= count <= kMaxStudyImages, else a "Consistency check" error.
int CheckImageCount(int count, const char *where);

// Seven texts and three integers whose meaning each format gives them.
class CStudyHeaderInfo {
public:
    CStudyHeaderInfo() { Clear(); }
    void Clear();

    CString m_strText1;
    std::int32_t m_nValue1 = 0;
    std::int32_t m_nValue2 = 0;
    CString m_strText2, m_strText3, m_strText4, m_strText5, m_strText6;
    std::int32_t m_nValue3 = 0;
    CString m_strText7;
};
