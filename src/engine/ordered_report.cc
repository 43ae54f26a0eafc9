#include "engine/ordered_report.h"

#include <utility>

#include "platform/interrupt.h"

namespace tidemirror {
namespace {

// A batch ends at this many actions or bytes: small enough that the
// workers share the work of a directory of large files, large enough that
// a directory of small ones costs a few wake-ups, not one per file.
constexpr size_t kBatchActions = 16;
constexpr uint64_t kBatchBytes = uint64_t{1} << 20;

}  // namespace

OrderedReport::OrderedReport(ActivityLog& log, Scheduler& scheduler) : log_(log), scheduler_(scheduler) {}

OrderedReport::~OrderedReport() {
  abandoned_.store(true, std::memory_order_release);
  for (Slot& slot : slots_) {
    if (slot.job && !slot.job->Cancel()) slot.job->Wait();
  }
}

void OrderedReport::Add(Event event, std::u16string_view name, const platform::Status& status) {
  Add(Line{event, std::u16string(name), status});
}

void OrderedReport::Add(const Line& line) {
  if (slots_.empty()) {
    log_.Report(line.event, line.name, line.status, line.retry);  // nothing before it: due at once
    return;
  }
  SubmitOpenBatch();  // no action after this line may join a batch before it
  Slot slot;
  slot.outcomes.push_back({{line}});
  slots_.push_back(std::move(slot));
}

void OrderedReport::Add(const Scheduler::Key& key, Action action, uint64_t bytes) {
  if (!scheduler_.engaged()) {
    if (platform::StopRequested()) return stopped_.store(true, std::memory_order_release);
    for (const Line& line : action().lines) Add(line);
    return;
  }
  // An open batch holds less than kBatchBytes (it is set going once it
  // holds as much), so the room left never underflows, and an action of
  // kAlone never fits.
  const bool joins = batch_open_ && key == open_key_ && bytes <= kBatchBytes - slots_.back().bytes;
  if (!joins) {
    SubmitOpenBatch();
    // The walk goes no further ahead of the actions than this: what they
    // hold open (their directories) stays bounded, whatever the tree.
    while (slots_.size() >= scheduler_.actions_window()) ReportFront();
    slots_.emplace_back();
    batch_open_ = true;
    open_key_ = key;
  }
  Slot& slot = slots_.back();
  slot.actions.push_back(std::move(action));
  slot.bytes += bytes;  // cannot overflow: a batch joined had room, a new one held nothing
  if (slot.actions.size() == kBatchActions || slot.bytes >= kBatchBytes) SubmitOpenBatch();
}

void OrderedReport::SubmitOpenBatch() {
  if (!batch_open_) return;
  batch_open_ = false;
  // A deque keeps its elements in place when it grows or shrinks at its
  // ends, and a slot goes only once its job is done.
  Slot* slot = &slots_.back();
  slot->job = std::make_shared<Job>([this, slot] { RunBatch(*slot); });
  scheduler_.Submit(Scheduler::Lane::kNow, open_key_, slot->job);
}

// What an action threw ends the batch; the outcomes of those before it
// are kept, to be reported.
void OrderedReport::RunBatch(Slot& slot) {
  for (Action& action : slot.actions) {
    if (abandoned_.load(std::memory_order_acquire)) return;
    // Asked to stop: what has not begun is not begun.
    if (platform::StopRequested()) return stopped_.store(true, std::memory_order_release);
    slot.outcomes.push_back(action());
    // Kept only for a retry: what it holds goes as soon as it is done.
    if (!slot.outcomes.back().retry_alone) action = nullptr;
  }
}

void OrderedReport::ReportFront() {
  Slot& front = slots_.front();
  if (front.job) {
    front.job->RunOrWait();
    for (size_t i = 0; i < front.outcomes.size(); ++i) {
      if (!front.outcomes[i].retry_alone) continue;
      // Alone now: no other action runs beside it.
      WaitForActions();
      front.outcomes[i] = front.actions[i]();
    }
  }
  ReportLines(front);
  slots_.pop_front();
}

// A line that fails on the display has still reached the log file: it
// counts as reported.
void OrderedReport::ReportLines(Slot& slot) {
  size_t index = 0;
  for (const Outcome& outcome : slot.outcomes) {
    for (const Line& line : outcome.lines) {
      if (index++ < slot.reported) continue;
      ++slot.reported;
      log_.Report(line.event, line.name, line.status, line.retry);
    }
  }
}

void OrderedReport::Flush() {
  SubmitOpenBatch();
  while (!slots_.empty() && (!slots_.front().job || slots_.front().job->done())) ReportFront();
}

void OrderedReport::WaitForActions() {
  SubmitOpenBatch();
  for (Slot& slot : slots_) {
    if (slot.job) slot.job->RunOrWait();
  }
}

void OrderedReport::Finish() {
  SubmitOpenBatch();
  while (!slots_.empty()) ReportFront();
}

void OrderedReport::Abandon() noexcept {
  abandoned_.store(true, std::memory_order_release);
  batch_open_ = false;  // never set going: none of its actions began
  for (Slot& slot : slots_) {
    if (slot.job) slot.job->Cancel();
  }
  while (!slots_.empty()) {
    Slot& front = slots_.front();
    if (front.job) front.job->Wait();
    // What the actions carried out did is reported as far as the log can
    // still take it: a line the display fails on is in the log file, and
    // the lines after it still go there.
    bool all_reported = false;
    while (!all_reported) {
      try {
        ReportLines(front);
        all_reported = true;
      } catch (...) {
        // The failure being raised is the one the run ends with.
      }
    }
    slots_.pop_front();
  }
}

}  // namespace tidemirror
