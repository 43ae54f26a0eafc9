// How many threads a run lists and copies with, and when they start: the
// one place that decides.
#ifndef TIDEMIRROR_ENGINE_THREAD_POLICY_H_
#define TIDEMIRROR_ENGINE_THREAD_POLICY_H_

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tidemirror {

struct ThreadPolicy {
  // Workers beside the walk's own thread, at first.
  size_t workers = 0;
  // What the workers may grow to while their jobs wait on the disk or the
  // network rather than on a core (no more than `workers` where /MT set
  // them).
  size_t most_workers = 0;
  // The cores the workers' processor time is judged against.
  size_t cores = 1;
  // They take jobs from the start; else only once the walk has met
  // `work_before_threads`, or a directory too large for one read.
  bool at_once = true;
  uint64_t work_before_threads = 0;
  // Listings ahead of the walk under way or done and not yet taken, at
  // most: what they hold open is bounded by it.
  size_t ahead_window = 0;
  // Batches of actions the walk may run ahead of their reports, at most:
  // each holds its directories open until it is reported.
  size_t actions_window = 0;

  // `threads` as /MT gives it: n threads in all, the walk's and n - 1
  // workers (1: one thing at a time), or 0 to choose them from the number
  // of `cores`, at once and as many as may grow where a tree lies across
  // a network (`remote`). Fewer where the run may hold only
  // `handle_budget` files and directories open at once.
  static ThreadPolicy For(int32_t threads, size_t cores, size_t handle_budget, bool remote = false);

  // The work a copy of `bytes` counts toward the start of the workers.
  static uint64_t CopyWork(uint64_t bytes);
  // The work the walk counts for having waited `waited` (wall time beyond
  // its processor time) for a listing: a cold disk starts the workers
  // sooner than its entries alone would.
  static uint64_t WaitWork(std::chrono::nanoseconds waited);

  // The listings ahead and the batches of actions that `limit` workers
  // keep going: the windows above, no wider.
  size_t AheadFor(size_t limit) const;
  size_t ActionsFor(size_t limit) const;
};

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_THREAD_POLICY_H_
