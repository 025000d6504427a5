// The multi-page template reader on any file: only the library's exception
// comes out, and a template read, written and read again writes the same
// file a second time.
#include <cstdint>
#include <string>

#include "TemplateData.h"
#include "TemplateSaver.h"
#include "record_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string path = fuzz::WriteScratchFile("study.mtemplate", data, size);
    fuzz::CheckRewriteStable<CTemplateData>(
        path, "mtemplate",
        [](CTemplateData &templ, const std::string &from) {
            CTemplateSaver saver;
            saver.SetFileName(from.c_str());
            saver.SetTemplate(&templ);
            std::string error;
            return saver.ReadTemplate(&error);
        },
        [](CTemplateData &templ, const std::string &to) {
            return fuzz::WriteRecord(templ, to, &CTemplateSaver::SetTemplate);
        });
    return 0;
}
