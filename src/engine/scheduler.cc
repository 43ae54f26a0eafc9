#include "engine/scheduler.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/process.h"

namespace tidemirror {
namespace {

using std::chrono::nanoseconds;

// The workers are judged once their jobs have taken this much wall time
// in all, and at least this many jobs: long enough that a processor clock
// that counts in ticks (Windows: of about 16 ms) has told enough.
nanoseconds JudgedWall() {
  static const nanoseconds wall = std::max<nanoseconds>(std::chrono::milliseconds(100), 64 * platform::ThreadCpuTimeGrain());
  return wall;
}
constexpr size_t kJudgedJobs = 16;
// Waiting: the jobs used less than this share of the processor time the
// cores could have given them. Twice in a row, more workers are allowed.
constexpr double kWaitingShare = 0.25;
// More workers must finish this many times the jobs in the same time: a
// disk that is busy already (writing out the copies, say) does no more for
// more of them.
constexpr double kGain = 1.1;

thread_local const Scheduler::Key* current_key = nullptr;
const Scheduler::Key kNoKey;

// Jobs signal their end through one lock and condition shared by all, not
// through std::atomic::wait: where the system has no futex (Windows),
// GCC 12's atomic wait can miss a wake-up and hang the waiter for good.
// Few threads ever wait: the walk, and a listing on its examinations.
std::mutex& DoneMutex() {
  static std::mutex mutex;
  return mutex;
}
std::condition_variable& DoneSignal() {
  static std::condition_variable signal;
  return signal;
}

}  // namespace

bool Job::Claim(int from) {
  return state_.compare_exchange_strong(from, kRunning, std::memory_order_acq_rel);
}

bool Job::Settled() const {
  const int state = state_.load(std::memory_order_acquire);
  return state == kDone || state == kCancelled;
}

// Only a job someone waits for wakes the waiters: with one signal for all
// jobs, waking them at every job's end would have the walk thread get up
// for each of the hundreds of copies that finish while it waits for one.
void Job::MarkDone() {
  bool waited = false;
  {
    const std::lock_guard lock(DoneMutex());
    state_.store(kDone, std::memory_order_release);
    waited = waited_;
  }
  if (waited) DoneSignal().notify_all();
}

void Job::Execute() {
  try {
    work_();
  } catch (...) {
    failure_ = std::current_exception();
  }
  work_ = nullptr;
  MarkDone();
}

void Job::Wait() const {
  if (Settled()) return;
  std::unique_lock lock(DoneMutex());
  waited_ = true;
  DoneSignal().wait(lock, [this] { return Settled(); });
}

// A cancelled job is claimed here like a queued one: its result is needed,
// and taking it for done would hand on what it never made.
void Job::RunOrWait() {
  while (!done()) {
    if (Claim(kQueued) || Claim(kCancelled)) {
      Execute();
    } else {
      Wait();  // begun elsewhere
    }
  }
  if (failure_) std::rethrow_exception(failure_);
}

bool Job::Cancel() {
  bool waited = false;
  {
    const std::lock_guard lock(DoneMutex());
    int expected = kQueued;
    if (!state_.compare_exchange_strong(expected, kCancelled, std::memory_order_acq_rel)) return false;
    waited = waited_;
  }
  if (waited) DoneSignal().notify_all();
  return true;
}

Scheduler::KeyScope::KeyScope(const Key& key) : previous_(current_key) { current_key = &key; }
Scheduler::KeyScope::~KeyScope() { current_key = previous_; }

Scheduler::Scheduler(const ThreadPolicy& policy)
    : policy_(policy),
      limit_(policy.workers),
      limit_shown_(policy.workers),
      work_before_threads_(policy.work_before_threads),
      ahead_window_(std::max<size_t>(policy.ahead_window, 1)),
      engaged_(policy.at_once && policy.workers > 0) {}

void Scheduler::CountWork(uint64_t units) {
  if (engaged()) return;
  work_met_ += units;
  if (work_met_ >= work_before_threads_) Engage();
}

void Scheduler::NarrowAhead() {
  const std::lock_guard lock(mutex_);
  ahead_window_ = std::max<size_t>(ahead_window_ / 2, 1);
}

Scheduler::~Scheduler() { Stop(); }

void Scheduler::Stop() {
  std::vector<Entry> dropped;
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    dropped.swap(now_);
    dropped.insert(dropped.end(), ahead_.begin(), ahead_.end());
    ahead_.clear();
  }
  work_.notify_all();
  for (Entry& entry : dropped) entry.job->Cancel();
  for (std::thread& thread : threads_) thread.join();
}

void Scheduler::Submit(Lane lane, const Key& key, std::shared_ptr<Job> job) {
  if (!engaged()) return;  // run when needed, by whoever needs it
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;  // likewise
    if (cannot_start_ && threads_.empty()) return;  // no worker will ever take it
    std::vector<Entry>& heap = lane == Lane::kNow ? now_ : ahead_;
    heap.push_back({key, order_++, std::move(job)});
    std::push_heap(heap.begin(), heap.end(), Later());
    StartWorkerIfWanted();
  }
  work_.notify_one();
}

