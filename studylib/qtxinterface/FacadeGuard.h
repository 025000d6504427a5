// The facade's operations run in the shared guard: the host gets the
// operation's result code and a message box, never an exception.  Short of
// memory the box says "<operation>: not enough memory"; a library exception
// gives its first message, any other its own text.
#pragma once

#include <cstdio>

#include "BrondiException.h"
#include "ClassLibraryFailure.h"
#include "LibraryMessageBox.h"
#include "RoutineGuard.h"

namespace qtxfacade {

inline bool LibraryFailure(const char *routine, boundary::Failure &failure) noexcept
{
    try {
        throw;
    } catch (CBrondiException *e) {
        try {
            std::snprintf(failure.line, sizeof failure.line, "%s: %s", routine, FirstMessage(*e).GetString());
        } catch (...) {
            std::snprintf(failure.line, sizeof failure.line, "%s: not enough memory", routine);
            failure.memory = true;
        }
        e->Delete();
        return true;
    } catch (...) {
        return ClassLibraryFailure(routine, failure);
    }
}

inline void ShowFailure(const char *line)
{
    LibraryMessageBox(nullptr, line, nullptr, MB_ICONERROR | MB_OK);
}

template <class R, class Body>
R Guarded(const char *operation, R failure, Body &&body) noexcept
{
    return boundary::guarded<R>(operation, failure, ShowFailure, body, boundary::NoCleanup{}, LibraryFailure);
}

}  // namespace qtxfacade
