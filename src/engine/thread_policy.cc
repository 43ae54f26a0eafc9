#include "engine/thread_policy.h"

#include <algorithm>

namespace tidemirror {
namespace {

// Chosen, the workers start once the walk has met this much work: listed
// entries, and copies by what they move. A small tree is done sooner alone
// than with threads started for it.
constexpr uint64_t kWorkBeforeThreads = 2000;
constexpr uint64_t kWorkPerCopy = 16;
constexpr uint64_t kCopiedBytesPerWork = 64 * 1024;
// Waiting for listings counts as work too: 20 ms of it starts the workers.
constexpr std::chrono::nanoseconds kWaitPerWork = std::chrono::microseconds(10);

// The threads a run may grow to, the walk's among them, as /MT allows. A
// network answers each call after a round trip: only many calls under way
// at once make up for it.
constexpr size_t kMostThreads = 64;

// What the run holds open besides its workers and listings ahead: the
// standard streams, the log file, the directories on the walk's path and
// the mount table it reads now and then.
constexpr size_t kHandlesReserved = 24;
// A worker holds a few at a time (a copy: the source, its temporary file,
// the directories it opens), a listing ahead its pair and a reading of it,
// a batch of actions its pair.
constexpr size_t kHandlesPerWorker = 4;
constexpr size_t kHandlesPerListingAhead = 3;
constexpr size_t kHandlesPerBatch = 2;

}  // namespace

// Listing waits on the disk more than on a core, most of all with a cold
// cache or a network share: more threads than cores pay off there. Chosen,
// the run starts with twice the cores and grows while they wait (the
// scheduler judges it); across a network it starts them at once, as many
// as it may have.
ThreadPolicy ThreadPolicy::For(int32_t threads, size_t cores, size_t handle_budget, bool remote) {
  ThreadPolicy policy;
  policy.cores = std::max<size_t>(cores, 1);
  if (threads == 0) {
    policy.most_workers = kMostThreads - 1;
    policy.workers = remote ? policy.most_workers : std::clamp<size_t>(2 * cores, 2, 8);
    policy.at_once = remote;
    policy.work_before_threads = remote ? 0 : kWorkBeforeThreads;
  } else {
    policy.workers = threads > 1 ? static_cast<size_t>(threads) - 1 : 0;
    policy.most_workers = policy.workers;
  }
  const size_t usable = handle_budget > kHandlesReserved ? handle_budget - kHandlesReserved : 0;
  policy.most_workers = std::min(policy.most_workers, usable / (2 * kHandlesPerWorker));
  policy.workers = std::min(policy.workers, policy.most_workers);
  const size_t room = usable - policy.most_workers * kHandlesPerWorker;
  policy.ahead_window = std::clamp<size_t>(room / kHandlesPerListingAhead, 1, 4 * policy.most_workers + 8);
  policy.actions_window = std::clamp<size_t>(room / kHandlesPerBatch, 16, 8 * policy.most_workers + 8);
  return policy;
}

uint64_t ThreadPolicy::CopyWork(uint64_t bytes) { return kWorkPerCopy + bytes / kCopiedBytesPerWork; }

uint64_t ThreadPolicy::WaitWork(std::chrono::nanoseconds waited) {
  return waited.count() > 0 ? static_cast<uint64_t>(waited / kWaitPerWork) : 0;
}

size_t ThreadPolicy::AheadFor(size_t limit) const { return std::clamp<size_t>(4 * limit + 8, 1, ahead_window); }

// Eight batches a worker up to the default's eight workers, as many as keep
// their workers busy beyond: more would hold directories open for nothing.
size_t ThreadPolicy::ActionsFor(size_t limit) const {
  const size_t first = std::min<size_t>(limit, 8);
  return std::min(8 * first + 2 * (limit - first) + 8, std::max<size_t>(actions_window, 16));
}

}  // namespace tidemirror
