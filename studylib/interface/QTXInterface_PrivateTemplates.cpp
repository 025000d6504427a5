// The interface's page templates and multi-page templates: factory folder
// first, then the user folder; warnings collected into one report.
#include <cstdio>
#include <utility>

#include "BrondiException.h"
#include "FileSteps.h"
#include "LibraryMessageBox.h"
#include "ModulePath.h"
#include "QTXInterface_Private.h"
#include "RecordSaver.h"
#include "SettingsEditSeams.h"
#include "SettingsFolder.h"
#include "TextRoutines.h"

namespace {

// A null target drops the line, so callers need not test whether anyone wants the messages.
void AddLine(CString *messages, const CString &line)
{
    if (messages)
        *messages = AppendLine(*messages, line);
}

CString Pattern(const char *extension) { return CString("*.") + extension; }

}  // namespace

// Rebuilds m_templatePages in a fixed order: factory pages, the built-in default, then user pages.
// The order decides who wins a shared title: between two factory pages the first stays, while a
// user page may take a factory page's place. The user folder is read only when no factory page has
// claimed the built-in's title.
void CQTXInterface_Private::ReadTemplatePages(CString factoryFolder, CString userFolder, CString *factoryMessages,
                                              CString *userMessages)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CString factoryText, userText;
    m_templatePages.RemoveAll();
    CTemplatePageDataArray work;
    CString line;

    ReadPageTemplateFolder(work, factoryFolder, &factoryText);
    if (work.IsEmpty()) {
        line.Format("Warning:  did not find any template pages (%s) in \"%s\"\n",
                    Pattern(kTemplatePageExtension).GetString(), factoryFolder.GetString());
        AddLine(&factoryText, line);
    }
    for (const CTemplatePageData &page : work) {
        // The lookup searches the list being filled, so it also catches two pages of the same
        // title within this one folder.
        if (TemplatePageIndexFromName(page.m_strName) < 0) {
            m_templatePages.Add(page);
            continue;
        }
        line.Format("Warning: two template pages have title \"%s\" only adding 1.\n", page.m_strName.GetString());
        AddLine(&factoryText, line);
    }

    CTemplatePageData builtIn;
    builtIn.SetInternalDefault();
    if (TemplatePageIndexFromName(builtIn.m_strName) >= 0) {
        line.Format("ERROR: The internal default page template \"%s\" may not be replaced by a file.\n",
                    builtIn.m_strName.GetString());
        AddLine(&factoryText, line);
    } else {
        m_templatePages.Add(builtIn);
        ReadPageTemplateFolder(work, userFolder, &userText);
        for (const CTemplatePageData &page : work) {
            const int known = TemplatePageIndexFromName(page.m_strName);
            if (known < 0) {
                m_templatePages.Add(page);
            } else if (m_templatePages[known].m_bFactoryTemplate && !page.m_bFactoryTemplate) {
                // Replaced in place, so the page keeps its index. The slot then holds a page
                // without the factory flag: if two user files are titled "A", the first replaces
                // factory page "A" and the second falls through to the warning.
                m_templatePages[known] = page;
            } else {
                line.Format("Warning: two template pages have title \"%s\" only adding 1.\n",
                            page.m_strName.GetString());
                AddLine(&userText, line);
            }
        }
    }
    if (factoryMessages)
        *factoryMessages = factoryText;
    if (userMessages)
        *userMessages = userText;
}

// Unlike user pages, a user template never replaces a factory one: the first of a name stays, and
// later ones only add a warning. The page templates must be loaded before this call, because the
// folder is read against them. The target text is overwritten, not extended, so each folder needs
// its own.
void CQTXInterface_Private::AddTemplatesOf(const CString &folder, CString *messages)
{
    CTemplateDataArray work;
    CString complaints;
    ReadTemplateFolder(work, folder, m_templatePages, m_contrastPredefs, &complaints);
    *messages = complaints;
    for (const CTemplateData &templ : work) {
        if (TemplateIndexFromName(templ.m_strName) < 0) {
            m_templates.Add(templ);
            continue;
        }
        CString line;
        line.Format("Warning: two templates have title \"%s\" only adding 1.\n", templ.m_strName.GetString());
        AddLine(messages, line);
    }
}

// Reloads everything that depends on the template folders, each step building on the one before:
// pages, then the templates read against them, then the selection profiles. All warnings are held
// back until the lists are filled and shown in a single dialog, or none if every section is empty.
void CQTXInterface_Private::ReadTemplates(CString factoryFolder, CString userFolder)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CString factoryPageText, userPageText, factoryText, userText, generalText;
    ReadTemplatePages(factoryFolder, userFolder, &factoryPageText, &userPageText);
    m_templates.RemoveAll();
    AddTemplatesOf(factoryFolder, &factoryText);
    AddTemplatesOf(userFolder, &userText);
    if (m_templates.IsEmpty()) {
        CString line;
        line.Format("Warning: did not find any templates (%s) in \"%s\" or \"%s\"\n",
                    Pattern(kTemplateExtension).GetString(), factoryFolder.GetString(), userFolder.GetString());
        AddLine(&generalText, line);
    }

    const std::pair<const char *, const CString *> sections[] = {
        {"User Template Page Warnings:", &userPageText}, {"Factory Template Page Warnings:", &factoryPageText},
        {"User Template Warnings:", &userText},          {"Factory Template Warnings:", &factoryText},
        {"Warnings:", &generalText},
    };
    CString report;
    for (const auto &[header, text] : sections) {
        if (text->IsEmpty())
            continue;
        report = AppendLine(report, header);
        report = AppendLine(report, IndentText(*text, 4));
    }
    if (!report.IsEmpty())
        ShowErrorDlg("Warnings reading template files", report);

    // Each profile holds a copy of its template, looked up by name in m_templates, so the profiles
    // must be read again after that list is rebuilt or they would keep the old copies.
    ReadSelectionProfiles(m_userConfig.m_strConnectionsDir);
}

