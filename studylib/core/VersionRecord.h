// The library's version records: build number, version text and release
// date.  Record 1 names the build the update check asks about and the
// version the About and error dialogs show; records 3 to 8 the version of
// the library interface's product description.
#pragma once

#include <cstdint>

#include "CString.h"

class CVersionRecord {
public:
    CVersionRecord(std::int32_t build, const CString &version, const CString &date)
        : m_nBuild(build), m_strVersion(version), m_strDate(date)
    {
    }

    std::int32_t m_nBuild;
    CString m_strVersion;
    CString m_strDate;
};

inline constexpr int kVersionRecordCount = 8;
// The record whose version text the library interface's product lines show.
inline constexpr int kProductVersionRecord = 3;
// Record n, 1 to 8 (any other n gives record 1).
const CVersionRecord &GetVersionRecord(int n);
