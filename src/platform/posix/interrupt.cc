#include "platform/posix/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <csignal>

#include "platform/interrupt.h"
#include "platform/interrupt_wake.h"

namespace tidemirror::platform {
namespace {

// Made once, before any handler can run, and never closed: the handlers may
// write to it until the process ends.
int wake_pipe[2] = {-1, -1};

void MakeWakePipe() {
  static const bool made = pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) == 0;
  if (!made) wake_pipe[0] = wake_pipe[1] = -1;
}

void OnSignal(int signal_number) {
  const int saved = errno;
  if (NoteStopRequest()) {
    // Asked twice: the user will not wait for the run to end cleanly.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
  }
  WakeStopWaiters();
  errno = saved;
}

}  // namespace

void WakeStopWaiters() {
  if (wake_pipe[1] < 0) return;
  const char byte = 1;
  // A full pipe is awake already.
  [[maybe_unused]] const ssize_t n = write(wake_pipe[1], &byte, 1);
}

void ResetStopWake() {
  if (wake_pipe[0] < 0) return;
  char bytes[64];
  while (read(wake_pipe[0], bytes, sizeof bytes) > 0) {
  }
}

int StopWakeFd() {
  MakeWakePipe();
  return wake_pipe[0];
}

bool WaitForStop(std::chrono::milliseconds timeout) {
  pollfd fd = {StopWakeFd(), POLLIN, 0};
  // Without the pipe, the flag is looked at every second.
  const auto step = fd.fd >= 0 ? timeout : std::min(timeout, std::chrono::milliseconds(1000));
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!StopRequested()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) break;
    poll(&fd, fd.fd >= 0 ? 1 : 0, static_cast<int>(std::min(left, step).count()));
  }
  return StopRequested();
}

void CatchInterrupts() {
  MakeWakePipe();
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Calls under way go on: the run looks at the flag between its steps.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace tidemirror::platform
