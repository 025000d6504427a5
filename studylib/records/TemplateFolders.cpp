// Reading every page-template or template file of one folder.  Complaints
// are collected as text so that one bad file does not hide the others.
#include "ModulePath.h"
#include "SettingsFolder.h"
#include "TemplateData.h"
#include "TemplatePageData.h"
#include "TextRoutines.h"

namespace {

// Each file is read into a fresh record, so a file that lacks a key never
// takes the value of the file read before it.
template <class Record, class ReadOne>
void ReadFolder(CArray<Record> &records, const CString &folder, const char *extension, const char *failureForm,
                CString *messages, ReadOne readOne)
{
    records.RemoveAll();
    CString collected;
    const std::string dir = TheModulePath().MakeAbsDir(folder).str();
    for (const std::string &name : ListSettingsFiles(dir, extension)) {
        const CString path(dir + name);
        Record record;
        std::string error;
        if (readOne(record, path, error)) {
            records.Add(record);
            continue;
        }
        CString line;
        line.Format(failureForm, path.GetString());
        collected = AppendLine(collected, line);
        collected = AppendLine(collected, IndentText(CString(error), 4));
    }
    if (messages)
        *messages = collected;
}

}  // namespace

void ReadPageTemplateFolder(CTemplatePageDataArray &pages, CString folder, CString *messages)
{
    ReadFolder(pages, folder, kTemplatePageExtension, "Template Page File '%s': error reading.", messages,
               [](CTemplatePageData &page, const CString &path, std::string &error) {
                   return page.ReadFromFile(path, &error);
               });
}

void ReadTemplateFolder(CTemplateDataArray &templates, CString folder, const CTemplatePageDataArray &pages,
                        const CContrastPredefArray &presets, CString *messages)
{
    ReadFolder(templates, folder, kTemplateExtension, "Template File '%s': error reading.", messages,
               [&](CTemplateData &templ, const CString &path, std::string &error) {
                   return templ.Read(path, pages, presets, &error) == 0;
               });
}
