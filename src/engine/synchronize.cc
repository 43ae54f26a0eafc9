#include "engine/synchronize.h"

#include <optional>
#include <utility>
#include <vector>

#include "engine/dry_run.h"
#include "engine/listing.h"
#include "engine/settings.h"
#include "report/activity_log.h"

namespace tidemirror {
namespace {

using platform::Directory;
using platform::Status;

// A directory pair whose subdirectories are being walked: its handles, and
// the lists of its subdirectories on both sides.
struct Frame {
  std::shared_ptr<Directory> S, D;
  std::u16string shown;  // the destination path as headers show it
  DirList source_dirs, dest_dirs;
  size_t next = 0;  // the next source subdirectory to enter
};

class Walk {
 public:
  Walk(const RunRoots& roots, const Settings& settings, ActivityLog& log)
      : settings_(settings), below_top_(BelowTop(settings)), log_(log) {
    rules_.settings = &settings;
    if (roots.source) rules_.source_root = roots.source->id();
    if (roots.dest) rules_.dest_root = roots.dest->id();
  }

  // The descent keeps its own stack, so the depth of a tree is not limited
  // by the program's stack. Only the subdirectory lists of the pairs on the
  // current path are alive.
  void Run(const RunRoots& roots, const std::u16string& dest_shown) {
    std::vector<Frame> stack;
    const SideRef source{nullptr, {}, 0, roots.source, roots.source_failed};
    SideRef dest{nullptr, {}, 0, roots.dest, roots.dest_failed};
    if (settings_.DryRun && dest.open) dest.open = DryRun(dest.open);
    if (std::optional<Frame> top = HandlePair(source, dest, dest_shown, true)) stack.push_back(std::move(*top));
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.source_dirs.size()) {
        stack.pop_back();
        continue;
      }
      const size_t i = frame.next++;
      const size_t partner = frame.source_dirs.Partner(i);
      const std::u16string_view name = frame.source_dirs.Name(i);
      const SideRef child_source{frame.S, std::u16string(name), frame.source_dirs.Data(i), nullptr, {}};
      SideRef child_dest{frame.D, std::u16string(name), 0, nullptr, {}};
      if (partner != kNoPartner) {
        // Entered under the destination's own name: on a case-sensitive
        // system the source's spelling would name another directory.
        child_dest.name = frame.dest_dirs.Name(partner);
        child_dest.number = frame.dest_dirs.Data(partner);
      }
      // The header shows the name the directory is entered under; Windows
      // finds it by the source's spelling.
      const std::u16string& shown_name = platform::kCaseInsensitiveNames ? child_source.name : child_dest.name;
      std::u16string shown = frame.shown + shown_name + platform::kPathSeparator;
      if (std::optional<Frame> child = HandlePair(child_source, child_dest, std::move(shown), false)) {
        stack.push_back(std::move(*child));
      }
    }
  }

 private:
  // Lists, reports and acts on one pair. Returns the frame to descend
  // into, or nothing when a side could not be listed.
  std::optional<Frame> HandlePair(const SideRef& source, const SideRef& dest, std::u16string shown, bool top) {
    log_.Report(Event::kEnterDir, shown);
    rules_.filters = top ? static_cast<const FilterSet*>(&settings_) : &below_top_;
    PairListing pair = ListPair(source, dest, rules_);
    if (!pair.source_status.ok()) {
      log_.Report(Event::kScanSourceFailed, {}, pair.source_status);
      return std::nullopt;
    }
    for (const Duplicate& d : pair.source_duplicates) log_.Report(Event::kDuplicateName, d.Name);
    if (!pair.dest_status.ok()) {
      log_.Report(Event::kScanDestFailed, {}, pair.dest_status);
      return std::nullopt;
    }
    for (const Duplicate& d : pair.dest_duplicates) log_.Report(Event::kDuplicateName, d.Name);
    RemoveLeftovers(*pair.D, pair.leftovers);
    if (!settings_.NoDelete) DeleteExtraEntries(*pair.D, pair.dest);
    CreateMissingDirs(*pair.D, pair.source);
    CopyFiles(*pair.S, *pair.D, pair.source, pair.dest);
    return Frame{std::move(pair.S), std::move(pair.D), std::move(shown), std::move(pair.source.Dirs),
                 std::move(pair.dest.Dirs), 0};
  }

