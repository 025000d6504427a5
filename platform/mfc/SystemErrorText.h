// The system's message text for an error code (errno value).
#pragma once

#include <string>

// Empty when the system has no text for the code.
std::string SystemErrorText(int code);
