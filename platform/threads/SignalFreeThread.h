// For a wait inside a dependency that starts again from its whole time-out
// when a signal interrupts it: run on a thread of its own that takes no
// signal, it ends on time, while the host's threads keep taking theirs (a
// signal for the process goes to a thread that does not block it).
#pragma once

#include <functional>

namespace threads {

// Runs work on a new thread that blocks every signal and waits for it to
// end.  False when no thread could start: work has not run then, and the
// caller runs it itself.
bool RunWithoutSignals(const std::function<void()> &work);

}  // namespace threads
