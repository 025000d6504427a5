// Catching the library's exception in tests: the first level's message of
// what a piece of work throws, with the exception freed.
#pragma once

#include <string>

#include "BrondiException.h"

inline std::string MessageOf(CBrondiException *e)
{
    std::string m = e->GetMessageList()[0].GetString();
    e->Delete();
    return m;
}

// The exception that work throws (the caller frees it), or null.
template <class Work>
CBrondiException *Caught(Work work)
{
    try {
        work();
    } catch (CBrondiException *e) {
        return e;
    }
    return nullptr;
}

// The first message of what work throws, or "no failure".
template <class Work>
std::string Failure(Work work)
{
    CBrondiException *e = Caught(work);
    return e ? MessageOf(e) : std::string("no failure");
}
