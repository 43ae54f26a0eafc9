#include "engine/synchronize.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/entry_actions.h"
#include "engine/listing.h"
#include "engine/ordered_report.h"
#include "engine/prefetch.h"
#include "engine/retry.h"
#include "engine/settings.h"
#include "engine/scheduler.h"
#include "engine/thread_policy.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "report/activity_log.h"

namespace tidemirror {
namespace {

using platform::Directory;
using platform::Status;
using Line = OrderedReport::Line;
using Outcome = OrderedReport::Outcome;

size_t Cores() { return std::max(1u, std::thread::hardware_concurrency()); }

bool IsRemote(platform::FileSystem& fs, const std::shared_ptr<Directory>& dir) { return dir && fs.IsRemote(*dir); }

// A directory pair whose subdirectories are being walked. It owns the
// pair: the pair's two directories stay open while the walk is below them,
// and go, with everything of the subtree, when the walk leaves it.
struct Frame {
  std::shared_ptr<PendingPair> pair;
  size_t shown_length;  // of the walk's path as headers show it, down to this pair
  size_t next = 0;      // the next subdirectory to enter
};

class Walk {
 public:
  // A tree across a network has its calls wait on the wire: the threads
  // start at once, and an input/output error may be the network's.
  Walk(platform::FileSystem& fs, const RunRoots& roots, const Settings& settings, ActivityLog& log)
      : fs_(fs),
        settings_(settings),
        below_top_(BelowTop(settings.Filters)),
        log_(log),
        source_top_(roots.source),
        source_remote_(IsRemote(fs, roots.source)),
        dest_remote_(IsRemote(fs, roots.dest)),
        retry_{settings.Retries, std::chrono::seconds(settings.RetryWaitSeconds)},
        scheduler_(ThreadPolicy::For(settings.Threads, Cores(), fs.HandleBudget(), source_remote_ || dest_remote_)),
        report_(log, scheduler_),
        prefetcher_(Rules(roots), scheduler_) {}
  // The workers go first: a listing ahead that is under way when the walk
  // ends early uses the prefetcher.
  ~Walk() { scheduler_.Stop(); }

  // The descent keeps its own stack, so the depth of a tree is not limited
  // by the program's stack. Only the pairs on the current path, and those
  // listed ahead, are held. Whatever is raised, every action carried out
  // is reported before it goes on up, and none begins after it.
  PassOutcome Run(const RunRoots& roots, const std::u16string& dest_shown, const PassScope* scope) {
    try {
      Descend(roots, dest_shown, scope);
      report_.Finish();
      // A stop that came while the last actions ran left some out.
      if (report_.stopped() || copy_given_up_.load(std::memory_order_acquire)) outcome_.interrupted = true;
    } catch (...) {
      report_.Abandon();
      throw;
    }
    return outcome_;
  }

 private:
  void Descend(const RunRoots& roots, const std::u16string& dest_shown, const PassScope* scope) {
    const SideRef source{nullptr, {}, 0, roots.source, roots.source_failed};
    const SideRef dest{nullptr, {}, 0, roots.dest, roots.dest_failed};
    std::vector<Frame> stack;
    shown_ = dest_shown;
    if (std::optional<Frame> top = HandlePair(prefetcher_.Top(source, dest, scope), shown_)) {
      stack.push_back(std::move(*top));
    }
    while (!stack.empty()) {
      Frame& frame = stack.back();
      // Asked to stop: no pair is begun any more, and the walk leaves those
      // it is in as it would once done with them; what is under way ends (a
      // copy gives up between its pieces) and is reported.
      if (platform::StopRequested()) {
        outcome_.interrupted = true;
        frame.next = frame.pair->children.size();
      }
      if (frame.next == frame.pair->children.size()) {
        const std::shared_ptr<PendingPair> done = std::move(frame.pair);
        stack.pop_back();
        if (done->dest_bits_later && done->listing.D) {
          // Filled: its copies must have landed before its bits may shut
          // its owner out. Should that fail, the directory keeps only its
          // owner's bits besides the source's: no more open to others.
          // Through the handle it was listed and filled through, which
          // was opened as the directory made: never another put in its
          // place.
          report_.WaitForActions();
          (void)done->listing.D->SetOwnBits(*done->dest_bits_later);
        }
        continue;
      }
      // Moved out: once the walk is done with the child, nothing of it stays.
      std::shared_ptr<PendingPair> child = std::move(frame.pair->children[frame.next++]);
      if (!child) continue;  // left alone by this pass
      // One path for the whole walk, cut back to the pair's own: the
      // frames of a deep tree do not each keep theirs.
      shown_.resize(frame.shown_length);
      shown_ += child->shown_name;
      shown_ += platform::kPathSeparator;
      if (std::optional<Frame> entered = HandlePair(std::move(child), shown_)) {
        stack.push_back(std::move(*entered));
      }
    }
  }

