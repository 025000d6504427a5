// The contrast-preset reader on any file: only the library's exception comes
// out; a preset read, written and read again is the same preset, and the
// second writing gives the same bytes as the first.
#include <cstdint>
#include <cstdio>
#include <string>

#include "ContrastPredef.h"
#include "ContrastPredefSaver.h"
#include "library_calls.h"
#include "fuzz_input.h"
#include "record_files.h"

namespace {

// Floats go through the file as "%f" text: equal presets give equal text.
bool SameAsWritten(float a, float b)
{
    char x[64], y[64];
    std::snprintf(x, sizeof x, "%f", static_cast<double>(a));
    std::snprintf(y, sizeof y, "%f", static_cast<double>(b));
    return std::string(x) == y;
}

bool Same(const CContrastPredef &a, const CContrastPredef &b)
{
    return a.m_strName == b.m_strName && a.m_bFactoryTemplate == b.m_bFactoryTemplate &&
           a.m_bSetRange == b.m_bSetRange && a.m_rangeType.m_value == b.m_rangeType.m_value &&
           SameAsWritten(a.m_fLow, b.m_fLow) && SameAsWritten(a.m_fUp, b.m_fUp) &&
           a.m_bSetGamma == b.m_bSetGamma && SameAsWritten(a.m_fGamma, b.m_fGamma) &&
           a.m_bSetUseStudyMinMax == b.m_bSetUseStudyMinMax && a.m_bUseStudyMinMax == b.m_bUseStudyMinMax &&
           a.m_bSetColorTable == b.m_bSetColorTable && a.m_strColorTableName == b.m_strColorTableName &&
           a.m_bSetInvertColorTable == b.m_bSetInvertColorTable && a.m_bInvertColorTable == b.m_bInvertColorTable;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string path = fuzz::WriteScratchFile("preset.precnt", data, size);
    CContrastPredef first;
    bool read = false;
    if (!fuzz::CallAsLibraryCaller([&] { read = first.ReadFromFile(path.c_str()); }) || !read)
        return 0;
    FUZZ_CHECK(first.m_strFileName == path.c_str());

    const std::string once = fuzz::ScratchFolder() + "/once.precnt";
    if (!fuzz::WriteWithSaver<CContrastPredefSaver>(first, once))
        return 0;  // a value without a name in the file is never written back
    CContrastPredef second;
    FUZZ_CHECK(fuzz::CallAsLibraryCaller([&] { FUZZ_CHECK(second.ReadFromFile(once.c_str())); }));
    FUZZ_CHECK(Same(first, second));
    const std::string twice = fuzz::ScratchFolder() + "/twice.precnt";
    FUZZ_CHECK(fuzz::WriteWithSaver<CContrastPredefSaver>(second, twice));
    FUZZ_CHECK(fuzz::FileBytes(once) == fuzz::FileBytes(twice));
    return 0;
}
