#include "engine/name_list.h"

#include <algorithm>

#include "platform/collate.h"

namespace tidemirror {

void NameList::AddName(std::u16string name, std::optional<TFileInfo> info, size_t order) {
  entries_.push_back({std::move(name), info, {}, order});
}

std::vector<Duplicate> NameList::Sort() {
  // A stable sort keeps equal names in the order they were added.
  std::stable_sort(entries_.begin(), entries_.end(), [](const NameEntry& a, const NameEntry& b) {
    return platform::CompareNames(a.Name, b.Name) < 0;
  });
  std::vector<Duplicate> duplicates;
  size_t kept = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (kept > 0 && platform::CompareNames(entries_[kept - 1].Name, entries_[i].Name) == 0) {
      duplicates.push_back({entries_[i].Order, std::move(entries_[i].Name)});
      continue;
    }
    if (kept != i) entries_[kept] = std::move(entries_[i]);
    ++kept;
  }
  entries_.resize(kept);
  std::sort(duplicates.begin(), duplicates.end(),
            [](const Duplicate& a, const Duplicate& b) { return a.Order < b.Order; });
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
