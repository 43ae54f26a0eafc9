#include "engine/name_list.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <new>
#include <optional>
#include <utility>

#include "platform/collate.h"

namespace tidemirror {

NameArena::Ref NameArena::Add(std::u16string_view name) {
  // Names are short (at most 255 units on every system); each lies within
  // one block after its length, so blocks never have to move or grow.
  const size_t units = name.size() + 1;
  if (name.size() > UINT16_MAX) throw std::bad_alloc();
  if (used_ + units > kBlockSize) {
    if (blocks_.size() >= (kUnusedBit >> kBlockBits)) throw std::bad_alloc();
    blocks_.push_back(std::make_unique_for_overwrite<char16_t[]>(kBlockSize));
    used_ = 0;
  }
  const auto ref = static_cast<Ref>(((blocks_.size() - 1) << kBlockBits) | used_);
  char16_t* const at = blocks_.back().get() + used_;
  at[0] = static_cast<char16_t>(name.size());
  std::copy(name.begin(), name.end(), at + 1);
  used_ += units;
  return ref;
}

// Finds the entries of a list by their exact spelling: open addressing over
// the list's indices.
template <typename Payload>
class NameList<Payload>::SpellingIndex {
 public:
  // At most two thirds full, for short probes.
  explicit SpellingIndex(const NameList& list)
      : list_(list), slots_(std::bit_ceil(list.size() + list.size() / 2 + 2), kNone) {
    for (size_t i = 0; i < list.size(); ++i) slots_[Probe(list.Name(i))] = static_cast<uint32_t>(i);
  }

  // The index of the entry spelt exactly `name`, or kNone.
  uint32_t Find(std::u16string_view name) const { return slots_[Probe(name)]; }
  const NameList& list() const { return list_; }

 private:
  // The slot holding `name`, or the empty slot where it would go.
  size_t Probe(std::u16string_view name) const {
    const size_t mask = slots_.size() - 1;
    size_t slot = std::hash<std::u16string_view>{}(name) & mask;
    while (slots_[slot] != kNone && list_.Name(slots_[slot]) != name) slot = (slot + 1) & mask;
    return slot;
  }

  const NameList& list_;
  std::vector<uint32_t> slots_;
};

namespace {

// From this many entries on, a list is sorted on prefix keys.
constexpr size_t kKeyedSortMinimum = 64;

// UTF-16 in the order of code points: the units from U+E000 up come before
// the surrogates, which stand for characters beyond U+FFFF.
bool CodePointLess(std::u16string_view a, std::u16string_view b) {
  const auto key = [](char16_t c) -> uint32_t { return c >= 0xE000 ? c - 0x800u : c >= 0xD800 ? c + 0x2000u : c; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char16_t x, char16_t y) { return key(x) < key(y); });
}

}  // namespace

template <typename Payload>
bool NameList<Payload>::Less(std::u16string_view a, std::u16string_view b) const {
  const int order = platform::CompareNames(a, b);
  if (order != 0 || rule_ == NameRule::kCaseless) return order < 0;
  return CodePointLess(a, b);
}

template <typename Payload>
bool NameList<Payload>::Equal(std::u16string_view a, std::u16string_view b) const {
  return rule_ == NameRule::kExact ? a == b : platform::CompareNames(a, b) == 0;
}

template <typename Payload>
NameList<Payload>::NameList() : arena_(std::make_shared<NameArena>()) {}

template <typename Payload>
void NameList<Payload>::SetGuide(const NameList* guide) {
  rule_ = guide->rule_;
  guide_arena_ = guide->arena_;
  guide_index_ = std::make_shared<const SpellingIndex>(*guide);
  entries_.reserve(guide->size());
  if (rule_ == NameRule::kCaseless) orders_.reserve(guide->size());
}