  ListingRules Rules(const RunRoots& roots) {
    ListingRules rules;
    rules.fs = &fs_;
    rules.skipped_attributes = SkippedAttributes(settings_.HiddenAndSystem);
    rules.links = settings_.SymbolicLinks;
    rules.top = &settings_.Filters;
    rules.below_top = &below_top_;
    if (scheduler_.threads() > 0) rules.helpers = &scheduler_;
    if (roots.source) rules.source_root = roots.source->id();
    if (roots.dest) rules.dest_root = roots.dest->id();
    return rules;
  }

  // Reports the listing of one pair and sets its actions going. Returns
  // the frame to descend into, or nothing when a side could not be listed.
  std::optional<Frame> HandlePair(std::shared_ptr<PendingPair> pending, const std::u16string& shown) {
    if (pending->through) return PassThrough(std::move(pending), shown.size());
    report_.Add(Event::kEnterDir, shown);
    const auto began = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds cpu_before = scheduler_.engaged() ? std::chrono::nanoseconds() : platform::ThreadCpuTime();
    PairListing& pair = prefetcher_.Take(*pending, [this] { report_.WaitForActions(); });
    // Before the workers start, the time the walk waited for the listing
    // counts too: a cold disk or a network has them start soon.
    const uint64_t waited = scheduler_.engaged() ? 0
                            : ThreadPolicy::WaitWork(std::chrono::steady_clock::now() - began -
                                                     (platform::ThreadCpuTime() - cpu_before));
    scheduler_.CountWork(pair.source.Dirs.size() + pair.source.Files.size() + pair.source.Links.size() +
                         pair.dest.Dirs.size() + pair.dest.Files.size() + pair.dest.Links.size() + waited);
    if (!pair.source_status.ok()) {
      report_.Add(Event::kScanSourceFailed, {}, pair.source_status);
      prefetcher_.Abandon(*pending);
      return std::nullopt;
    }
    for (const Duplicate& d : pair.source_duplicates) report_.Add(Event::kDuplicateName, d.Name);
    if (!pair.dest_status.ok()) {
      report_.Add(Event::kScanDestFailed, {}, pair.dest_status);
      prefetcher_.Abandon(*pending);
      return std::nullopt;
    }
    for (const Duplicate& d : pair.dest_duplicates) report_.Add(Event::kDuplicateName, d.Name);
    // Leftovers of an interrupted copy go silently: they were never the
    // user's, and one that stays is tried again by the next run.
    for (const std::u16string& name : pair.leftovers) (void)pair.D->RemoveTemporaryFile(name);
    if (settings_.NoDelete) {
      CountExtraEntries(pair);
    } else {
      DeleteExtraEntries(pending->position, pair);
    }
    // A directory to create, or a file to copy, where a deleted entry of
    // the other kind was: the deletion must be done first.
    if (!settings_.NoDelete && ChangesKind(pair)) report_.WaitForActions();
    UpdatePairedDirs(*pending, pair);
    CreateMissingDirs(*pending, pair);
    CopyFiles(*pending, pair);
    if (settings_.SymbolicLinks) MirrorLinks(*pending, pair);
    report_.Flush();
    // The lists go before the descent; the subdirectory pairs keep what
    // they need of them, and the two directories stay open until the walk
    // leaves them.
    pair.source = Side();
    pair.dest = Side();
    pair.dest_passed_over = {};
    return Frame{std::move(pending), shown.size(), 0};
  }

  // A pair a pass only goes through, to reach what it reconciles below: no
  // line of its own. A source directory gone meanwhile was taken away by a
  // change that touched a pair above it; a destination directory that
  // cannot be opened leaves what is below it to a later pass.
  std::optional<Frame> PassThrough(std::shared_ptr<PendingPair> pending, size_t shown_length) {
    PairListing& pair = prefetcher_.Take(*pending, [this] { report_.WaitForActions(); });
    if (!pair.source_status.ok() || !pair.dest_status.ok()) {
      if (pair.source_status.ok()) outcome_.incomplete = true;
      prefetcher_.Abandon(*pending);
      return std::nullopt;
    }
    pair.source = Side();
    return Frame{std::move(pending), shown_length, 0};
  }

