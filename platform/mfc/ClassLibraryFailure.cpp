/*
 * Rethrows the exception in flight to learn its type: a CException pointer becomes a line of text
 * and a memory flag, and anything else returns false for the caller to handle.
 */
#include "ClassLibraryFailure.h"

#include <cstdio>

#include "Exceptions.h"

bool ClassLibraryFailure(const char *routine, boundary::Failure &failure) noexcept
{
    try {
        throw;
    } catch (CException *e) {
        char text[boundary::kLineSize] = "unknown exception";
        failure.memory = e->IsKindOf(RUNTIME_CLASS(CMemoryException));
        if (failure.memory)
            std::snprintf(text, sizeof text, "not enough memory");
        else if (!e->GetErrorMessage(text, sizeof text))
            std::snprintf(text, sizeof text, "unknown exception");
        std::snprintf(failure.line, sizeof failure.line, "%s: %s", routine, text);
        // The text has to be copied out before this, as a heap exception is gone afterwards.
        e->Delete();
        return true;
    } catch (...) {
        return false;
    }
}