template <typename Payload>
void NameList<Payload>::Add(std::u16string_view name, const Payload& payload, size_t order) {
  if (entries_.size() >= kNone / 2) throw std::bad_alloc();
  Entry e{payload, 0, kNone};
  if (const uint32_t exact = guide_index_ ? guide_index_->Find(name) : kNone; exact != kNone) {
    // Spelt as the guide's entry: its rank among the guide's names is
    // known, and its name is already kept there.
    e.name = guide_index_->list().entries_[exact].name | kInGuide;
    e.partner = 2 * exact + 1;
  } else {
    e.name = arena_->Add(name);
  }
  entries_.push_back(e);
  // Names told apart by their spelling are never refused as duplicates
  // (but for a name a listing gave twice): no order to report them in.
  if (rule_ == NameRule::kCaseless) orders_.push_back(static_cast<uint32_t>(order));
}

template <typename Payload>
std::u16string_view NameList<Payload>::Name(size_t i) const {
  const NameArena::Ref ref = entries_[i].name;
  return (ref & kInGuide) != 0 ? guide_arena_->Get(ref & ~kInGuide) : arena_->Get(ref);
}

// `order` lists the current indices in the wanted order. Sorting indices
// and moving every entry once keeps both the copying and the extra memory
// small, also for a directory of a million entries.
template <typename Payload>
template <typename Same>
std::vector<Duplicate> NameList<Payload>::Arrange(std::vector<uint32_t>& order, Same same) {
  std::vector<Duplicate> duplicates;
  // target[i]: where the entry now at i goes; refused ones go to the end.
  std::vector<uint32_t> target(entries_.size());
  uint32_t kept = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    const uint32_t i = order[k];
    if (kept > 0 && same(order[kept - 1], i)) {
      duplicates.push_back({i < orders_.size() ? orders_[i] : 0, std::u16string(Name(i))});
      target[i] = kNone;
      continue;
    }
    order[kept] = i;
    target[i] = kept++;
  }
  uint32_t tail = kept;
  for (uint32_t& t : target) {
    if (t == kNone) t = tail++;
  }
  // Follow the cycles of the permutation, swapping each entry into place.
  for (size_t i = 0; i < entries_.size(); ++i) {
    while (target[i] != i) {
      const uint32_t j = target[i];
      std::swap(entries_[i], entries_[j]);
      std::swap(target[i], target[j]);
    }
  }
  entries_.erase(entries_.begin() + kept, entries_.end());
  // Shrinking copies the entries once more beside the old ones, at the
  // moment the sort's arrays are held too: worth it only where much of
  // the room is unused.
  orders_ = {};
  target = {};
  if (entries_.capacity() - entries_.size() > entries_.size() / 4) entries_.shrink_to_fit();
  std::sort(duplicates.begin(), duplicates.end(),
            [](const Duplicate& a, const Duplicate& b) { return a.Order < b.Order; });
  return duplicates;
}

template <typename Payload>
std::vector<Duplicate> NameList<Payload>::Sort() {
  // Sorted as pairs of a prefix key and an index: most comparisons settle
  // on the keys, in one compact array, without touching the names.
  struct Item {
    uint64_t key;
    uint32_t index;
  };
  // Keys pay off for large lists only: making one may cost as much as a
  // few comparisons.
  const bool keyed = entries_.size() >= kKeyedSortMinimum;
  std::vector<Item> items(entries_.size());
  for (uint32_t i = 0; i < items.size(); ++i) items[i] = {keyed ? platform::NamePrefixKey(Name(i)) : 0, i};
  const auto keys_settle = [](uint64_t x, uint64_t y) { return x != 0 && y != 0 && x != y; };
  // A stable sort keeps equal names in the order they were added.
  std::stable_sort(items.begin(), items.end(), [&](const Item& x, const Item& y) {
    return keys_settle(x.key, y.key) ? x.key < y.key : Less(Name(x.index), Name(y.index));
  });
  std::vector<uint32_t> order(items.size());
  std::vector<uint64_t> keys(items.size());
  for (size_t k = 0; k < items.size(); ++k) {
    order[k] = items[k].index;
    keys[items[k].index] = items[k].key;
  }
  items = {};
  return Arrange(order, [&](uint32_t a, uint32_t b) {
    return !keys_settle(keys[a], keys[b]) && Equal(Name(a), Name(b));
  });
}

