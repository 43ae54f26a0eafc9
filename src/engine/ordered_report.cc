#include "engine/ordered_report.h"

#include <utility>

namespace tidemirror {

OrderedReport::OrderedReport(ActivityLog& log, Scheduler& scheduler) : log_(log), scheduler_(scheduler) {}

OrderedReport::~OrderedReport() {
  for (Slot& slot : slots_) {
    if (slot.job && !slot.job->Cancel()) slot.job->Wait();
  }
}

void OrderedReport::Add(Event event, std::u16string_view name, const platform::Status& status) {
  if (slots_.empty()) {
    log_.Report(event, name, status);  // nothing before it: due at once
    return;
  }
  Slot slot;
  slot.outcome.lines.push_back({event, std::u16string(name), status});
  slots_.push_back(std::move(slot));
}

void OrderedReport::Add(const Scheduler::Key& key, Action action) {
  if (scheduler_.threads() == 0) {
    for (const Line& line : action().lines) Add(line.event, line.name, line.status);
    return;
  }
  // The walk goes no further ahead of the actions than this: what they
  // hold open (their directories) stays bounded, whatever the tree.
  while (slots_.size() >= 8 * scheduler_.threads() + 8) ReportFront();
  slots_.push_back({{}, std::move(action), nullptr, 0});
  // A deque keeps its elements in place when it grows or shrinks at its
  // ends, and a slot goes only once its job is done.
  Slot* slot = &slots_.back();
  slot->job = std::make_shared<Job>([slot] {
    slot->outcome = slot->action();
    // Kept only for a retry: what it holds goes as soon as it is done.
    if (!slot->outcome.retry_alone) slot->action = nullptr;
  });
  scheduler_.Submit(Scheduler::Lane::kNow, key, slot->job);
}

void OrderedReport::ReportFront() {
  Slot& front = slots_.front();
  if (front.job) {
    front.job->RunOrWait();
    if (front.outcome.retry_alone) {
      // Alone now: no other action runs beside it.
      WaitForActions();
      front.outcome = front.action();
    }
  }
  ReportLines(front);
  slots_.pop_front();
}

// A line that fails on the display has still reached the log file: it
// counts as reported.
void OrderedReport::ReportLines(Slot& slot) {
  while (slot.reported < slot.outcome.lines.size()) {
    const Line& line = slot.outcome.lines[slot.reported++];
    log_.Report(line.event, line.name, line.status);
  }
}

void OrderedReport::Flush() {
  while (!slots_.empty() && (!slots_.front().job || slots_.front().job->done())) ReportFront();
}

void OrderedReport::WaitForActions() {
  for (Slot& slot : slots_) {
    if (slot.job) slot.job->RunOrWait();
  }
}

void OrderedReport::Finish() {
  while (!slots_.empty()) ReportFront();
}

void OrderedReport::Abandon() noexcept {
  for (Slot& slot : slots_) {
    if (slot.job) slot.job->Cancel();
  }
  while (!slots_.empty()) {
    Slot& front = slots_.front();
    if (front.job) front.job->Wait();
    // An action that threw, or never began, has no lines; what the others
    // did is reported as far as the log can still take it.
    try {
      if (!front.job || !front.job->failure()) ReportLines(front);
    } catch (...) {
      // The failure being raised is the one the run ends with.
    }
    slots_.pop_front();
  }
}

}  // namespace tidemirror
