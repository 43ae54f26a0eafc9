// The POSIX side of a stop request: a pipe whose read end becomes readable
// once a stop is asked for, for waits that poll descriptors.
#ifndef TIDEMIRROR_PLATFORM_POSIX_INTERRUPT_H_
#define TIDEMIRROR_PLATFORM_POSIX_INTERRUPT_H_

namespace tidemirror::platform {

// The read end; -1 where the pipe could not be made (waits then poll the
// flag now and then).
int StopWakeFd();

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_POSIX_INTERRUPT_H_
