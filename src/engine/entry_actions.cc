/*
 * Builds the actions that delete, update or link one entry, and decides which access settings
 * differ. The builders touch no directory themselves: each returns a closure that owns its names
 * and shares its directories, so it can run after the caller's own copies are gone. When run, a
 * closure does its work and returns an Outcome with the lines to report. Failures pass through
 * Single, which also flags a shortage of resources, except for a failed SetAccess, which just adds
 * a line.
 */
#include "engine/entry_actions.h"

#include <utility>

namespace tidemirror {

using platform::Status;
using Line = OrderedReport::Line;
using Outcome = OrderedReport::Outcome;

// Equal keys, the common case, are told apart without the table.
AccessToSet AccessDifference(AccessKey source_key, AccessKey dest_key, const platform::DestinationTraits& traits,
                             bool reset_attributes) {
  // Equal keys, or a destination that takes neither bits nor owners, leave nothing to set, so
  // neither key is looked up.
  if (source_key == dest_key || !(traits.bits || traits.owners)) return {};
  const platform::Access source = source_key.Get(), dest = dest_key.Get();
  // Resetting attributes turns off the comparison of modes but not that of owner and group.
  return {traits.bits && !reset_attributes && source.mode != dest.mode,
          traits.owners && (source.owner != dest.owner || source.group != dest.group)};
}

Outcome Single(Event event, std::u16string_view name, const Status& status, std::vector<Line> retries) {
  // The final line goes after those of the retries, so the report keeps the order of events.
  retries.push_back(Line{event, std::u16string(name), status});
  return {std::move(retries), !status.ok() && platform::IsResourceShortage(status)};
}

OrderedReport::Action DeleteFileAction(std::shared_ptr<platform::Directory> dir, std::u16string name,
                                       uint64_t number, RetryRule retry, bool on_network) {
  return [dir = std::move(dir), name = std::move(name), number, retry, on_network] {
    std::vector<Line> retries;
    const Status status = retry.Run(Event::kDeleteFileFailed, name, on_network, &retries,
                                    [&] { return dir->RemoveFile(name, number); });
    // Returning before Single also drops any lines gathered in retries.
    if (status.finding() == platform::Finding::kRunOwnFile) return OrderedReport::Outcome{};  // kept, without a line
    return Single(status.ok() ? Event::kFileDeleted : Event::kDeleteFileFailed, name, status, std::move(retries));
  };
}

OrderedReport::Action UpdateFileAction(std::shared_ptr<platform::Directory> dir, std::u16string old_name,
                                       std::u16string name, uint64_t number, platform::Access access,
                                       AccessToSet set) {
  return [dir = std::move(dir), old_name = std::move(old_name), name = std::move(name), number, access, set] {
    if (!old_name.empty()) {
      // The rename comes first because SetAccess below uses the new name. If it fails, access is
      // left alone and the line carries the old name, which the file still has.
      if (const Status status = dir->RenameEntry(old_name, number, name); !status.ok()) {
        return Single(Event::kRenameFailed, old_name, status);
      }
    }
    bool changed = !old_name.empty();
    Outcome outcome;
    if (set.any()) {
      bool took = false;
      // took, not the status, decides whether the file counts as changed, so a call that fails
      // after changing something reports both the update and the failure.
      const Status status = dir->SetAccess(name, number, access, set.bits, set.owner, &took);
      if (!status.ok()) outcome.lines.push_back({Event::kAccessFailed, name, status});
      changed = changed || took;
    }
    // Inserted at the front, so the update is reported before an access failure.
    if (changed) outcome.lines.insert(outcome.lines.begin(), Line{Event::kFileUpdated, name, {}});
    return outcome;
  };
}

OrderedReport::Action MirrorLinkAction(std::shared_ptr<platform::Directory> source,
                                       std::shared_ptr<platform::Directory> dest, std::u16string name,
                                       std::u16string target, EntryInfo from, EntryInfo to, bool listed,
                                       bool owners) {
  return [S = std::move(source), D = std::move(dest), name = std::move(name), target = std::move(target), from, to,
          listed, owners] {
    platform::LinkTarget wanted, now;
    if (const Status status = S->ReadLink(name, from.Number, &wanted); !status.ok()) {
      return Single(Event::kReadLinkFailed, name, status);
    }
    if (listed) {
      if (const Status status = D->ReadLink(target, to.Number, &now); !status.ok()) {
        return Single(Event::kReadLinkFailed, target, status);
      }
      // A link that already points to the right place is not made again; at most its owner or
      // group is corrected, never its mode bits.
      if (now == wanted) {
        const platform::Access a = from.Access.Get(), b = to.Access.Get();
        const AccessToSet set{false, owners && (a.owner != b.owner || a.group != b.group)};
        if (!set.any()) return Outcome{};
        // The empty old name means no rename, and the trailing call runs the new action at once.
        return UpdateFileAction(D, {}, target, to.Number, a, set)();
      }
    }
    const platform::Access owner = from.Access.Get();
    // The pointer refers to a local, which lives until the call returns; null means that ownership
    // is not to be set.
    const Status status = D->MakeLink(target, wanted, owners ? &owner : nullptr, to.Number);
    if (!status.ok()) return Single(Event::kMakeLinkFailed, target, status);
    return Outcome{{Line{listed ? Event::kFileOverwritten : Event::kFileCopied, target, {}}}};
  };
}

}  // namespace tidemirror
