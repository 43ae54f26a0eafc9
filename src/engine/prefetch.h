// Listing ahead: the directory pairs the walk will enter next are opened
// and listed as jobs on the run's workers, in the order the walk needs
// them, a bounded number ahead of it.
#ifndef TIDEMIRROR_ENGINE_PREFETCH_H_
#define TIDEMIRROR_ENGINE_PREFETCH_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/listing.h"
#include "engine/scheduler.h"
#include "engine/synchronize.h"

namespace tidemirror {

// One pair to list, and, once listed, its listing and its subdirectory
// pairs, each with a PendingPair of its own. The walk owns a pair from the
// moment it takes it: a pair and all it holds go when the walk leaves it.
struct PendingPair {
  Scheduler::Key position;  // the indices from the top: the walk's order
  SideRef source, dest;
  // The destination directory is one the walk will create, or rename to
  // the source's spelling: it is opened and listed only when the walk
  // comes to it.
  bool dest_later = false;
  // What the destination directory keeps: asked of it once it is open;
  // a directory the walk will create has its parent's.
  platform::DestinationTraits traits;
  const FilterSet* filters = nullptr;
  std::u16string shown_name;  // the name its directory header shows
  // The walk made the destination directory with more bits than the
  // source's, for its owner to fill it: those to give it once it is filled.
  // Set and read by the walk alone.
  std::optional<uint32_t> dest_bits_later;

  // Where a pass reconciles only part of the trees: what of it lies here
  // (null: everything). A pair only on the way to what a pass reconciles
  // is passed `through`: its source listed, its destination only opened.
  const PassScope* scope = nullptr;
  bool through = false;

  std::shared_ptr<Job> job;  // lists the pair, ahead or when taken
  PairListing listing;
  // By source subdirectory; null for one a pass leaves alone.
  std::vector<std::shared_ptr<PendingPair>> children;
};

class Prefetcher {
 public:
  // Lists ahead on the scheduler's workers (none: each pair when taken).
  // A listing that has not begun when its pair goes is never done.
  Prefetcher(const ListingRules& rules, Scheduler& scheduler);
  Prefetcher(const Prefetcher&) = delete;
  Prefetcher& operator=(const Prefetcher&) = delete;

  // The top pair, to be taken; `scope` as for PendingPair.
  std::shared_ptr<PendingPair> Top(const SideRef& source, const SideRef& dest, const PassScope* scope = nullptr);
  // The listing of `pair`, listed here and now if no worker has begun it;
  // its subdirectory pairs are then queued to be listed ahead. Rethrows
  // what listing it threw. A listing ahead that ran short of handles is
  // done again here once `settle` has let what runs beside the walk
  // finish: so it fails only where one thing done at a time would.
  PairListing& Take(PendingPair& pair, const std::function<void()>& settle);
  // The walk does not enter the subdirectories of `pair` (a side could not
  // be listed): what was listed ahead for them is let go.
  void Abandon(PendingPair& pair);
  // The walk does not enter `child` (its destination directory could not
  // be made): what was listed ahead for it and below it is let go, and
  // `child` is null from then on.
  void LetGo(std::shared_ptr<PendingPair>& child);

 private:
  void Queue(const std::shared_ptr<PendingPair>& pair);
  // The rules for listing `pair`: the run's, with the filters of its level.
  ListingRules RulesFor(const PendingPair& pair) const;
  // Lists `pair` and queues its subdirectories.
  void List(PendingPair& pair);
  void MakeChildren(PendingPair& pair);

  ListingRules rules_;
  Scheduler& scheduler_;
};

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_PREFETCH_H_
