// The lines of a run in the order of a run that does one thing after
// another, while the deletions and copies themselves run on worker threads.
#ifndef TIDEMIRROR_ENGINE_ORDERED_REPORT_H_
#define TIDEMIRROR_ENGINE_ORDERED_REPORT_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/task_pool.h"
#include "platform/status.h"
#include "report/activity_log.h"

namespace tidemirror {

class OrderedReport {
 public:
  struct Line {
    Event event;
    std::u16string name;
    platform::Status status;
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

  // Actions run on `workers`, or at once where it has no threads. The
  // lines go to `log`, from the thread that calls Add, Flush and Finish.
  OrderedReport(ActivityLog& log, TaskPool& workers);
  // Waits for the actions under way; those not yet begun are dropped.
  ~OrderedReport();
  OrderedReport(const OrderedReport&) = delete;
  OrderedReport& operator=(const OrderedReport&) = delete;

  // A line due now, after every line added before it.
  void Add(Event event, std::u16string_view name, const platform::Status& status = {});
  // An action whose lines are due after every line added before it, and
  // are reported once it has finished.
  void Add(Action action);
  // Reports what is ready, in order.
  void Flush();
  // Waits until every action added so far has finished (without reporting).
  void WaitForActions();
  // Waits for every action and reports everything.
  void Finish();

 private:
  struct Slot {
    Outcome outcome;
    Action action;   // kept for a retry
    bool done = true;
  };
  // Reports the slot at the front; the lock is held on entry and exit.
  void ReportFront(std::unique_lock<std::mutex>& lock);

  ActivityLog& log_;
  TaskPool& workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Slot> slots_;
  size_t running_ = 0;  // actions handed to the workers and not finished
  bool cancelled_ = false;
};

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_ORDERED_REPORT_H_
