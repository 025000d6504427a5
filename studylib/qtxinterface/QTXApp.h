// The library's application object, built when the library is loaded.
#pragma once

#include <string>

#include "afx.h"

class CQTXApp : public CWinApp {
public:
    CQTXApp();
    BOOL InitInstance() override;

    // The help file of the plain library name, whichever build variant is loaded.
    const std::string &GetHelpFilePath() const { return m_helpFilePath; }
    // Replaces the demo and debug suffixes of the library name in a path.
    static std::string PlainHelpPath(std::string path);

private:
    std::string m_helpFilePath;
};

CQTXApp &TheQTXApp();