  // Only what was listed is deleted: an entry whose identity is no longer
  // the listed one is left, with one line. A tree delete never deletes or
  // enters the source's top directory, or a directory that holds it, by
  // whatever mount or link the destination reaches it.
  void DeleteExtraEntries(const Scheduler::Key& key, PairListing& pair) {
    const std::shared_ptr<Directory> D = pair.D;
    const std::shared_ptr<Directory> source_top = source_top_;
    for (size_t i = 0; i < pair.dest.Dirs.size(); ++i) {
      if (pair.dest.Dirs.Partner(i) != kNoPartner) continue;
      report_.Add(key, [this, D, source_top, name = std::u16string(pair.dest.Dirs.Name(i)),
                        number = pair.dest.Dirs.Data(i).Number] {
        std::vector<Line> retries;
        const Status status = retry_.Run(Event::kDeleteDirFailed, name, dest_remote_, &retries,
                                         [&] { return D->RemoveTree(name, number, source_top.get()); });
        return Single(status.ok() ? Event::kDirDeleted : Event::kDeleteDirFailed, name, status, std::move(retries));
      }, OrderedReport::kAlone);
    }
    for (size_t i = 0; i < pair.dest.Files.size(); ++i) {
      if (pair.dest.Files.Partner(i) != kNoPartner) continue;
      DeleteFile(key, D, pair.dest.Files.Name(i), pair.dest.Files.Data(i).Number);
    }
    // Listed only under /SL: without it, links stay as they are.
    for (size_t i = 0; i < pair.dest.Links.size(); ++i) {
      if (pair.dest.Links.Partner(i) != kNoPartner) continue;
      DeleteFile(key, D, pair.dest.Links.Name(i), pair.dest.Links.Data(i).Number);
    }
  }

  // A link is removed as itself, and counted as a file.
  void DeleteFile(const Scheduler::Key& key, const std::shared_ptr<Directory>& D, std::u16string_view name,
                  uint64_t number) {
    report_.Add(key, DeleteFileAction(D, std::u16string(name), number, retry_, dest_remote_), 0);
  }

  // Under /ND, what the source lacks stays: the trees then differ.
  void CountExtraEntries(const PairListing& pair) {
    for (size_t i = 0; i < pair.dest.Dirs.size(); ++i) {
      if (pair.dest.Dirs.Partner(i) == kNoPartner) report_.Add(Event::kExtraEntryKept, pair.dest.Dirs.Name(i));
    }
    for (size_t i = 0; i < pair.dest.Files.size(); ++i) {
      if (pair.dest.Files.Partner(i) == kNoPartner) report_.Add(Event::kExtraEntryKept, pair.dest.Files.Name(i));
    }
    for (size_t i = 0; i < pair.dest.Links.size(); ++i) {
      if (pair.dest.Links.Partner(i) == kNoPartner) report_.Add(Event::kExtraEntryKept, pair.dest.Links.Name(i));
    }
  }

  // Whether an entry the source lacks has the name of a source entry of
  // another kind (a file where the source has a directory or a link, and
  // so on).
  static bool ChangesKind(PairListing& pair) {
    return ChangesKind(pair.dest.Dirs, pair.source.Files, pair.source.Links) ||
           ChangesKind(pair.dest.Files, pair.source.Dirs, pair.source.Links) ||
           ChangesKind(pair.dest.Links, pair.source.Dirs, pair.source.Files);
  }

  template <typename Dest, typename Other, typename Another>
  static bool ChangesKind(const Dest& dest, const Other& other, const Another& another) {
    for (size_t i = 0; i < dest.size(); ++i) {
      if (dest.Partner(i) != kNoPartner) continue;
      if (other.Find(dest.Name(i)) != kNoPartner || another.Find(dest.Name(i)) != kNoPartner) return true;
    }
    return false;
  }

