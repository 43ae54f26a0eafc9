/*
 * One atomic flag carries a stop request between threads and signal handlers; RequestStop sets it
 * before waking the waits, so a woken thread that checks it finds it set.
 */
#include "platform/interrupt.h"

#include <atomic>

#include "platform/interrupt_wake.h"

namespace tidemirror::platform {
namespace {

// Lock-free, so a signal handler may set it.
std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

bool StopRequested() { return stop_requested.load(std::memory_order_acquire); }

// The exchange hands back the old value, so of several requests at once exactly one gets false.
bool NoteStopRequest() { return stop_requested.exchange(true, std::memory_order_acq_rel); }

void RequestStop() {
  NoteStopRequest();
  WakeStopWaiters();
}

void ClearStopRequest() {
  stop_requested.store(false, std::memory_order_release);
  ResetStopWake();
}

}  // namespace tidemirror::platform
