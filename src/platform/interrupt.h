// Stopping a run from outside: Ctrl-C, SIGINT and SIGTERM, and the Windows
// console's close and break events. The handlers only note the request and
// wake whoever waits for one; the run itself sees the request, gives up
// the copy under way, and ends with its summary on its own thread.
#ifndef TIDEMIRROR_PLATFORM_INTERRUPT_H_
#define TIDEMIRROR_PLATFORM_INTERRUPT_H_

#include <chrono>

namespace tidemirror::platform {

// Installs the handlers. A second request while the first is being handled
// ends the process at once, as it would have ended without them.
void CatchInterrupts();

// Whether a stop has been asked for. Any thread may ask.
bool StopRequested();

// Asks for a stop as the handlers do, and wakes the waits that watch for
// one.
void RequestStop();

// Sleeps until a stop is asked for or `timeout` has passed; whether one
// was.
bool WaitForStop(std::chrono::milliseconds timeout);

// Forgets a request (for tests, which run many runs in one process).
void ClearStopRequest();

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_INTERRUPT_H_
