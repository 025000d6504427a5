#pragma once

#include <string>

#include "InternetSession.h"

// The verb of an FTP command line ("RETR name" gives "RETR").
inline std::string Verb(const std::string &line) { return line.substr(0, line.find(' ')); }

// An exception's text; the exception is freed.
inline std::string Message(CInternetException *e)
{
    std::string text = e->GetText();
    e->Delete();
    return text;
}
