// Listing ahead: the directory pairs the walk will enter next are opened
// and listed on threads of their own, in the order the walk needs them.
#ifndef TIDEMIRROR_ENGINE_PREFETCH_H_
#define TIDEMIRROR_ENGINE_PREFETCH_H_

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "engine/listing.h"

namespace tidemirror {

// One pair to list, and, once listed, its listing and its subdirectory
// pairs, each with a PendingPair of its own.
struct PendingPair {
  std::vector<uint32_t> position;  // the indices from the top: the walk's order
  SideRef source, dest;
  // The destination directory is one the walk will create: it is opened
  // and listed only when the walk comes to it.
  bool dest_later = false;
  const FilterSet* filters = nullptr;
  std::u16string shown_name;  // the name its directory header shows
  // The walk made the destination directory with more bits than the
  // source's, for its owner to fill it: those to give it once it is filled.
  // Set and read by the walk alone.
  std::optional<uint32_t> dest_bits_later;

  enum class State { kQueued, kRunning, kDone, kTaken } state = State::kQueued;
  bool abandoned = false;  // let go of while it was being listed
  PairListing listing;
  std::vector<std::shared_ptr<PendingPair>> children;  // by source subdirectory
  std::exception_ptr failure;
};

class Prefetcher {
 public:
  // `threads` list ahead (none: every pair is listed when taken); at most
  // `max_ready` pairs wait listed for the walk.
  Prefetcher(const ListingRules& rules, size_t threads, size_t max_ready);
  ~Prefetcher();
  Prefetcher(const Prefetcher&) = delete;
  Prefetcher& operator=(const Prefetcher&) = delete;

  // The top pair, listed at once.
  std::shared_ptr<PendingPair> Top(const SideRef& source, const SideRef& dest);
  // The listing of `pair`, listed here and now if no thread has begun it;
  // its subdirectory pairs are then queued to be listed ahead. Rethrows
  // what listing it threw.
  PairListing& Take(PendingPair& pair);
  // The walk does not enter the subdirectories of `pair` (a side could not
  // be listed): what was listed ahead for them is let go.
  void Abandon(PendingPair& pair);

 private:
  void Work();
  // The rules for listing `pair`: the run's, with the filters of its level.
  ListingRules RulesFor(const PendingPair& pair) const;
  // Lists `pair` (the lock is not held) and queues its subdirectories.
  void List(PendingPair& pair);
  void QueueChildren(PendingPair& pair);
  std::shared_ptr<PendingPair> NextQueued();  // lock held
  void AbandonLocked(PendingPair& pair);

  ListingRules rules_;
  size_t max_ready_;
  std::mutex mutex_;
  std::condition_variable work_;    // for the threads: a pair queued, or room to list one
  std::condition_variable listed_;  // for the walk: a pair listed
  // Queued pairs, the one the walk needs first at the front of the heap.
  std::vector<std::weak_ptr<PendingPair>> queue_;
  size_t in_flight_ = 0;  // being listed, or listed and not yet taken
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_PREFETCH_H_
