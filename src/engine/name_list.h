// The entries of one side of a directory: names in the user locale's
// case-insensitive collation order, no two equal.
#ifndef TIDEMIRROR_ENGINE_NAME_LIST_H_
#define TIDEMIRROR_ENGINE_NAME_LIST_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_info.h"

namespace tidemirror {

// No partner: the other side has no entry of an equal name.
constexpr size_t kNoPartner = SIZE_MAX;

struct NameEntry {
  std::u16string Name;
  std::optional<TFileInfo> Info;  // files only
  // For a source directory: the name of the destination directory it was
  // matched with where it is spelt otherwise (in letter case, say). Empty
  // when unmatched or spelt the same.
  std::u16string DestName;
  size_t Order = 0;  // position in the listing, for reporting
  // After SortAndMatch: the index of the entry of equal name in the other
  // list, or kNoPartner.
  size_t Partner = kNoPartner;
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
  // added one, which it returns in listing order; the first added of equal
  // names stays.
  std::vector<Duplicate> Sort();
  // Does what Sort() does, with `other`, a sorted list, as a guide: a name
  // spelt exactly as one of `other` is placed without a collation
  // comparison, the others by binary search in `other`. Then pairs the
  // entries of equal names of the two lists through their Partner fields.
  // The lists of both sides of a directory mostly hold the same names, so
  // this costs about one hash lookup per name.
  std::vector<Duplicate> SortAndMatch(NameList& other);

  // The entry whose name equals `name`, or null (binary search).
  NameEntry* Find(std::u16string_view name);

  size_t size() const { return entries_.size(); }
  NameEntry& operator[](size_t i) { return entries_[i]; }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }

 private:
  // Moves the entries into the order of `order` (indices into entries_) and
  // removes those after the first of every run that `same` (taking two
  // indices) finds equal.
  template <typename Same>
  std::vector<Duplicate> Arrange(std::vector<size_t>& order, Same same);

  std::vector<NameEntry> entries_;
};

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_NAME_LIST_H_
