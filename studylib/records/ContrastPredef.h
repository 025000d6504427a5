// A named set of display-contrast settings, each with a flag saying whether
// the preset sets it; read from "precnt" files.
#pragma once

#include <string>

#include "EnumWrapper.h"
#include "afx.h"

enum rangetype_def_enum : std::int32_t {
    RANGE_ABSOLUTE = 0,
    RANGE_PERCENT = 1,
    RANGE_PERCENTILE = 2,
};
extern const enumLookUpStruct rangetype_def[];
using CRangeType = CEnumWrapper<rangetype_def_enum, rangetype_def>;

inline constexpr char kContrastPredefExtension[] = "precnt";

class CContrastPredef : public CObject {
    DECLARE_SERIAL(CContrastPredef)
public:
    CContrastPredef();
    CContrastPredef(const CContrastPredef &other) = default;
    CContrastPredef &operator=(const CContrastPredef &other) = default;
    ~CContrastPredef() override = default;

    void Reset();
    // Reads the preset from the file; false (file name not set) when the file
    // does not open with the header key.  Errors of the read pass out.
    bool ReadFromFile(const CString &path);

    CString m_strName;
    bool m_bFactoryTemplate = false;
    CString m_strFileName;
    bool m_bSetRange = false;
    CRangeType m_rangeType;
    float m_fLow = 0.0f;
    float m_fUp = 1.0f;
    bool m_bSetGamma = false;
    float m_fGamma = 1.0f;
    bool m_bSetUseStudyMinMax = false;
    bool m_bUseStudyMinMax = true;
    bool m_bSetColorTable = false;
    CString m_strColorTableName;
    bool m_bSetInvertColorTable = false;
    bool m_bInvertColorTable = false;
};

using CContrastPredefArray = CArray<CContrastPredef>;

// Reads every preset file of the folder into the array (emptied first); a
// file that does not open with the header is skipped; an error of one file
// passes out and ends the listing.
void ReadContrastPredefFolder(CContrastPredefArray &presets, const CString &folder);