void CQTXInterface_Private::InitDefaultTemplate()
{
    std::string ignored;
    m_defaultTemplate = CTemplateData();
    m_defaultTemplate.MakeInternalDefault(m_templatePages, &ignored);
}

// The dialog works on a copy, so Cancel changes nothing, and after OK the new state comes from
// rereading the folders, not from writing to templ. The reread empties m_templates, so a caller
// that passed an element of that list must not use the reference afterwards. The result is 0 on
// every path.
int CQTXInterface_Private::EditMPTemplate(CTemplateData &templ)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CTemplateData edited = templ;
    CString replaced;
    if (RunMPTemplateEditDialog(*this, edited, m_templatePages, replaced, nullptr) != IDOK)
        return 0;
    SaveEditedTemplate(edited, replaced);
    ReadTemplates(m_userConfig.m_strTemplateDir, m_userConfig.m_strUserTemplateDir);
    return 0;
}

// Returns 0 once the file is written and 1 after telling the user why it was not. Failure arrives
// in two ways, a non-zero result from Write or a CBrondiException, and both end in the same
// message box.
int CQTXInterface_Private::SaveEditedTemplate(CTemplateData &edited, const CString &replacedFile)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CString reason;
    try {
        MakeSettingsFolder(TheModulePath().MakeAbsDir(m_userConfig.m_strUserTemplateDir).str(),
                           "CQTXInterface_Private::SaveEditedTemplate");
        // The template the editor replaces, and every other user file of
        // this name (a duplicate a killed save left), go once the new file
        // is on disk: a save killed at any step leaves the old template or
        // the new one, once.
        std::vector<std::string> replaces =
            WithBrondiContext("CQTXInterface_Private::SaveEditedTemplate", __LINE__,
                              "Listing the user templates failed.", "Reading folder",
                              [&] { return UserTemplateFilesNamed(edited.m_strName); });
        // The listing above matches by the edited name, so after a rename it would miss the file
        // still holding the old name; that one has to be added separately.
        AddReplacedFile(replaces, replacedFile.str());
        if (edited.Write(edited.m_strFileName, nullptr, replaces) == 0)
            return 0;
        reason = "The template is not complete or not valid; it was not written.";
    } catch (CBrondiException *e) {
        reason = FirstMessage(*e);
        e->Delete();
    }
    CString text = CString("Error saving template:\n") + reason;
    if (!replacedFile.IsEmpty())
        text = text + CString("\nThe template it was to replace is kept.");
    LibraryMessageBox(m_pMainWnd, text, "Template Not Saved", MB_OK | MB_ICONEXCLAMATION);
    return 1;
}

// Searches the files on disk, not m_templates, because the list keeps just one template per name
// and would hide duplicates. A file that cannot be read is not returned, so the save does not
// count it among the files to replace.
std::vector<std::string> CQTXInterface_Private::UserTemplateFilesNamed(const CString &name) const
{
    const std::string folder = TheModulePath().MakeAbsDir(m_userConfig.m_strUserTemplateDir).str();
    return SettingsFilesNamed(folder, kTemplateExtension, [&](const std::string &path) {
        // As the list reads them: against the page templates and presets.
        CTemplateData templ;
        std::string error;
        return templ.Read(CString(path), m_templatePages, m_contrastPredefs, &error) == 0 && templ.m_strName == name;
    });
}

int CQTXInterface_Private::TemplateIndexFromName(CString name)
{
    for (INT_PTR i = 0; i < m_templates.GetSize(); ++i)
        if (m_templates[i].m_strName == name)
            return static_cast<int>(i);
    return -1;
}

// Both sides are cleaned before comparing, so names that TemplateIndexFromName tells apart can
// match here; the first in list order wins, and -1 means none.
int CQTXInterface_Private::TemplateIndexFromCleanName(CString name)
{
    const CString clean = CleanName(name);
    for (INT_PTR i = 0; i < m_templates.GetSize(); ++i)
        if (CleanName(m_templates[i].m_strName) == clean)
            return static_cast<int>(i);
    return -1;
}

int CQTXInterface_Private::TemplatePageIndexFromName(CString name)
{
    for (INT_PTR i = 0; i < m_templatePages.GetSize(); ++i)
        if (m_templatePages[i].m_strName == name)
            return static_cast<int>(i);
    return -1;
}

void CQTXInterface_Private::ShowErrorDlg(const char *message, const char *details)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    RunErrorDialog(*this, message, details, m_pMainWnd);
}
