// Listing a directory pair: both sides opened, listed, sorted and paired.
#ifndef TIDEMIRROR_ENGINE_LISTING_H_
#define TIDEMIRROR_ENGINE_LISTING_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/filters.h"
#include "engine/name_list.h"
#include "platform/directory.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tidemirror {

struct Side {
  DirList Dirs;
  FileList Files;
  LinkList Links;  // symbolic links, where they are mirrored as links
};

// How one side of a pair is reached: the open parent and the entry there,
// or, for the top pair, the directory itself.
struct SideRef {
  std::shared_ptr<platform::Directory> parent;
  std::u16string name;  // in `parent`
  uint64_t number = 0;  // as `parent` listed it; 0 when not listed
  std::shared_ptr<platform::Directory> open;  // the directory itself, when already open
  platform::Status failed;  // the directory itself could not be opened
  // The walk made the directory just now and found it empty: it is opened,
  // not listed (across a network, the round trips of a listing saved).
  bool made_empty = false;
};

// What the walk needs to know of the run for listing.
struct ListingRules {
  platform::FileSystem* fs = nullptr;
  // Entries with any of these attributes are passed over on both sides.
  uint32_t skipped_attributes = 0;
  // Symbolic links are listed as links (/SL), though they are reparse
  // points.
  bool links = false;
  // When two names are one: by the destination directory's traits.
  NameRule names = NameRule::kCaseless;
  const FilterSet* filters = nullptr;    // the filters that apply at this level
  const FilterSet* top = nullptr;        // those that apply at the top
  const FilterSet* below_top = nullptr;  // those that apply below it
  platform::ListHelpers* helpers = nullptr;  // where a large directory's listing may be helped
  platform::FileId source_root, dest_root;
};

// The attributes of the entries a run passes over: hidden, system, device,
// temporary, sparse, reparse point (link, junction, mount point) and
// offline; with `hidden_and_system`, not the first two.
uint32_t SkippedAttributes(bool hidden_and_system);

// One directory pair as listed. The source side is opened and listed first;
// the destination only when the source could be.
struct PairListing {
  std::shared_ptr<platform::Directory> S, D;
  platform::Status source_status;  // opening or listing the source failed
  platform::Status dest_status;
  Side source, dest;
  std::vector<Duplicate> source_duplicates, dest_duplicates;
  // Files an interrupted copy left in the destination directory.
  std::vector<std::u16string> leftovers;
  // The names of the destination entries the listing passed over (links,
  // devices, hidden entries, leftovers): a copy to one of these names
  // cannot take the listing's word that nothing is in its way.
  std::vector<std::u16string> dest_passed_over;
};

// Whether `name` may name one of `names` on a file system that ignores
// letter case: the same length, and each character the same or an ASCII
// letter of the other case, or beyond ASCII (taken to be one).
bool MayNameOneOf(std::u16string_view name, const std::vector<std::u16string>& names);

// Open and list one side of a pair into `pair`: the source side first,
// then the destination side (only once the source side is listed, whose
// lists guide it; opened already where OpenDestSide came first). A
// directory of one tree that is the other tree's top directory is not
// listed: it fails with Finding::kOtherTree. Under NameRule::kExact the
// entries the two sides spell differently but for letter case are
// paired, where nothing else pairs them.
void ListSourceSide(const SideRef& source, const ListingRules& rules, PairListing* pair);
void ListDestSide(const SideRef& dest, const ListingRules& rules, PairListing* pair);
// Opens the destination side without listing it: a pair a pass only goes
// through on its way.
void OpenDestSide(const SideRef& dest, const ListingRules& rules, PairListing* pair);

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_LISTING_H_
