// The page-template reader on any file: only the library's exception comes
// out, and a page template read, written and read again writes the same file
// a second time.  With CORVANE_FUZZ_SEEDS set the program writes the
// built-in page template there as a seed and ends.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TemplatePageData.h"
#include "TemplatePageSaver.h"
#include "record_files.h"

namespace {

bool Write(CTemplatePageData &page, const std::string &to)
{
    return fuzz::WriteRecord(page, to, &CTemplatePageSaver::SetTemplate);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (const char *seeds = std::getenv("CORVANE_FUZZ_SEEDS")) {
        std::filesystem::create_directories(seeds);
        CTemplatePageData page;
        page.SetInternalDefault();
        std::exit(fuzz::CallAsLibraryCaller([&] { Write(page, std::string(seeds) + "/internal_default"); }) ? 0 : 1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string path = fuzz::WriteScratchFile("page.templatepage", data, size);
    fuzz::CheckRewriteStable<CTemplatePageData>(
        path, "templatepage",
        [](CTemplatePageData &page, const std::string &from) { return page.ReadFromFile(from.c_str(), nullptr); },
        Write);
    return 0;
}