// A thread is started only when work finds none idle: a run with little to
// do starts few. One started takes the work itself, and the notice meant
// for an idle one finds none.
void Scheduler::StartWorkerIfWanted() {
  if (idle_ != 0 || threads_.size() >= limit_ || cannot_start_ || stopping_) return;
  try {
    threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    cannot_start_ = true;  // the job waits for a worker there is, or for whoever needs it
  }
}

// The processor time the cores could give the threads that want one now
// (the busy workers and the walk) is what the jobs' time is held against:
// more workers than cores on a busy processor wait for a core, not for the
// disk, and more of them would only wait longer.
//
// The first judgement after more workers were allowed tells whether they
// paid: where the jobs are done no faster, the workers stay as they are for
// the rest of the run.
void Scheduler::NoteJob(nanoseconds wall, nanoseconds cpu) {
  if (!MayGrow()) return;
  const auto now = std::chrono::steady_clock::now();
  if (judged_jobs_ == 0) judged_since_ = now - wall;
  judged_wall_ += wall;
  judged_cpu_ += cpu;
  if (++judged_jobs_ < kJudgedJobs || judged_wall_ < JudgedWall()) return;
  const size_t wanting = threads_.size() - idle_ + 1;
  const double share = std::min(1.0, static_cast<double>(policy_.cores) / static_cast<double>(wanting));
  const bool waiting = static_cast<double>(judged_cpu_.count()) <
                       kWaitingShare * share * static_cast<double>(judged_wall_.count());
  const double rate = static_cast<double>(judged_jobs_) / std::chrono::duration<double>(now - judged_since_).count();
  judged_wall_ = judged_cpu_ = nanoseconds();
  judged_jobs_ = 0;
  if (rate_before_growth_ > 0) {
    settled_ = rate < kGain * rate_before_growth_;
    rate_before_growth_ = 0;
    if (settled_) return;
  }
  const bool grow = waiting && waited_before_ && HasWork();
  waited_before_ = waiting && !grow;
  if (!grow) return;
  rate_before_growth_ = rate;
  limit_ = std::min(policy_.most_workers, limit_ + std::max<size_t>(2, limit_ / 2));
  limit_shown_.store(limit_, std::memory_order_relaxed);
  StartWorkerIfWanted();
}

bool Scheduler::MayGrow() const { return limit_ < policy_.most_workers && !cannot_start_ && !settled_; }

void Scheduler::LetGoAhead() {
  {
    const std::lock_guard lock(mutex_);
    --ahead_out_;
  }
  work_.notify_one();
}

// Listings ahead are let out as far as the workers allowed now keep going,
// within what the descriptors allow.
bool Scheduler::HasWork() const {
  return !now_.empty() || (!ahead_.empty() && ahead_out_ < std::min(ahead_window_, policy_.AheadFor(limit_)));
}

Scheduler::Entry Scheduler::TakeNext(bool* from_ahead) {
  const bool ahead_open = !ahead_.empty() && ahead_out_ < std::min(ahead_window_, policy_.AheadFor(limit_));
  *from_ahead = ahead_open && (now_.empty() || Later()(now_.front(), ahead_.front()));
  std::vector<Entry>& heap = *from_ahead ? ahead_ : now_;
  std::pop_heap(heap.begin(), heap.end(), Later());
  Entry entry = std::move(heap.back());
  heap.pop_back();
  return entry;
}

void Scheduler::Work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    work_.wait(lock, [this] { return stopping_ || HasWork(); });
    --idle_;
    if (stopping_) return;
    bool from_ahead = false;
    Entry entry = TakeNext(&from_ahead);
    if (!entry.job->Claim(Job::kQueued)) continue;  // run, or given up, by whoever needed it
    if (from_ahead) ++ahead_out_;
    // Listings ahead are what more workers speed up when they wait: each
    // waits for its own reads of the disk. A copy that waits, waits for a
    // disk busy writing out the others, which more of them do not make
    // faster. Timed only while the workers may still grow: the processor
    // clock of a thread is a system call.
    const bool timed = from_ahead && MayGrow();
    lock.unlock();
    entry.job->ran_ahead_ = true;
    const auto began = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    const nanoseconds cpu_before = timed ? platform::ThreadCpuTime() : nanoseconds();
    entry.job->Execute();
    const nanoseconds cpu = timed ? platform::ThreadCpuTime() - cpu_before : nanoseconds();
    const nanoseconds wall = timed ? std::chrono::steady_clock::now() - began : nanoseconds();
    entry = Entry();  // what the job held goes now, not at the next job
    lock.lock();
    if (timed) NoteJob(wall, cpu);
  }
}

// Only a directory too large for one read is examined in parts: work
// enough for the workers, whatever the walk has met so far.
std::function<void()> Scheduler::Start(std::function<void()> work) {
  Engage();
  auto job = std::make_shared<Job>(std::move(work));
  Submit(Lane::kNow, current_key ? *current_key : kNoKey, job);
  return [job] { job->RunOrWait(); };
}

size_t Scheduler::peak_threads() const {
  const std::lock_guard lock(mutex_);
  return threads_.size();
}

}  // namespace tidemirror
