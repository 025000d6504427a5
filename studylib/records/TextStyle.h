// The style of a text label of a template series or view.
#pragma once

#include <cstdint>

#include "afx.h"

class CTextStyle : public CObject {
public:
    CTextStyle() { SetDefaults(); }
    CTextStyle(const CTextStyle &) = default;
    CTextStyle &operator=(const CTextStyle &) = default;
    ~CTextStyle() override = default;

    // Empty text, "Arial" 12 point, green on black, transparent, horizontal, at 0, 0.
    void SetDefaults();

    CString m_strText;
    CString m_strFontName;
    std::int32_t m_nPointSize = 12;
    std::uint32_t m_crForeground = 0x00FF00;  // red in the lowest byte
    std::uint32_t m_crBackground = 0;
    BOOL m_bTransparent = TRUE;
    BOOL m_bHorizontal = TRUE;
    std::int32_t m_nX = 0;
    std::int32_t m_nY = 0;
};

// Colours of the template files: "r, g, b" written, "%d,%d,%d" read, each
// number's low 8 bits one byte (red lowest).  Missing numbers read as 0.
std::uint32_t ParseColour(const char *text);
CString FormatColour(std::uint32_t colour);
