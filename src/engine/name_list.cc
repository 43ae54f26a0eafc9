#include "engine/name_list.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <numeric>
#include <utility>

#include "platform/collate.h"

namespace tidemirror {
namespace {

// Finds the entries of a list by their exact spelling: open addressing
// over the list's indices.
class SpellingIndex {
 public:
  explicit SpellingIndex(NameList& list) : list_(list), slots_(std::bit_ceil(2 * list.size() + 2), kNoPartner) {
    for (size_t i = 0; i < list.size(); ++i) slots_[Probe(list[i].Name)] = i;
  }

  // The index of the entry spelt exactly `name`, or kNoPartner.
  size_t Find(std::u16string_view name) const { return slots_[Probe(name)]; }

 private:
  // The slot holding `name`, or the empty slot where it would go.
  size_t Probe(std::u16string_view name) const {
    const size_t mask = slots_.size() - 1;
    size_t slot = std::hash<std::u16string_view>{}(name) & mask;
    while (slots_[slot] != kNoPartner && list_[slots_[slot]].Name != name) slot = (slot + 1) & mask;
    return slot;
  }

  NameList& list_;
  std::vector<size_t> slots_;
};

// From this many entries on, a list is sorted on prefix keys.
constexpr size_t kKeyedSortMinimum = 64;

bool Less(const NameEntry& a, const NameEntry& b) { return platform::CompareNames(a.Name, b.Name) < 0; }
bool Equal(const NameEntry& a, const NameEntry& b) { return platform::CompareNames(a.Name, b.Name) == 0; }

}  // namespace

void NameList::AddName(std::u16string name, std::optional<TFileInfo> info, size_t order) {
  entries_.push_back({std::move(name), info, {}, order, kNoPartner});
}

// `order` lists the current indices in the wanted order. Sorting indices
// and moving every entry once keeps both the copying and the extra memory
// small, also for a directory of a million entries.
template <typename Same>
std::vector<Duplicate> NameList::Arrange(std::vector<size_t>& order, Same same) {
  std::vector<Duplicate> duplicates;
  // target[i]: where the entry now at i goes; refused ones go to the end.
  std::vector<size_t> target(entries_.size());
  size_t kept = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    const size_t i = order[k];
    if (kept > 0 && same(order[kept - 1], i)) {
      duplicates.push_back({entries_[i].Order, std::move(entries_[i].Name)});
      target[i] = SIZE_MAX;
      continue;
    }
    order[kept] = i;
    target[i] = kept++;
  }
  size_t tail = kept;
  for (size_t& t : target) {
    if (t == SIZE_MAX) t = tail++;
  }
  // Follow the cycles of the permutation, swapping each entry into place.
  for (size_t i = 0; i < entries_.size(); ++i) {
    while (target[i] != i) {
      const size_t j = target[i];
      std::swap(entries_[i], entries_[j]);
      std::swap(target[i], target[j]);
    }
  }
  entries_.resize(kept);
  std::sort(duplicates.begin(), duplicates.end(),
            [](const Duplicate& a, const Duplicate& b) { return a.Order < b.Order; });
  return duplicates;
}

std::vector<Duplicate> NameList::Sort() {
  // Sorted as pairs of a prefix key and an index: most comparisons settle
  // on the keys, in one compact array, without touching the names.
  struct Item {
    uint64_t key;
    size_t index;
  };
  // Keys pay off for large lists only: making one may cost as much as a
  // few comparisons.
  const bool keyed = entries_.size() >= kKeyedSortMinimum;
  std::vector<Item> items(entries_.size());
  for (size_t i = 0; i < items.size(); ++i) items[i] = {keyed ? platform::NamePrefixKey(entries_[i].Name) : 0, i};
  const auto keys_settle = [](const Item& x, const Item& y) { return x.key != 0 && y.key != 0 && x.key != y.key; };
  // A stable sort keeps equal names in the order they were added.
  std::stable_sort(items.begin(), items.end(), [&](const Item& x, const Item& y) {
    return keys_settle(x, y) ? x.key < y.key : Less(entries_[x.index], entries_[y.index]);
  });
  std::vector<size_t> order(items.size());
  std::vector<uint64_t> keys(items.size());
  for (size_t k = 0; k < items.size(); ++k) {
    order[k] = items[k].index;
    keys[items[k].index] = items[k].key;
  }
  items = {};
  return Arrange(order, [&](size_t a, size_t b) {
    return !keys_settle({keys[a], a}, {keys[b], b}) && Equal(entries_[a], entries_[b]);
  });
}

std::vector<Duplicate> NameList::SortAndMatch(NameList& other) {
  // Each entry gets a rank among the names of `other`: 2r + 1 when it
  // equals other[r], 2r when it falls between other[r - 1] and other[r].
  // The rank moves with the entry in its Partner field until it is paired.
  {
    const SpellingIndex index(other);
    for (NameEntry& e : entries_) {
      const size_t exact = index.Find(e.Name);
      if (exact != kNoPartner) {
        e.Partner = 2 * exact + 1;
        continue;
      }
      const auto it = std::lower_bound(other.begin(), other.end(), e, Less);
      const size_t r = static_cast<size_t>(it - other.begin());
      e.Partner = 2 * r + (it != other.end() && Equal(*it, e) ? 1 : 0);
    }
  }
  // Names between the same two names of `other` still need the collation
  // among themselves; names equal to one of `other` are equal to each other.
  // Sorted as pairs of rank and index, in one compact array.
  std::vector<std::pair<size_t, size_t>> ranked(entries_.size());
  for (size_t i = 0; i < ranked.size(); ++i) ranked[i] = {entries_[i].Partner, i};
  std::stable_sort(ranked.begin(), ranked.end(), [this](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first < y.first;
    return x.first % 2 == 0 && Less(entries_[x.second], entries_[y.second]);
  });
  std::vector<size_t> order(ranked.size());
  for (size_t k = 0; k < ranked.size(); ++k) order[k] = ranked[k].second;
  ranked = {};
  std::vector<Duplicate> duplicates = Arrange(order, [this](size_t a, size_t b) {
    const NameEntry& x = entries_[a];
    const NameEntry& y = entries_[b];
    return x.Partner == y.Partner && (x.Partner % 2 == 1 || Equal(x, y));
  });
  for (NameEntry& o : other) o.Partner = kNoPartner;
  for (size_t i = 0; i < entries_.size(); ++i) {
    NameEntry& e = entries_[i];
    if (e.Partner % 2 == 0) {
      e.Partner = kNoPartner;
      continue;
    }
    e.Partner /= 2;
    other[e.Partner].Partner = i;
  }
  return duplicates;
}

NameEntry* NameList::Find(std::u16string_view name) {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), name, [](const NameEntry& e, std::u16string_view n) {
    return platform::CompareNames(e.Name, n) < 0;
  });
  if (it == entries_.end() || platform::CompareNames(it->Name, name) != 0) return nullptr;
  return &*it;
}

}  // namespace tidemirror