  // Directories both sides have: given the source's spelling where the
  // destination keeps names apart by letter case (renamed, not made
  // anew), and its bits and owner. Done here and now, before the walk
  // enters them; bits that shut the owner out wait until the walk has
  // filled the directory, as a new one's do.
  void UpdatePairedDirs(PendingPair& pending, PairListing& pair) {
    const DirList& source = pair.source.Dirs;
    const DirList& dest = pair.dest.Dirs;
    const bool exact = source.rule() == NameRule::kExact;
    for (size_t i = 0; i < source.size(); ++i) {
      const size_t partner = source.Partner(i);
      if (partner == kNoPartner) continue;
      PendingPair* const child = pending.children[i].get();
      const platform::Access wanted = source.Data(i).Access.Get();
      const AccessToSet set =
          AccessDifference(source.Data(i).Access, dest.Data(partner).Access, pending.traits, settings_.ResetAttributes);
      const bool rename = exact && dest.Name(partner) != source.Name(i);
      if (!rename && !set.any()) continue;
      const uint64_t number = dest.Data(partner).Number;
      std::u16string name(dest.Name(partner));
      if (rename) {
        const Status status = pair.D->RenameEntry(name, number, source.Name(i));
        if (!status.ok()) {
          if (child) child->dest.failed = status;
          report_.Add(Event::kRenameFailed, name, status);
          continue;
        }
        name = source.Name(i);
      }
      bool changed = rename;
      if (set.any()) {
        platform::Access now = wanted;
        const bool later = set.bits && (wanted.mode & 0700) != 0700;
        if (later && child) {
          child->dest_bits_later = wanted.mode;
          now.mode |= 0700;
        }
        bool took = false;
        const Status status = pair.D->SetAccess(name, number, now, set.bits, set.owner, &took);
        if (!status.ok()) {
          if (rename) report_.Add(Event::kDirUpdated, name);
          report_.Add(Event::kAccessFailed, name, status);
          continue;
        }
        changed = changed || took || (later && child);
      }
      if (changed) report_.Add(Event::kDirUpdated, name);
    }
  }

  // Done here and now: the walk enters the new directories next.
  // Each gets the source directory's permission bits (where the system has
  // them), those that shut its owner out only once the walk has filled it.
  // One that could not be made, or another put in its place, is not
  // entered: its one line is all its subtree shows and counts.
  void CreateMissingDirs(PendingPair& pending, PairListing& pair) {
    for (size_t i = 0; i < pair.source.Dirs.size(); ++i) {
      if (pair.source.Dirs.Partner(i) != kNoPartner) continue;
      const std::u16string_view name = pair.source.Dirs.Name(i);
      PendingPair& child = *pending.children[i];
      std::vector<Line> retries;
      const Status status = retry_.Run(Event::kCreateDirFailed, name, dest_remote_, &retries, [&] {
        return pair.D->MakeDirectoryFor(name, *pair.S, name, settings_.ResetAttributes, &child.dest_bits_later,
                                        &child.dest.number);
      });
      child.dest.made_empty = status.ok() && child.dest.number != 0;
      for (const Line& line : retries) report_.Add(line);
      report_.Add(status.ok() ? Event::kDirCreated : Event::kCreateDirFailed, name, status);
      if (!status.ok()) prefetcher_.LetGo(pending.children[i]);
    }
  }

