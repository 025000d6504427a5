// Calls into the study library the way its callers do: the library's own
// exceptions (thrown as pointers and freed with Delete) and running out of
// memory are answers, anything else escapes and the fuzzer reports it.
#pragma once

#include <new>

#include "BrondiException.h"

namespace fuzz {

// True when work returned, false when it threw one of the library's exceptions.
template <class Work>
bool CallAsLibraryCaller(Work &&work)
{
    try {
        work();
        return true;
    } catch (CException *e) {  // CBrondiException and the class-library exceptions
        e->Delete();
    } catch (const std::bad_alloc &) {
    }
    return false;
}

}  // namespace fuzz
