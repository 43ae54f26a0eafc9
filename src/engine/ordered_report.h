// The lines of a run in the order of a run that does one thing after
// another, while the deletions and copies themselves run as jobs on the
// run's workers.
#ifndef TIDEMIRROR_ENGINE_ORDERED_REPORT_H_
#define TIDEMIRROR_ENGINE_ORDERED_REPORT_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/scheduler.h"
#include "platform/status.h"
#include "report/activity_log.h"

namespace tidemirror {

class OrderedReport {
 public:
  struct Line {
    Event event;
    std::u16string name;
    platform::Status status;
    RetryNote retry{};  // of a kRetry
  };
  // What an action did, as the lines to report.
  struct Outcome {
    std::vector<Line> lines;
    // Failed for want of a resource that actions running beside it may
    // have held (room on the disk, descriptors, memory): done again alone
    // before it is reported, so that it fails only where it would alone.
    bool retry_alone = false;
  };
  using Action = std::function<Outcome()>;
  // The bytes an action moves, for batching; an action of this weight (a
  // tree delete) always runs as a job of its own.
  static constexpr uint64_t kAlone = UINT64_MAX;

  // Actions run on the scheduler's workers, or at once while it takes no
  // jobs.
  // The lines go to `log`, from the one thread that calls the members (the
  // walk's), which is also where what an action threw is raised again.
  OrderedReport(ActivityLog& log, Scheduler& scheduler);
  // Gives up the actions that have not begun and waits for the others.
  ~OrderedReport();
  OrderedReport(const OrderedReport&) = delete;
  OrderedReport& operator=(const OrderedReport&) = delete;

  // A line due now, after every line added before it.
  void Add(Event event, std::u16string_view name, const platform::Status& status = {});
  void Add(const Line& line);
  // An action of the pair at `key`, whose lines are due after every line
  // added before it, and are reported once it has finished. Small actions
  // of one pair added one after another share a job: a job costs a
  // worker's wake-up, about what copying a small file costs.
  void Add(const Scheduler::Key& key, Action action, uint64_t bytes);
  // Reports what is ready, in order.
  void Flush();
  // Waits until every action added so far has finished (without
  // reporting); one no worker has begun runs here.
  void WaitForActions();
  // Waits for every action and reports everything.
  void Finish();
  // After a failure on the walk's thread: no action that has not begun
  // starts, and the lines of every action carried out are reported in
  // their place (the log file gets them even where the display is gone).
  // Raises nothing.
  void Abandon() noexcept;
  // Whether an action was left out because a stop was asked for.
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

 private:
  // A line due as it is, or a batch of actions run as one job.
  struct Slot {
    std::vector<Action> actions;  // each kept until done, or for a retry
    std::vector<Outcome> outcomes;  // of the actions carried out, in order
    std::shared_ptr<Job> job;  // none for a line; none yet for the open batch
    uint64_t bytes = 0;
    size_t reported = 0;  // lines of the outcomes already reported
  };
  // Sets the batch being filled going.
  void SubmitOpenBatch();
  // Reports the slot at the front, once its job is done, and lets it go.
  void ReportFront();
  void ReportLines(Slot& slot);
  void RunBatch(Slot& slot);

  ActivityLog& log_;
  Scheduler& scheduler_;
  std::deque<Slot> slots_;
  // The back slot is a batch that more actions of `open_key_` may join.
  bool batch_open_ = false;
  Scheduler::Key open_key_;
  // Set once the run is given up: a batch under way starts no further action.
  std::atomic<bool> abandoned_{false};
  std::atomic<bool> stopped_{false};
};

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_ORDERED_REPORT_H_