  // New and changed files are copied. A file the destination has under
  // another spelling, where it keeps names apart by letter case, is
  // renamed to the source's first; one that needs no copy is given the
  // source's bits and owner where they differ.
  void CopyFiles(const PendingPair& pending, PairListing& pair) {
    const FileList& source = pair.source.Files;
    const FileList& dest = pair.dest.Files;
    const bool exact = source.rule() == NameRule::kExact;
    for (size_t i = 0; i < source.size(); ++i) {
      const size_t partner = source.Partner(i);
      Event action = Event::kFileCopied;
      bool copy = true;
      AccessToSet set;
      if (partner != kNoPartner) {
        const bool equal = source.Data(i).IsEqualTo(dest.Data(partner), settings_.TimeTolerance);
        if (!equal && settings_.NoOverwrite) report_.Add(Event::kChangedFileKept, source.Name(i));
        copy = !settings_.NoOverwrite && !equal;
        action = Event::kFileOverwritten;
        if (!copy) {
          set = AccessDifference(source.Data(i).Access, dest.Data(partner).Access, pending.traits,
                                 settings_.ResetAttributes);
        }
      }
      const bool rename = exact && partner != kNoPartner && !dest.SpeltAsPartner(partner, source);
      if (!copy && !rename && !set.any()) continue;
      std::u16string name(source.Name(i));
      // The destination's own name: on a case-sensitive system the
      // source's spelling would make a second file beside the matched one.
      std::u16string target(partner != kNoPartner ? dest.Name(partner) : name);
      if (!copy) {
        report_.Add(pending.position,
                    UpdateFileAction(pair.D, rename ? target : std::u16string(), std::move(name),
                                     dest.Data(partner).Number, source.Data(i).Access.Get(), set),
                    0);
        continue;
      }
      const uint64_t size = source.Data(i).Size();
      scheduler_.CountWork(ThreadPolicy::CopyWork(size));
      const uint64_t source_number = source.Data(i).Number;
      const uint64_t target_number = partner != kNoPartner ? dest.Data(partner).Number : 0;
      // Nothing of the name at all where the listing found no file of it:
      // the copy need not look.
      const bool target_absent = partner == kNoPartner && !MayNameOneOf(target, pair.dest_passed_over);
      report_.Add(pending.position, [this, S = pair.S, D = pair.D, action, name = std::move(name),
                                     target = std::move(target), rename, source_number, target_number,
                                     target_absent] {
        // Renamed first, then copied over as the file listed.
        if (rename) {
          if (const Status status = D->RenameEntry(target, target_number, name); !status.ok()) {
            return Single(Event::kRenameFailed, target, status);
          }
        }
        const platform::CopyProgress progress = log_.CopyProgressFor(name);
        platform::CopyOptions options;
        options.reset_attributes = settings_.ResetAttributes;
        options.progress = progress ? &progress : nullptr;
        options.source_number = source_number;
        options.target_number = target_number;
        options.target_absent = target_absent;
        platform::CopyResult result;
        std::vector<Line> retries;
        (void)retry_.Run(Event::kCopyFailed, name, source_remote_ || dest_remote_, &retries, [&] {
          result = D->CopyFileFrom(*S, name, rename ? name : target, options);
          return result.copy;
        });
        // Given up for a stop: the run says so once, not for each copy.
        if (result.copy.finding() == platform::Finding::kInterrupted) {
          copy_given_up_.store(true, std::memory_order_release);
          return Outcome{std::move(retries)};
        }
        if (!result.copy.ok()) return Single(Event::kCopyFailed, name, result.copy, std::move(retries));
        Outcome outcome{std::move(retries)};
        outcome.lines.push_back({action, name, {}});
        if (!result.attributes.ok()) outcome.lines.push_back({Event::kAttributesFailed, name, result.attributes});
        for (const Status& left : result.left_behind) outcome.lines.push_back({Event::kAttributeLeftBehind, name, left});
        return outcome;
      }, size);
    }
  }

  // Links are mirrored as links (/SL): the same target text, never
  // followed on either side.
  void MirrorLinks(const PendingPair& pending, PairListing& pair) {
    const LinkList& source = pair.source.Links;
    const LinkList& dest = pair.dest.Links;
    for (size_t i = 0; i < source.size(); ++i) {
      const size_t partner = source.Partner(i);
      const bool listed = partner != kNoPartner;
      std::u16string name(source.Name(i));
      std::u16string target(listed ? dest.Name(partner) : name);
      report_.Add(pending.position,
                  MirrorLinkAction(pair.S, pair.D, std::move(name), std::move(target), source.Data(i),
                                   listed ? dest.Data(partner) : EntryInfo(), listed, pending.traits.owners),
                  0);
    }
  }

  platform::FileSystem& fs_;
  const Settings& settings_;
  std::u16string shown_;  // the destination path of the pair the walk is in, as headers show it
  const FilterSet below_top_;
  ActivityLog& log_;
  const std::shared_ptr<Directory> source_top_;
  const bool source_remote_, dest_remote_;
  const RetryRule retry_;
  // Declared before what uses it: it goes last, once nothing can submit.
  Scheduler scheduler_;
  OrderedReport report_;
  Prefetcher prefetcher_;
  PassOutcome outcome_;
  std::atomic<bool> copy_given_up_{false};
};

}  // namespace

void PassScope::Touch(const std::vector<std::u16string>& path) {
  PassScope* node = this;
  for (const std::u16string& name : path) node = &node->below[name];
  node->touched = true;
}

PassOutcome SynchronizeDirectory(platform::FileSystem& fs, const RunRoots& roots, const std::u16string& dest_shown,
                                 const Settings& settings, ActivityLog& log, const PassScope* scope) {
  return Walk(fs, roots, settings, log).Run(roots, dest_shown, scope);
}

}  // namespace tidemirror
