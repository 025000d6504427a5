// How a DICOM client call ended, for tests: what it returned, or what it
// threw (a stop or a failure, with the innermost message and category).
#pragma once

#include <string>
#include <type_traits>

#include "BrondiException.h"
#include "SDQueryRetrieve.h"

struct Outcome {
    bool thrown = false;
    bool stop = false;              // IsStopException
    std::string message, category;  // innermost level
    int result = -1;                // what the work returned, when it returns a number
};

template <typename Work>
Outcome Attempt(Work &&work)
{
    Outcome o;
    try {
        if constexpr (std::is_void_v<decltype(work())>)
            work();
        else
            o.result = work();
    } catch (CBrondiException *e) {
        o.thrown = true;
        o.stop = CSDQueryRetrieve::IsStopException(*e);
        o.message = FirstMessage(*e).GetString();
        o.category = FirstCategory(*e).GetString();
        e->Delete();
    }
    return o;
}
