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

// What the run holds open besides its workers and listings ahead: the
// standard streams, the log file, the directories on the walk's path and
// the mount table it reads now and then.
constexpr size_t kHandlesReserved = 24;
// A worker holds a few at a time (a copy: the source, its temporary file,
// the directories it opens), a listing ahead its pair and a reading of it.
constexpr size_t kHandlesPerWorker = 4;
constexpr size_t kHandlesPerListingAhead = 3;

}  // namespace

// Listing waits on the disk more than on a core, most of all with a cold
// cache or a network share: more threads than cores pay off there.
ThreadPolicy ThreadPolicy::For(int32_t threads, size_t cores, size_t handle_budget) {
  ThreadPolicy policy;
  if (threads == 0) {
    policy.workers = std::clamp<size_t>(2 * cores, 2, 8);
    policy.at_once = false;
    policy.work_before_threads = kWorkBeforeThreads;
  } else {
    policy.workers = threads > 1 ? static_cast<size_t>(threads) - 1 : 0;
  }
  const size_t usable = handle_budget > kHandlesReserved ? handle_budget - kHandlesReserved : 0;
  policy.workers = std::min(policy.workers, usable / (2 * kHandlesPerWorker));
  const size_t room = usable - policy.workers * kHandlesPerWorker;
  policy.ahead_window = std::clamp<size_t>(room / kHandlesPerListingAhead, 1, 4 * policy.workers + 8);
  return policy;
}

uint64_t ThreadPolicy::CopyWork(uint64_t bytes) { return kWorkPerCopy + bytes / kCopiedBytesPerWork; }

}  // namespace tidemirror
