/*
 * Keeps a destination in step with its source until a stop is requested. After a first full pass,
 * the loop waits for the watch to report changes, lets them settle, and runs a pass limited to the
 * touched paths. A full pass runs instead when its time has come, when the watch overflowed or was
 * lost, or when a limited pass could not finish. Without a watch, full passes on a timer do all
 * the work.
 */
#include "engine/monitor.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "platform/tree_watch.h"
#include "report/activity_log.h"

namespace tidemirror {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using platform::TreeWatch;
using platform::WatchChanges;

// Adds `more` to `changes`, keeping the reason of the graver condition: a loss replaces the reason
// of an overflow, but an overflow after a loss leaves it alone. The reason is chosen before the
// flags are merged, since the choice depends on their old values.
void Merge(WatchChanges&& more, WatchChanges* changes) {
  changes->touched.insert(changes->touched.end(), std::make_move_iterator(more.touched.begin()),
                          std::make_move_iterator(more.touched.end()));
  if ((more.lost && !changes->lost) || (more.overflowed && !changes->overflowed && !changes->lost)) {
    changes->why = std::move(more.why);
  }
  changes->overflowed = changes->overflowed || more.overflowed;
  changes->lost = changes->lost || more.lost;
}

// Gathers what comes in after the first change until the source is quiet.
void Settle(TreeWatch& watch, WatchChanges* changes) {
  // Measured from the first change, so a source that never falls quiet delays the pass by about
  // kLongestSettle and no more.
  const Clock::time_point first = Clock::now();
  while (!platform::StopRequested()) {
    const auto left = kLongestSettle - std::chrono::duration_cast<milliseconds>(Clock::now() - first);
    if (left <= milliseconds(0)) return;
    WatchChanges more;
    // The shorter of the two, so the last wait does not run past the overall limit.
    watch.Wait(std::min(kSettle, left), &more);
    if (more.empty()) return;
    Merge(std::move(more), changes);
  }
}

// A time already past gives 0, not a negative wait. Fractions of a millisecond are cut off.
milliseconds Until(Clock::time_point when) {
  return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(when - Clock::now()));
}

// Holds references to its arguments, not copies: they must outlive it.
class Monitor {
 public:
  Monitor(platform::FileSystem& fs, const RunRoots& roots, const std::u16string& dest_shown, const Settings& settings,
          const MonitorSettings& monitor, ActivityLog& log)
      : fs_(fs), roots_(roots), dest_shown_(dest_shown), settings_(settings), log_(log),
        full_every_(std::chrono::minutes(monitor.FullPassMinutes)) {}

  PassOutcome Run() {
    // Watched before the first pass lists it: a change made while the pass
    // runs is mirrored by the next.
    const platform::Status watched = fs_.WatchTree(*roots_.source, &watch_);
    // Also sets full_due_, which Next reads, so this pass has to come before the loop.
    PassOutcome outcome = Pass(nullptr);
    if (outcome.interrupted) return outcome;
    if (watched.ok()) {
      log_.LogNote(u"\r\nWatching for changes (" + std::u16string(watch_->Mechanism()) + u")");
    } else {
      WithoutWatch(u"the source cannot be watched: " + platform::MessageText(watched));
    }
    while (!platform::StopRequested()) {
      // Replaces the previous outcome: what is returned in the end is the result of the last step,
      // which is a default PassOutcome when the stop came during a wait.
      outcome = Next();
      if (outcome.interrupted) break;
    }
    return outcome;
  }

 private:
  // Sleeps until there is something to do, and does it.
  PassOutcome Next() {
    // What a pass showed is out before the run sleeps, also where the
    // display is a file or a pipe (a service's journal).
    platform::FlushDisplay();
    WatchChanges changes;
    if (watch_) {
      // Waits no longer than until the next full pass is due, even if nothing changes.
      watch_->Wait(Until(full_due_), &changes);
      if (!changes.empty()) Settle(*watch_, &changes);
    } else {
      platform::WaitForStop(std::min(Until(full_due_), milliseconds(kPassWithoutWatch)));
    }
    // Asked before the changes are looked at, so a stop during the wait or the settling starts no
    // further pass.
    if (platform::StopRequested()) return {};
    if (changes.lost) {
      // Later calls find no watch and take the timed branch. The paths gathered so far are
      // dropped, as the full pass covers them.
      watch_.reset();
      WithoutWatch(changes.why);
      return FullPass(changes.why);
    }
    // Unlike a loss, an overflow keeps the watch; only this round's list of paths is given up.
    if (changes.overflowed) return FullPass(changes.why);
    if (!watch_) return FullPass(u"without a watch, every " + Decimal(kPassWithoutWatch.count()) + u" seconds");
    // Tested before the touched paths: a full pass that is due includes them, and steady changes
    // cannot put it off.
    if (Clock::now() >= full_due_) return FullPass(u"every " + Decimal(full_every_.count()) + u" minutes");
    if (changes.touched.empty()) return {};
    PassScope scope;
    for (const platform::WatchPath& path : changes.touched) scope.Touch(path);
    const PassOutcome outcome = Pass(&scope);
    // An interrupted pass is not followed by a full one, even if it was also incomplete.
    if (!outcome.incomplete || outcome.interrupted) return outcome;
    return FullPass(u"a destination directory on the way to a change could not be opened");
  }

  PassOutcome FullPass(const std::u16string& why) {
    log_.LogNote(u"\r\nFull pass: " + why);
    return Pass(nullptr);
  }

  PassOutcome Pass(const PassScope* scope) {
    // Counted from the start of the pass: with 60 minutes set, a pass that takes 10 is followed by
    // the next 50 minutes after it ends. Limited passes leave the time as it is.
    if (scope == nullptr) full_due_ = Clock::now() + full_every_;
    return SynchronizeDirectory(fs_, roots_, dest_shown_, settings_, log_, scope);
  }

  // Only writes the note; dropping the watch is up to the caller.
  void WithoutWatch(const std::u16string& why) {
    log_.LogNote(u"\r\nWatch ended: " + why + u"; a full pass every " + Decimal(kPassWithoutWatch.count()) +
                 u" seconds instead");
  }

  static std::u16string Decimal(long long n) { return platform::Widen(std::to_string(n)); }

  platform::FileSystem& fs_;
  const RunRoots& roots_;
  const std::u16string& dest_shown_;
  const Settings& settings_;
  ActivityLog& log_;
  const std::chrono::minutes full_every_;
  // On the steady clock, so setting the system time does not move it.
  Clock::time_point full_due_;
  std::unique_ptr<TreeWatch> watch_;
};

}  // namespace

PassOutcome MonitorTree(platform::FileSystem& fs, const RunRoots& roots, const std::u16string& dest_shown,
                        const Settings& settings, const MonitorSettings& monitor, ActivityLog& log) {
  // A source that could not be opened cannot be watched: the one pass
  // reports it, and the run ends.
  if (!roots.source) return SynchronizeDirectory(fs, roots, dest_shown, settings, log);
  return Monitor(fs, roots, dest_shown, settings, monitor, log).Run();
}

}  // namespace tidemirror
