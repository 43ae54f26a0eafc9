#include "engine/prefetch.h"

#include <utility>

namespace tidemirror {

Prefetcher::Prefetcher(const ListingRules& rules, Scheduler& scheduler) : rules_(rules), scheduler_(scheduler) {}

std::shared_ptr<PendingPair> Prefetcher::Top(const SideRef& source, const SideRef& dest, const PassScope* scope) {
  auto top = std::make_shared<PendingPair>();
  top->source = source;
  top->dest = dest;
  top->scope = scope;
  top->through = scope != nullptr && !scope->touched;
  top->filters = rules_.top;  // the root-only patterns apply at the top
  Queue(top);
  return top;
}

// The job holds its pair weakly: a pair the walk has let go of is not
// listed.
void Prefetcher::Queue(const std::shared_ptr<PendingPair>& pair) {
  pair->job = std::make_shared<Job>([this, weak = std::weak_ptr<PendingPair>(pair)] {
    if (const std::shared_ptr<PendingPair> alive = weak.lock()) List(*alive);
  });
  if (!pair->position.empty()) scheduler_.Submit(Scheduler::Lane::kAhead, pair->position, pair->job);
}

ListingRules Prefetcher::RulesFor(const PendingPair& pair) const {
  ListingRules rules = rules_;
  rules.filters = pair.filters;
  rules.names = pair.traits.names_apart ? NameRule::kExact : NameRule::kCaseless;
  return rules;
}

// The destination directory is opened first: what it keeps decides how
// the source's names are told apart. It is listed only once the source is.
void Prefetcher::List(PendingPair& pair) {
  const Scheduler::KeyScope key(pair.position);
  if (!pair.dest_later) {
    OpenDestSide(pair.dest, rules_, &pair.listing);
    if (pair.listing.dest_status.ok()) pair.traits = rules_.fs->TraitsOf(*pair.listing.D, false);
  }
  const ListingRules rules = RulesFor(pair);
  ListSourceSide(pair.source, rules, &pair.listing);
  if (!pair.listing.source_status.ok() || !pair.listing.dest_status.ok()) return;
  if (!pair.through && !pair.dest_later) {
    ListDestSide(pair.dest, rules, &pair.listing);
    if (!pair.listing.dest_status.ok()) return;
  }
  MakeChildren(pair);
}

// The subdirectory pairs in the walk's order: a source directory with its
// destination partner, or with the directory the walk will create for it.
void Prefetcher::MakeChildren(PendingPair& pair) {
  const DirList& source = pair.listing.source.Dirs;
  const DirList& dest = pair.listing.dest.Dirs;
  pair.children.reserve(source.size());
  for (size_t i = 0; i < source.size(); ++i) {
    auto child = std::make_shared<PendingPair>();
    child->position = pair.position.Child(static_cast<uint32_t>(i));
    child->filters = rules_.below_top;
    const std::u16string name(source.Name(i));
    child->source = {pair.listing.S, name, source.Data(i).Number, nullptr, {}};
    child->dest = {pair.listing.D, name, 0, nullptr, {}};
    child->traits = pair.traits;
    const size_t partner = pair.dest_later || pair.through ? kNoPartner : pair.listing.source.Dirs.Partner(i);
    if (pair.through) {
      // Not listed: reached by the source's name.
    } else if (partner != kNoPartner && source.rule() == NameRule::kExact && dest.Name(partner) != name) {
      // To be renamed to the source's spelling by the walk before it
      // enters it, and then opened by that name as the one listed.
      child->dest.number = dest.Data(partner).Number;
      child->dest_later = true;
    } else if (partner != kNoPartner) {
      // Entered under the destination's own name: on a case-sensitive
      // system the source's spelling would name another directory.
      child->dest.name = dest.Name(partner);
      child->dest.number = dest.Data(partner).Number;
    } else {
      child->dest_later = true;
    }
    // The header shows the name the directory is entered by; Windows finds
    // it by the source's spelling.
    child->shown_name = rules_.fs->FindsNamesInAnyCase() ? name : child->dest.name;
    if (pair.scope != nullptr && !child->dest_later) {
      // A pass enters only what its scope holds; a directory it creates,
      // it fills whole.
      const auto it = pair.scope->below.find(name);
      if (it == pair.scope->below.end()) {
        pair.children.push_back(nullptr);
        continue;
      }
      child->scope = &it->second;
      child->through = !it->second.touched;
    }
    pair.children.push_back(std::move(child));
  }
  for (const auto& child : pair.children) {
    if (child) Queue(child);
  }
}

namespace {

bool ShortOfHandles(const PairListing& listing) {
  return listing.source_status.code() == platform::Code::kNoHandles ||
         listing.dest_status.code() == platform::Code::kNoHandles;
}

}  // namespace

PairListing& Prefetcher::Take(PendingPair& pair, const std::function<void()>& settle) {
  pair.job->RunOrWait();
  if (pair.job->ran_ahead()) {
    scheduler_.LetGoAhead();
    if (ShortOfHandles(pair.listing)) {
      scheduler_.NarrowAhead();
      pair.listing = PairListing();  // and with it what it held open
      settle();
      List(pair);
    }
  }
  PairListing& listing = pair.listing;
  if (pair.dest_later && listing.source_status.ok()) {
    // The walk has created the directory by now (or failed to).
    const Scheduler::KeyScope key(pair.position);
    ListDestSide(pair.dest, RulesFor(pair), &listing);
    for (const auto& child : pair.children) {
      if (child) child->dest.parent = listing.D;
    }
  }
  return listing;
}

void Prefetcher::Abandon(PendingPair& pair) {
  for (auto& child : pair.children) LetGo(child);
  pair.children.clear();
}

void Prefetcher::LetGo(std::shared_ptr<PendingPair>& child) {
  if (child && !child->job->Cancel()) {
    child->job->Wait();
    if (child->job->ran_ahead()) scheduler_.LetGoAhead();
    Abandon(*child);
  }
  child.reset();
}

}  // namespace tidemirror
