// How many threads a run lists and copies with, and when they start: the
// one place that decides.
#ifndef TIDEMIRROR_ENGINE_THREAD_POLICY_H_
#define TIDEMIRROR_ENGINE_THREAD_POLICY_H_

#include <cstddef>
#include <cstdint>

namespace tidemirror {

struct ThreadPolicy {
  // Workers beside the walk's own thread.
  size_t workers = 0;
  // They take jobs from the start; else only once the walk has met
  // `work_before_threads`, or a directory too large for one read.
  bool at_once = true;
  uint64_t work_before_threads = 0;
  // Listings ahead of the walk under way or done and not yet taken, at
  // most: what they hold open is bounded by it.
  size_t ahead_window = 0;

  // `threads` as /MT gives it: n threads in all, the walk's and n - 1
  // workers (1: one thing at a time), or 0 to choose them from the number
  // of `cores`. Fewer where the run may hold only `handle_budget` files
  // and directories open at once.
  static ThreadPolicy For(int32_t threads, size_t cores, size_t handle_budget);

  // The work a copy of `bytes` counts toward the start of the workers.
  static uint64_t CopyWork(uint64_t bytes);
};

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_THREAD_POLICY_H_
