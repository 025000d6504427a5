// Templates read and saved as a start and the template editor do, with the
// Error dialog (where template warnings go) answered by the test.
#pragma once

#include <string>
#include <vector>

#include "InterfaceTestSupport.h"
#include "ModulePath.h"
#include "QTXInterface_Private.h"
#include "SettingsEditSeams.h"
#include "TextRoutines.h"

// Records the Error dialog's texts (the template warnings come that way).
class ErrorDialogRecorder {
public:
    ErrorDialogRecorder()
    {
        m_old = SetErrorDialog([this](CQTXInterface_Private &, const char *message, const char *details, CWnd *) {
            shown.push_back({message ? message : "", details ? details : ""});
        });
    }
    ~ErrorDialogRecorder() { SetErrorDialog(m_old); }
    ErrorDialogRecorder(const ErrorDialogRecorder &) = delete;
    ErrorDialogRecorder &operator=(const ErrorDialogRecorder &) = delete;

    std::vector<ShownError> shown;

private:
    ErrorDialog m_old;
};

// The template list as a start reads it (the built-in template made too).
inline void ReadTemplateList(CQTXInterface_Private &qtx)
{
    qtx.ReadTemplates(qtx.m_userConfig.m_strTemplateDir, qtx.m_userConfig.m_strUserTemplateDir);
    qtx.InitDefaultTemplate();
}

// Saves the template name as the editor hands it over: over the listed one
// of that name, or new from the built-in one, with pattern as its first
// study's.  SaveEditedTemplate's answer (0 saved).
inline int SaveTemplateAsEditor(CQTXInterface_Private &qtx, const std::string &name, const std::string &pattern)
{
    ErrorDialogRecorder warnings;
    ReadTemplateList(qtx);
    const int index = qtx.TemplateIndexFromCleanName(name.c_str());
    CTemplateData edited = index >= 0 ? qtx.m_templates[index] : qtx.m_defaultTemplate;
    const CString replaced = index >= 0 ? qtx.m_templates[index].m_strFileName : CString();
    edited.m_strName = name.c_str();
    edited.m_bFactoryTemplate = FALSE;
    edited.m_Series[0].m_strAutoMatch = pattern.c_str();
    edited.m_strFileName = (TheModulePath().MakeAbsDir(qtx.m_userConfig.m_strUserTemplateDir).str()
                            + CleanName(CString(name)).str() + "." + kTemplateExtension)
                               .c_str();
    return qtx.SaveEditedTemplate(edited, replaced);
}
