#include "platform/win32/interrupt.h"

#include <algorithm>

#include "platform/interrupt.h"
#include "platform/interrupt_wake.h"

namespace tidemirror::platform {
namespace {

// The console runs the handler on a thread of its own. Ctrl-C and Ctrl-Break
// leave the process be once it returns; a closed console window, a logoff
// or a shutdown end it then (or after a few seconds). For those the handler
// waits, so that the run can end cleanly meanwhile: its end ends the
// process, and this thread with it.
BOOL WINAPI OnConsoleEvent(DWORD type) {
  if (NoteStopRequest()) {
    // Asked twice: the user will not wait for the run to end cleanly.
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) ExitProcess(1);
  }
  WakeStopWaiters();
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

HANDLE StopWakeEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

void WakeStopWaiters() {
  if (HANDLE event = StopWakeEvent()) SetEvent(event);
}

void ResetStopWake() {
  if (HANDLE event = StopWakeEvent()) ResetEvent(event);
}

bool WaitForStop(std::chrono::milliseconds timeout) {
  if (!StopRequested()) {
    if (HANDLE event = StopWakeEvent()) {
      WaitForSingleObject(event, static_cast<DWORD>(timeout.count()));
    } else {
      Sleep(static_cast<DWORD>(std::min<long long>(timeout.count(), 1000)));
    }
  }
  return StopRequested();
}

void CatchInterrupts() {
  StopWakeEvent();
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace tidemirror::platform
