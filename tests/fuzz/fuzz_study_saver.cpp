// The study saver on any bytes, as a saver file and as an index-info record
// from memory: only the library's exception may come out, what was read keeps
// its lists and page arrays within the counts that describe them, and its
// series pages, written in the saver's layout and read again, write the same
// text a second time.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "StudySaver.h"
#include "TextUtils.h"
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

// The saver's key lines for the series pages, values formatted as the saver
// formats them.
class TextPageSink : public CSeriesPageSink {
public:
    std::string text = KeyLine("index info", nullptr);

    void WriteInt(const char *key, std::int32_t value) override { text += KeyLine(key, std::to_string(value).c_str()); }
    void WriteFloat(const char *key, float value) override { text += KeyLine(key, FormatFloatFixed(value).c_str()); }
    void WriteText(const char *key, const char *value) override { text += KeyLine(key, value ? value : ""); }
    void WriteBool(const char *key, bool value) override { text += KeyLine(key, value ? "true" : "false"); }
    void WriteRect(const char *key, const std::int16_t v[4]) override
    {
        // Written a, c, b, d.
        std::string value = std::to_string(v[0]) + ", " + std::to_string(v[2]) + ", " + std::to_string(v[1]) + ", " +
                            std::to_string(v[3]);
        text += KeyLine(key, value.c_str());
    }
    void WritePoint(const char *key, std::int16_t x, std::int16_t y) override
    {
        text += KeyLine(key, (std::to_string(x) + ", " + std::to_string(y)).c_str());
    }
    void WriteMarker(const char *key) override { text += KeyLine(key, nullptr); }

private:
    static std::string KeyLine(const char *key, const char *value)
    {
        char head[300];
        std::snprintf(head, sizeof head, std::strlen(key) <= 32 ? "%32.32s := " : "%s := ", key);
        return head + std::string(value ? value : "") + "\r\n";
    }
};

// The pages as a saver holds them: the study's image count (which sizes the
// main view's per-image lists of every page) and the page keys.
std::string PagesText(const CSeriesPageList &pages)
{
    TextPageSink sink;
    if (pages.GetCount() > 0)
        sink.WriteInt("number of images", pages.GetPage(0).views[VIEW_MAIN].numImages);
    WriteSeriesPages(pages, false, sink);
    return sink.text;
}

std::string ReadAndWritePages(const std::string &text)
{
    CStudySaver saver;
    bool ok = false;
    FUZZ_CHECK(fuzz::CallAsLibraryCaller([&] { ok = saver.ReadIndex(text.data(), text.size()); }));
    FUZZ_CHECK(ok);
    return PagesText(saver.m_Pages);
}

// One image count per study cannot describe pages whose counts differ, so
// the first pass may settle them; after it, reading and writing is stable.
void CheckPagesRoundTrip(const CStudySaver &saver)
{
    // Four lines per image and page: large page sets are left to the reading checks.
    std::int64_t entries = 0;
    for (int i = 0; i < saver.m_Pages.GetCount(); ++i)
        for (const CSeriesViewState &view : saver.m_Pages.GetPage(i).views)
            entries += view.hasArrays ? view.numImages : 0;
    if (entries > 4096)
        return;
    const std::string settled = ReadAndWritePages(PagesText(saver.m_Pages));
    const std::string again = ReadAndWritePages(settled);
    if (again != settled)
        std::fprintf(stderr, "pages written:\n%s\nread and written again:\n%s\n", settled.c_str(), again.c_str());
    FUZZ_CHECK(again == settled);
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
    CheckPagesRoundTrip(saver);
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
