#include "GivenSpan.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace fileio {

long long GivenNanoseconds(const char *variable, double defaultSeconds)
{
    // from_chars reads a point as the decimal point in every locale: a host
    // may run with a comma.
    const char *given = std::getenv(variable);
    double value = 0;
    if (given)
        std::from_chars(given, given + std::strlen(given), value);
    return static_cast<long long>((value > 0 ? value : defaultSeconds) * 1e9);
}

}  // namespace fileio
