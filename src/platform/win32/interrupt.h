// The Windows side of a stop request: an event set once a stop is asked
// for, for waits on handles.
#ifndef TIDEMIRROR_PLATFORM_WIN32_INTERRUPT_H_
#define TIDEMIRROR_PLATFORM_WIN32_INTERRUPT_H_

#include <windows.h>

namespace tidemirror::platform {

// A manual-reset event, set by a stop request; null where it could not be
// made (waits then look at the flag now and then).
HANDLE StopWakeEvent();

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_WIN32_INTERRUPT_H_
