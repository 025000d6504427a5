// The library's help: an HTML file shipped beside the library
// (help/index.html) with one short section per dialog, whose anchor is the
// dialog's help topic in hex ("0x200A2"), opened with the system's open
// program.  Every Help button (id 9) asks for 0x20000 plus its template id.
#pragma once

#include <string>

class CWnd;

constexpr unsigned kHelpTopicBase = 0x20000;

// <the library's folder>/help/index.html
std::string HelpFilePath();
// The address the open program gets for a topic: a file URL with the anchor.
std::string HelpTopicAddress(unsigned topic);
// Opens the topic.  A missing help file is a message box, never a failure;
// false when nothing was opened.
bool ShowHelpTopic(CWnd *owner, unsigned topic);
