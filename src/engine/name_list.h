// The entries of one side of a directory: names in the user locale's
// case-insensitive collation order, no two equal.
//
// A directory may hold a million names, and both sides of it are held at
// once; so the names sit in blocks of one arena per listing, and each entry
// is a few words: where its name is, what the mirror needs to know of it,
// and its partner in the other side's list. A destination name spelt
// exactly like a source name is not stored again: the entry points at the
// source's copy.
#ifndef TIDEMIRROR_ENGINE_NAME_LIST_H_
#define TIDEMIRROR_ENGINE_NAME_LIST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_info.h"

namespace tidemirror {

// No partner: the other side has no entry of an equal name.
constexpr size_t kNoPartner = SIZE_MAX;

// When two names are one. kCaseless: when they are equal but for letter
// case (and accents composed or not, and the like), as on Windows and
// wherever the destination cannot keep such names apart. kExact: only
// when spelt alike, for a destination that keeps them apart. The order is
// the same under both: the collation, ties by code points.
enum class NameRule : uint8_t { kCaseless, kExact };

// A refused duplicate: its position in the listing and its name.
struct Duplicate {
  size_t Order;
  std::u16string Name;
};

// The text of the names of one listing, in blocks that never move. Each
// name is kept after its length, so that an entry needs only the one number
// that says where.
class NameArena {
 public:
  // Where a name is kept: block and offset in one number, whose top bit is
  // never set (the lists keep a flag of their own there).
  using Ref = uint32_t;
  static constexpr Ref kUnusedBit = Ref{1} << 31;
  Ref Add(std::u16string_view name);
  std::u16string_view Get(Ref ref) const {
    const char16_t* at = blocks_[ref >> kBlockBits].get() + (ref & kOffsetMask);
    return {at + 1, at[0]};
  }

 private:
  static constexpr unsigned kBlockBits = 16;
  static constexpr size_t kBlockSize = size_t{1} << kBlockBits;
  static constexpr uint32_t kOffsetMask = kBlockSize - 1;
  std::vector<std::unique_ptr<char16_t[]>> blocks_;
  size_t used_ = kBlockSize;  // in the last block
};

// `Payload` is what the mirror keeps of an entry besides its name: the size
// and last-write time of a file (TFileInfo), the number of a directory
// (uint64_t, to check that the one opened later is the one listed).
template <typename Payload>
class NameList {
 public:
  NameList();

  // Adds a name in listing order; the list is not in order again until
  // Sort() or SortAndMatch(). With a guide set, a name spelt exactly as one
  // of the guide's is not stored again.
  void Add(std::u16string_view name, const Payload& payload, size_t order);
  // Before adding or guiding: the rule by which names are one (kCaseless
  // unless set). A list guided by another takes the guide's.
  void SetRule(NameRule rule) { rule_ = rule; }
  NameRule rule() const { return rule_; }
  // Before adding: `guide` is the other side's list, sorted, and stays
  // alive and unchanged as long as this list. Room is made for as many
  // entries as it has: the two sides of a directory are mostly alike, and a
  // list that grows step by step leaves the memory of each step behind.
  void SetGuide(const NameList* guide);

  // Puts the names in order and removes every name equal to an earlier
  // added one, which it returns in listing order; the first added of equal
  // names stays. A list is put in order once, by this or SortAndMatch().
  std::vector<Duplicate> Sort();
  // Does what Sort() does, with the guide, a sorted list, as a help: a name
  // spelt exactly as one of the guide's is placed without a collation
  // comparison, the others by binary search in it. Then pairs the entries
  // of equal names of the two lists (Partner()). The two sides of a
  // directory mostly hold the same names, so this costs about one hash
  // lookup per name.
  std::vector<Duplicate> SortAndMatch(NameList& guide);

  size_t size() const { return entries_.size(); }
  std::u16string_view Name(size_t i) const;
  const Payload& Data(size_t i) const { return entries_[i].payload; }
  // After SortAndMatch: the index of the entry of equal name in the other
  // list, or kNoPartner; on both lists.
  size_t Partner(size_t i) const { return entries_[i].partner == kNone ? kNoPartner : entries_[i].partner; }

  // The index of the entry whose name equals `name`, or kNoPartner (binary
  // search).
  size_t Find(std::u16string_view name) const;
  // After SortAndMatch, on the guided list: whether entry `i` is spelt
  // exactly as its partner in `guide` (most are, and it is known without
  // comparing them).
  bool SpeltAsPartner(size_t i, const NameList& guide) const {
    return (entries_[i].name & kInGuide) != 0 || Name(i) == guide.Name(entries_[i].partner);
  }
  // After SortAndMatch under kExact: pairs each entry without a partner
  // with the first entry of the guide without one whose name is the same
  // but for letter case and the like: one whose spelling changed on the
  // other side, to be renamed rather than deleted and made again.
  void PairOtherSpellings(NameList& guide);

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  // Where the name of an entry spelt as one of the guide's is: in the
  // guide's arena.
  static constexpr uint32_t kInGuide = NameArena::kUnusedBit;
  // Two words besides the payload: a million-name directory holds two
  // million of these at once.
  struct Entry {
    Payload payload;
    NameArena::Ref name;  // | kInGuide where it is the guide's
    uint32_t partner;     // while matching: the rank among the guide's names
  };
  class SpellingIndex;

  // The index of the first entry not below `name` (binary search).
  size_t LowerBound(std::u16string_view name) const;
  // The order and equality of names by the rule.
  bool Less(std::u16string_view a, std::u16string_view b) const;
  bool Equal(std::u16string_view a, std::u16string_view b) const;

  // Moves the entries into the order of `order` (indices into entries_) and
  // removes those after the first of every run that `same` (taking two
  // indices) finds equal.
  template <typename Same>
  std::vector<Duplicate> Arrange(std::vector<uint32_t>& order, Same same);

  std::shared_ptr<NameArena> arena_;
  std::shared_ptr<const NameArena> guide_arena_;
  std::shared_ptr<const SpellingIndex> guide_index_;
  std::vector<Entry> entries_;
  // The position in the listing of each entry as added: needed only to
  // report duplicates in listing order, so it goes once they are sorted,
  // and is not kept under kExact.
  std::vector<uint32_t> orders_;
  NameRule rule_ = NameRule::kCaseless;
};

extern template class NameList<TFileInfo>;
extern template class NameList<EntryInfo>;

using FileList = NameList<TFileInfo>;
using DirList = NameList<EntryInfo>;
using LinkList = NameList<EntryInfo>;

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_NAME_LIST_H_
