#include "engine/ordered_report.h"

#include <utility>

namespace tidemirror {

OrderedReport::OrderedReport(ActivityLog& log, TaskPool& workers) : log_(log), workers_(workers) {}

OrderedReport::~OrderedReport() {
  std::unique_lock lock(mutex_);
  cancelled_ = true;
  changed_.wait(lock, [this] { return running_ == 0; });
}

void OrderedReport::Add(Event event, std::u16string_view name, const platform::Status& status) {
  {
    const std::lock_guard lock(mutex_);
    if (!slots_.empty()) {
      Slot slot;
      slot.outcome.lines.push_back({event, std::u16string(name), status});
      slots_.push_back(std::move(slot));
      return;
    }
  }
  log_.Report(event, name, status);  // nothing before it: due at once
}

void OrderedReport::Add(Action action) {
  if (workers_.threads() == 0) {
    for (const Line& line : action().lines) Add(line.event, line.name, line.status);
    return;
  }
  Slot* slot;
  {
    const std::lock_guard lock(mutex_);
    slots_.push_back({{}, std::move(action), false});
    slot = &slots_.back();  // a deque keeps its elements in place at its ends
    ++running_;
  }
  workers_.Submit([this, slot] {
    Outcome outcome;
    bool skip;
    {
      const std::lock_guard lock(mutex_);
      skip = cancelled_;
    }
    if (!skip) outcome = slot->action();
    const std::lock_guard lock(mutex_);
    slot->outcome = std::move(outcome);
    slot->done = true;
    --running_;
    changed_.notify_all();
  });
}

void OrderedReport::ReportFront(std::unique_lock<std::mutex>& lock) {
  Slot& front = slots_.front();
  if (front.outcome.retry_alone) {
    // Alone now: nothing else runs beside it.
    changed_.wait(lock, [this] { return running_ == 0; });
    lock.unlock();
    front.outcome = front.action();
    lock.lock();
  }
  Outcome outcome = std::move(front.outcome);
  slots_.pop_front();
  lock.unlock();
  for (const Line& line : outcome.lines) log_.Report(line.event, line.name, line.status);
  lock.lock();
}

void OrderedReport::Flush() {
  std::unique_lock lock(mutex_);
  while (!slots_.empty() && slots_.front().done) ReportFront(lock);
}

void OrderedReport::WaitForActions() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return running_ == 0; });
}

void OrderedReport::Finish() {
  std::unique_lock lock(mutex_);
  while (!slots_.empty()) {
    changed_.wait(lock, [this] { return slots_.front().done; });
    ReportFront(lock);
  }
}

}  // namespace tidemirror
