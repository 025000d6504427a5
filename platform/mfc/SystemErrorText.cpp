#include "SystemErrorText.h"

#include <cstring>

std::string SystemErrorText(int code)
{
    if (code == 0)
        return std::string();
    // strerrordesc_np gives null for codes the system does not know, where
    // strerror would invent "Unknown error N".
    const char *text = strerrordesc_np(code);
    return text ? std::string(text) : std::string();
}
