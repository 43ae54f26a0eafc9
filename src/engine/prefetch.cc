#include "engine/prefetch.h"

#include <algorithm>
#include <utility>

#include "engine/settings.h"

namespace tidemirror {
namespace {

using State = PendingPair::State;

// The heap puts first the pair the walk enters first: the depth-first
// order is the order of the positions, index by index.
bool ComesLater(const std::weak_ptr<PendingPair>& a, const std::weak_ptr<PendingPair>& b) {
  const auto x = a.lock(), y = b.lock();
  if (!x || !y) return !x && y;  // gone ones first, to be dropped
  return x->position > y->position;
}

}  // namespace

Prefetcher::Prefetcher(const ListingRules& rules, size_t threads, size_t max_ready)
    : rules_(rules), max_ready_(max_ready) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

Prefetcher::~Prefetcher() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::shared_ptr<PendingPair> Prefetcher::Top(const SideRef& source, const SideRef& dest) {
  auto top = std::make_shared<PendingPair>();
  top->source = source;
  top->dest = dest;
  top->filters = rules_.settings;  // the root-only patterns apply at the top
  return top;
}

std::shared_ptr<PendingPair> Prefetcher::NextQueued() {
  while (!queue_.empty()) {
    std::pop_heap(queue_.begin(), queue_.end(), ComesLater);
    std::shared_ptr<PendingPair> pair = queue_.back().lock();
    queue_.pop_back();
    if (pair && pair->state == State::kQueued) return pair;  // not taken by the walk meanwhile
  }
  return nullptr;
}

void Prefetcher::Work() {
  std::unique_lock lock(mutex_);
  while (true) {
    work_.wait(lock, [this] { return stopping_ || (in_flight_ < max_ready_ && !queue_.empty()); });
    if (stopping_) return;
    const std::shared_ptr<PendingPair> pair = NextQueued();
    if (!pair) continue;
    pair->state = State::kRunning;
    ++in_flight_;
    lock.unlock();
    List(*pair);
    lock.lock();
    pair->state = State::kDone;
    if (pair->abandoned) {
      --in_flight_;
      pair->state = State::kTaken;
      AbandonLocked(*pair);
    }
    listed_.notify_all();
  }
}

ListingRules Prefetcher::RulesFor(const PendingPair& pair) const {
  ListingRules rules = rules_;
  rules.filters = pair.filters;
  return rules;
}

void Prefetcher::List(PendingPair& pair) {
  try {
    const ListingRules rules = RulesFor(pair);
    ListSourceSide(pair.source, rules, &pair.listing);
    if (!pair.listing.source_status.ok()) return;
    if (!pair.dest_later) {
      ListDestSide(pair.dest, rules, &pair.listing);
      if (!pair.listing.dest_status.ok()) return;
    }
    QueueChildren(pair);
  } catch (...) {
    pair.failure = std::current_exception();
  }
}

// The subdirectory pairs in the walk's order: a source directory with its
// destination partner, or with the directory the walk will create for it.
void Prefetcher::QueueChildren(PendingPair& pair) {
  const DirList& source = pair.listing.source.Dirs;
  const DirList& dest = pair.listing.dest.Dirs;
  pair.children.reserve(source.size());
  for (size_t i = 0; i < source.size(); ++i) {
    auto child = std::make_shared<PendingPair>();
    child->position = pair.position;
    child->position.push_back(static_cast<uint32_t>(i));
    child->filters = rules_.below_top;
    const std::u16string name(source.Name(i));
    child->source = {pair.listing.S, name, source.Data(i), nullptr, {}};
    child->dest = {pair.listing.D, name, 0, nullptr, {}};
    const size_t partner = pair.dest_later ? kNoPartner : pair.listing.source.Dirs.Partner(i);
    if (partner != kNoPartner) {
      // Entered under the destination's own name: on a case-sensitive
      // system the source's spelling would name another directory.
      child->dest.name = dest.Name(partner);
      child->dest.number = dest.Data(partner);
    } else {
      child->dest_later = true;
    }
    // The header shows the name the directory is entered by; Windows finds
    // it by the source's spelling.
    child->shown_name = platform::kCaseInsensitiveNames ? name : child->dest.name;
    pair.children.push_back(std::move(child));
  }
  {
    const std::lock_guard lock(mutex_);
    for (const auto& child : pair.children) {
      queue_.push_back(child);
      std::push_heap(queue_.begin(), queue_.end(), ComesLater);
    }
  }
  if (pair.children.size() == 1) {
    work_.notify_one();
  } else if (!pair.children.empty()) {
    work_.notify_all();
  }
}

PairListing& Prefetcher::Take(PendingPair& pair) {
  std::unique_lock lock(mutex_);
  listed_.wait(lock, [&] { return pair.state != State::kRunning; });
  if (pair.state == State::kQueued) {
    pair.state = State::kRunning;
    lock.unlock();
    List(pair);
    lock.lock();
  } else {
    --in_flight_;
    work_.notify_one();  // room for one more
  }
  pair.state = State::kTaken;
  lock.unlock();
  if (pair.failure) std::rethrow_exception(pair.failure);
  PairListing& listing = pair.listing;
  if (pair.dest_later && listing.source_status.ok()) {
    // The walk has created the directory by now (or failed to).
    ListDestSide(pair.dest, RulesFor(pair), &listing);
    for (const auto& child : pair.children) child->dest.parent = listing.D;
  }
  return listing;
}

void Prefetcher::Abandon(PendingPair& pair) {
  const std::lock_guard lock(mutex_);
  AbandonLocked(pair);
  work_.notify_all();
}

void Prefetcher::AbandonLocked(PendingPair& pair) {
  for (const auto& child : pair.children) {
    if (child->state == State::kRunning) {
      child->abandoned = true;  // its thread lets go of it
      continue;
    }
    if (child->state == State::kDone) --in_flight_;
    child->state = State::kTaken;
    AbandonLocked(*child);
  }
  pair.children.clear();
}

}  // namespace tidemirror