template <typename Payload>
std::vector<Duplicate> NameList<Payload>::SortAndMatch(NameList& guide) {
  rule_ = guide.rule_;
  // Each entry gets a rank among the names of the guide: 2r + 1 when it
  // equals guide[r], 2r when it falls between guide[r - 1] and guide[r].
  // The rank moves with the entry in its partner field until it is paired.
  // With the guide set before adding, Add() has looked up every spelling:
  // an entry without its rank is spelt as none of the guide's names.
  std::optional<SpellingIndex> index;
  if (!guide_index_) index.emplace(guide);
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    if (e.partner != kNone) continue;
    const std::u16string_view name = Name(i);
    if (const uint32_t exact = index ? index->Find(name) : kNone; exact != kNone) {
      e.partner = 2 * exact + 1;
      continue;
    }
    // Not spelt as any of the guide's names: binary search.
    const size_t r = guide.LowerBound(name);
    e.partner = static_cast<uint32_t>(2 * r + (r < guide.size() && Equal(guide.Name(r), name) ? 1 : 0));
  }
  // Every entry has its rank: the index of spellings goes before the
  // arrays of the sort are made, so that the two are never held at once.
  index.reset();
  guide_index_.reset();
  // Names between the same two names of the guide still need the collation
  // among themselves; names equal to one of the guide's are equal to each
  // other. Sorted as pairs of rank and index, in one compact array.
  std::vector<std::pair<uint32_t, uint32_t>> ranked(entries_.size());
  for (uint32_t i = 0; i < ranked.size(); ++i) ranked[i] = {entries_[i].partner, i};
  std::stable_sort(ranked.begin(), ranked.end(), [this](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first < y.first;
    return x.first % 2 == 0 && Less(Name(x.second), Name(y.second));
  });
  std::vector<uint32_t> order(ranked.size());
  for (size_t k = 0; k < ranked.size(); ++k) order[k] = ranked[k].second;
  ranked = {};
  std::vector<Duplicate> duplicates = Arrange(order, [this](uint32_t a, uint32_t b) {
    const Entry& x = entries_[a];
    const Entry& y = entries_[b];
    return x.partner == y.partner && (x.partner % 2 == 1 || Equal(Name(a), Name(b)));
  });
  for (Entry& o : guide.entries_) o.partner = kNone;
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    if (e.partner % 2 == 0) {
      e.partner = kNone;
      continue;
    }
    e.partner /= 2;
    guide.entries_[e.partner].partner = static_cast<uint32_t>(i);
  }
  return duplicates;
}

template <typename Payload>
size_t NameList<Payload>::LowerBound(std::u16string_view name) const {
  size_t lo = 0, hi = entries_.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (Less(Name(mid), name)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

template <typename Payload>
size_t NameList<Payload>::Find(std::u16string_view name) const {
  const size_t i = LowerBound(name);
  return i < entries_.size() && Equal(Name(i), name) ? i : kNoPartner;
}

// The guide's names are in the collation's order, so the names one with a
// given name under kCaseless stand together there.
template <typename Payload>
void NameList<Payload>::PairOtherSpellings(NameList& guide) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].partner != kNone) continue;
    const std::u16string_view name = Name(i);
    size_t lo = 0, hi = guide.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (platform::CompareNames(guide.Name(mid), name) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    for (size_t j = lo; j < guide.size() && platform::CompareNames(guide.Name(j), name) == 0; ++j) {
      if (guide.entries_[j].partner != kNone) continue;
      entries_[i].partner = static_cast<uint32_t>(j);
      guide.entries_[j].partner = static_cast<uint32_t>(i);
      break;
    }
  }
}

template class NameList<TFileInfo>;
template class NameList<EntryInfo>;

}  // namespace tidemirror
