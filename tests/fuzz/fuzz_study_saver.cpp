// The study saver on any bytes, as a saver file and as an index-info record
// from memory: only the library's exception may come out, and what was read
// keeps its lists and page arrays within the counts that describe them.
#include <cstdint>
#include <cstring>
#include <string>

#include "StudySaver.h"
#include "fuzz_input.h"
#include "library_calls.h"

namespace {

void CheckList(bool have, std::int32_t count, const std::vector<std::string> &names, int read)
{
    if (!have)
        return;
    FUZZ_CHECK(count >= 1 && count <= CStudySaver::kMaxListedFiles);
    FUZZ_CHECK(names.size() == static_cast<std::size_t>(count));
    FUZZ_CHECK(read >= 0 && read <= count);
}

void CheckField(const char *field, std::size_t size) { FUZZ_CHECK(std::memchr(field, '\0', size) != nullptr); }

void CheckRead(CStudySaver &saver)
{
    CheckList(saver.m_bHaveImageList, saver.m_nNumImageFiles, saver.m_ImageFiles, saver.m_nImageFilesRead);
    CheckList(saver.m_bHaveStudyList, saver.m_nNumStudyFiles, saver.m_StudyFiles, saver.m_nStudyFilesRead);
    for (const std::string &name : saver.m_AuxFiles)
        FUZZ_CHECK(name.size() <= static_cast<std::size_t>(CStudySaver::kMaxValue));
    for (int i = 0; i < saver.m_Pages.GetCount(); ++i) {
        const CSeriesPage &page = saver.m_Pages.GetPage(i);
        for (const CSeriesViewState &view : page.views) {
            if (!view.hasArrays)
                continue;
            const std::size_t n = static_cast<std::size_t>(view.numImages);
            FUZZ_CHECK(view.numImages >= 0 && view.numImages <= kMaxStudyImages);
            FUZZ_CHECK(view.outputMin.size() == n && view.outputMax.size() == n);
            FUZZ_CHECK(view.selected.size() == n && view.gamma.size() == n);
        }
    }
    const StudyInfo &info = saver.GetIndexInfo();
    CheckField(info.typeCode, sizeof info.typeCode);
    CheckField(info.patientName, sizeof info.patientName);
    CheckField(info.patientId, sizeof info.patientId);
    CheckField(info.description, sizeof info.description);
    CheckField(info.date, sizeof info.date);
    // A copy takes the same description and pages.
    CStudySaver copy(saver);
    FUZZ_CHECK(copy.m_ImageFiles == saver.m_ImageFiles);
    FUZZ_CHECK(copy.m_nNumImages == saver.m_nNumImages);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    {
        CStudySaver saver;
        bool ok = false;
        if (fuzz::CallAsLibraryCaller([&] { ok = saver.ReadIndex(reinterpret_cast<const char *>(data), size); }) && ok)
            CheckRead(saver);
    }
    {
        const std::string path = fuzz::WriteScratchFile("study.qvm", data, size);
        CStudySaver saver;
        saver.SetFileName(path.c_str());
        bool ok = false;
        if (fuzz::CallAsLibraryCaller([&] { ok = saver.ReadSaver(); }) && ok)
            CheckRead(saver);
    }
    return 0;
}
