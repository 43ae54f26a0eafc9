// What each system's interrupt handling adds to the shared flag: the wake-up
// of the waits that watch for a stop (POSIX a pipe, Windows an event).
#ifndef TIDEMIRROR_PLATFORM_INTERRUPT_WAKE_H_
#define TIDEMIRROR_PLATFORM_INTERRUPT_WAKE_H_

namespace tidemirror::platform {

// Sets the flag; whether it was set already. Safe in a signal handler.
bool NoteStopRequest();

// Wakes every wait for a stop. Safe in a signal handler.
void WakeStopWaiters();

// Lets the waits sleep again once the flag is cleared.
void ResetStopWake();

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_INTERRUPT_WAKE_H_
