// What the walk does to one destination entry besides copying and
// creating: deleting a file or link, renaming an entry to the source's
// spelling, giving it the source's bits and owner, mirroring a link. Each
// is an action for the ordered report, run where the walk sends it.
#ifndef TIDEMIRROR_ENGINE_ENTRY_ACTIONS_H_
#define TIDEMIRROR_ENGINE_ENTRY_ACTIONS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/file_info.h"
#include "engine/ordered_report.h"
#include "engine/retry.h"
#include "platform/directory.h"
#include "platform/file_system.h"

namespace tidemirror {

// What of the source's access a destination entry lacks, of what the
// destination keeps: the bits (not under /NA, which leaves them as the copy
// made them) and the owner and group.
struct AccessToSet {
  bool bits = false;
  bool owner = false;
  bool any() const { return bits || owner; }
};
AccessToSet AccessDifference(AccessKey source, AccessKey dest, const platform::DestinationTraits& traits,
                             bool reset_attributes);

// An action that fails for want of something that actions running beside
// it may have held is done again alone before it is reported; the lines of
// its retries (if any) come first.
OrderedReport::Outcome Single(Event event, std::u16string_view name, const platform::Status& status,
                              std::vector<OrderedReport::Line> retries = {});

// Deletes the file or link `name` of `dir`, listed with `number`, tried
// again as `retry` says (`on_network`: the destination is across one).
OrderedReport::Action DeleteFileAction(std::shared_ptr<platform::Directory> dir, std::u16string name,
                                       uint64_t number, RetryRule retry, bool on_network);

// A file that needs no copy: renamed from `old_name` to `name` where
// `old_name` is not empty, and given `access` as `set` says; one line
// ("* name") for both.
OrderedReport::Action UpdateFileAction(std::shared_ptr<platform::Directory> dir, std::u16string old_name,
                                       std::u16string name, uint64_t number, platform::Access access,
                                       AccessToSet set);

// The link `name` of `source` (listed as `from`) mirrored as `target` in
// `dest`, where a link listed as `to` is already when `listed`: the same
// target text is left (its owner set where `owners`), another is replaced
// through a temporary name, a missing one is made. Links count as files in
// the lines.
OrderedReport::Action MirrorLinkAction(std::shared_ptr<platform::Directory> source,
                                       std::shared_ptr<platform::Directory> dest, std::u16string name,
                                       std::u16string target, EntryInfo from, EntryInfo to, bool listed,
                                       bool owners);

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_ENTRY_ACTIONS_H_
