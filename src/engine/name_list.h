// The entries of one side of a directory: names in the user locale's
// case-insensitive collation order, no two equal.
#ifndef TIDEMIRROR_ENGINE_NAME_LIST_H_
#define TIDEMIRROR_ENGINE_NAME_LIST_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_info.h"

namespace tidemirror {

struct NameEntry {
  std::u16string Name;
  std::optional<TFileInfo> Info;  // files only
  // For a source directory: the name of the destination directory it was
  // matched with, which may differ in letter case. Empty when unmatched.
  std::u16string DestName;
  size_t Order = 0;  // position in the listing, for reporting
};

// A refused duplicate: its position in the listing and its name.
struct Duplicate {
  size_t Order;
  std::u16string Name;
};

class NameList {
 public:
  // Adds a name; the list is not in order again until Sort().
  void AddName(std::u16string name, std::optional<TFileInfo> info, size_t order);
  // Puts the names in order and removes every name equal to an earlier
  // added one, which it returns; the first added of equal names stays.
  std::vector<Duplicate> Sort();

  // The entry whose name equals `name`, or null (binary search).
  NameEntry* Find(std::u16string_view name);

  size_t size() const { return entries_.size(); }
  NameEntry& operator[](size_t i) { return entries_[i]; }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }

 private:
  std::vector<NameEntry> entries_;
};

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_NAME_LIST_H_