  // An interrupted copy's file is the program's own, not the user's: it
  // goes without a line.
  void RemoveLeftovers(Directory& D, const std::vector<std::u16string>& leftovers) {
    for (const std::u16string& name : leftovers) D.RemoveTemporaryFile(name);
  }

  void DeleteExtraEntries(Directory& D, Side& dest) {
    for (size_t i = 0; i < dest.Dirs.size(); ++i) {
      if (dest.Dirs.Partner(i) != kNoPartner) continue;
      const std::u16string_view name = dest.Dirs.Name(i);
      if (IsSourceTop(D, name, dest.Dirs.Data(i))) {
        log_.Report(Event::kDeleteDirFailed, name);
        continue;
      }
      log_.Report(D.RemoveTree(name).ok() ? Event::kDirDeleted : Event::kDeleteDirFailed, name);
    }
    for (size_t i = 0; i < dest.Files.size(); ++i) {
      if (dest.Files.Partner(i) != kNoPartner) continue;
      const std::u16string_view name = dest.Files.Name(i);
      const Status status = D.RemoveFile(name);
      log_.Report(status.ok() ? Event::kFileDeleted : Event::kDeleteFileFailed, name, status);
    }
  }

  // The listing passes over the mounts it can tell; a second name of the
  // source's top directory that it cannot tell (a bind mount where the
  // system names no mount) is still the source by identity, and is never
  // deleted.
  bool IsSourceTop(Directory& D, std::u16string_view name, uint64_t number) {
    std::unique_ptr<Directory> dir;
    return D.OpenDirectory(name, number, &dir).ok() && dir->id() == rules_.source_root;
  }

  void CreateMissingDirs(Directory& D, Side& source) {
    for (size_t i = 0; i < source.Dirs.size(); ++i) {
      if (source.Dirs.Partner(i) != kNoPartner) continue;
      const std::u16string_view name = source.Dirs.Name(i);
      const Status status = D.MakeDirectory(name);
      log_.Report(status.ok() ? Event::kDirCreated : Event::kCreateDirFailed, name, status);
    }
  }

  void CopyFiles(Directory& S, Directory& D, Side& source, Side& dest) {
    platform::CopyOptions options;
    options.reset_attributes = settings_.ResetAttributes;
    for (size_t i = 0; i < source.Files.size(); ++i) {
      const size_t partner = source.Files.Partner(i);
      Event action = Event::kFileCopied;
      if (partner != kNoPartner) {
        if (source.Files.Data(i).IsEqualTo(dest.Files.Data(partner), settings_.TimeTolerance)) continue;
        if (settings_.NoOverwrite) continue;
        action = Event::kFileOverwritten;
      }
      const std::u16string_view name = source.Files.Name(i);
      // The destination's own name: on a case-sensitive system the
      // source's spelling would make a second file beside the matched one.
      const std::u16string_view target = partner != kNoPartner ? dest.Files.Name(partner) : name;
      const platform::CopyProgress progress = log_.CopyProgressFor(name);
      options.progress = progress ? &progress : nullptr;
      const platform::CopyResult result = D.CopyFileFrom(S, name, target, options);
      if (!result.copy.ok()) {
        log_.Report(Event::kCopyFailed, name, result.copy);
        continue;
      }
      log_.Report(action, name);
      if (!result.attributes.ok()) log_.Report(Event::kAttributesFailed, name, result.attributes);
    }
  }

  const Settings& settings_;
  const FilterSet below_top_;
  ActivityLog& log_;
  ListingRules rules_;
};

}  // namespace

void SynchronizeDirectory(const RunRoots& roots, const std::u16string& dest_shown, const Settings& settings,
                          ActivityLog& log) {
  Walk(roots, settings, log).Run(roots, dest_shown);
}

}  // namespace tidemirror
