/*
 * Turns a help topic number into a file URL with an anchor and hands it to the system's open
 * program. The file is tested first, so a missing file and a missing program give different
 * messages.
 */
#include "LibraryHelp.h"

#include <QUrl>

#include <cstdio>
#include <filesystem>

#include "ModulePath.h"
#include "QTXDlg.h"
#include "UiMessageBox.h"

std::string HelpFilePath() { return TheModulePath().GetFolder() + "help/index.html"; }

std::string HelpTopicAddress(unsigned topic)
{
    // Template 162 asks for 0x20000 + 162, which prints as "0x200A2"; a 32-bit value needs at most
    // ten characters and the terminator.
    char anchor[16];
    std::snprintf(anchor, sizeof anchor, "0x%X", topic);
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(HelpFilePath()));
    url.setFragment(QString::fromLatin1(anchor));
    return url.toString(QUrl::FullyEncoded).toStdString();
}

bool ShowHelpTopic(CWnd *owner, unsigned topic)
{
    const std::string path = HelpFilePath();
    // With an error code a failed lookup counts as false instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        CString text;
        text.Format("The help file \"%s\" was not found.", path.c_str());
        UiMessageBox(owner, text, "Help", MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    if (!RunOpenProgram(HelpTopicAddress(topic))) {
        UiMessageBox(owner, "No program to open the help file was found.", "Help", MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    return true;
}
