#include "TextRoutines.h"

#include <cstring>

CString CleanName(const CString &text)
{
    std::string s = text.str();
    for (char &c : s)
        if (c != '\0' && std::strchr(" \t/\\><*?~", c))
            c = '_';
    return CString(std::move(s));
}
