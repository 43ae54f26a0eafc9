#include "engine/listing.h"

#include <algorithm>
#include <utility>

namespace tidemirror {
namespace {

using platform::Directory;
using platform::FileId;
using platform::ListedEntry;
using platform::Status;

constexpr uint32_t kHiddenOrSystem = platform::kAttrHidden | platform::kAttrSystem;
constexpr uint32_t kSkippedAttributes = kHiddenOrSystem | platform::kAttrDevice | platform::kAttrTemporary |
                                        platform::kAttrSparseFile | platform::kAttrReparsePoint |
                                        platform::kAttrOffline;
constexpr uint32_t kNotAFile = platform::kAttrDirectory | platform::kAttrReparsePoint | platform::kAttrDevice;

Status Open(const SideRef& ref, const FileId& other_root, std::shared_ptr<Directory>* out) {
  if (!ref.open) {
    std::unique_ptr<Directory> dir;
    if (Status status = ref.parent->OpenDirectory(ref.name, ref.number, &dir); !status.ok()) return status;
    *out = std::move(dir);
  } else {
    *out = ref.open;
  }
  // Reached through a mount or a link the listing did not show as one: the
  // walk must never lead into the other tree.
  if ((*out)->id() == other_root) return Status::Found(platform::Finding::kOtherTree, "open", ref.name);
  return Status();
}

// Lists one side into `side`. The source side is filtered; the destination
// side is sorted with the source's lists as a guide, which also pairs the
// entries of the two sides, and collects the leftovers of interrupted
// copies. Duplicates come out only once the whole listing has been read: a
// listing that fails part way is not used at all.
Status ListSide(Directory& dir, const ListingRules& rules, Side* guide, Side* side,
                std::vector<Duplicate>* duplicates, std::vector<std::u16string>* leftovers,
                std::vector<std::u16string>* passed_over) {
  const uint32_t skipped = rules.skipped_attributes;
  // Links pass where what is skipped of them is only that they are links.
  const uint32_t skipped_links = rules.links ? skipped & ~platform::kAttrReparsePoint : UINT32_MAX;
  if (guide != nullptr) {
    side->Dirs.SetGuide(&guide->Dirs);
    side->Files.SetGuide(&guide->Files);
    side->Links.SetGuide(&guide->Links);
  } else {
    side->Dirs.SetRule(rules.names);
    side->Files.SetRule(rules.names);
    side->Links.SetRule(rules.names);
  }
  size_t order = 0;
  Status status = dir.List([&](const ListedEntry& e) {
    // What an interrupted copy of the program's left in the destination
    // is cleared away, and never mirrored; a user's entry of such a name
    // is one like any other, on both sides.
    if (leftovers != nullptr && (e.attributes & kNotAFile) == 0 && rules.fs->IsTemporaryName(e.name) &&
        dir.IsLeftover(e.name)) {
      leftovers->emplace_back(e.name);
      passed_over->emplace_back(e.name);
      return;
    }
    if (e.link && (e.attributes & skipped_links) == 0) {
      // A link is a file to the filters: what it names is never looked at.
      if (guide == nullptr && !IsAdmitted(*rules.filters, e.name, false)) return;
      side->Links.Add(e.name, EntryInfo(e.number, e.access), order++);
      return;
    }
    if ((e.attributes & skipped) != 0) {
      if (passed_over != nullptr) passed_over->emplace_back(e.name);
      return;
    }
    const bool is_dir = (e.attributes & platform::kAttrDirectory) != 0;
    if (guide == nullptr && !IsAdmitted(*rules.filters, e.name, is_dir)) return;
    if (is_dir) {
      side->Dirs.Add(e.name, EntryInfo(e.number, e.access), order++);
    } else {
      side->Files.Add(e.name, TFileInfo(e.data, e.number, e.access), order++);
    }
  }, platform::ListOptions{rules.helpers});
  if (!status.ok()) return status;
  *duplicates = guide ? side->Dirs.SortAndMatch(guide->Dirs) : side->Dirs.Sort();
  std::vector<Duplicate> files = guide ? side->Files.SortAndMatch(guide->Files) : side->Files.Sort();
  duplicates->insert(duplicates->end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
  std::vector<Duplicate> links = guide ? side->Links.SortAndMatch(guide->Links) : side->Links.Sort();
  duplicates->insert(duplicates->end(), std::make_move_iterator(links.begin()), std::make_move_iterator(links.end()));
  if (guide != nullptr && side->Files.rule() == NameRule::kExact) {
    side->Dirs.PairOtherSpellings(guide->Dirs);
    side->Files.PairOtherSpellings(guide->Files);
  }
  std::sort(duplicates->begin(), duplicates->end(),
            [](const Duplicate& a, const Duplicate& b) { return a.Order < b.Order; });
  return Status();
}

}  // namespace

bool MayNameOneOf(std::u16string_view name, const std::vector<std::u16string>& names) {
  const auto folded = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  for (const std::u16string& other : names) {
    if (other.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      same = name[i] > 0x7F || other[i] > 0x7F || folded(name[i]) == folded(other[i]);
    }
    if (same) return true;
  }
  return false;
}

uint32_t SkippedAttributes(bool hidden_and_system) {
  return hidden_and_system ? kSkippedAttributes & ~kHiddenOrSystem : kSkippedAttributes;
}

void ListSourceSide(const SideRef& source, const ListingRules& rules, PairListing* pair) {
  pair->source_status = source.failed.ok() ? Open(source, rules.dest_root, &pair->S) : source.failed;
  if (pair->source_status.ok()) {
    pair->source_status =
        ListSide(*pair->S, rules, nullptr, &pair->source, &pair->source_duplicates, nullptr, nullptr);
  }
}

void OpenDestSide(const SideRef& dest, const ListingRules& rules, PairListing* pair) {
  pair->dest_status = dest.failed.ok() ? Open(dest, rules.source_root, &pair->D) : dest.failed;
}

void ListDestSide(const SideRef& dest, const ListingRules& rules, PairListing* pair) {
  if (!pair->D) OpenDestSide(dest, rules, pair);
  // Made empty just now: empty lists, and no source entry has a partner.
  if (pair->dest_status.ok() && !dest.made_empty) {
    pair->dest_status =
        ListSide(*pair->D, rules, &pair->source, &pair->dest, &pair->dest_duplicates, &pair->leftovers,
                 &pair->dest_passed_over);
  }
}

}  // namespace tidemirror
