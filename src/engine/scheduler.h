// The run's worker threads, owned in one place. Listing ahead, examining
// the entries of a large directory and the deletions and copies all run as
// jobs on them, the one the walk needs first first.
#ifndef TIDEMIRROR_ENGINE_SCHEDULER_H_
#define TIDEMIRROR_ENGINE_SCHEDULER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/position.h"
#include "engine/thread_policy.h"
#include "platform/directory.h"

namespace tidemirror {

// One piece of work and, once done, what it threw. Whoever needs its
// result runs it there and then if no worker has begun it, so nothing ever
// waits for a job that nobody runs. A cancelled job is one no worker will
// begin; it is not done: whoever still needs it runs it.
class Job {
 public:
  explicit Job(std::function<void()> work) : work_(std::move(work)) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Runs the job on this thread unless a worker has begun it (a cancelled
  // job too), else waits for the worker. Rethrows what the work threw.
  void RunOrWait();
  // Waits until the job is done or cancelled, without running it here.
  void Wait() const;
  // No worker will begin a job not yet begun; only RunOrWait() can still
  // run it. True when it had not begun.
  bool Cancel();
  bool done() const { return state_.load(std::memory_order_acquire) == kDone; }
  // Whether the work ran on a worker rather than for the one who waited.
  bool ran_ahead() const { return ran_ahead_; }
  // What the work threw, once done.
  std::exception_ptr failure() const { return failure_; }

 private:
  friend class Scheduler;
  enum : int { kQueued, kRunning, kDone, kCancelled };
  bool Claim(int from);
  bool Settled() const;  // done or cancelled
  void Execute();  // claimed: runs, keeps what it threw, marks it done
  void MarkDone();

  std::function<void()> work_;  // let go of once run, with what it holds
  std::exception_ptr failure_;
  bool ran_ahead_ = false;
  mutable bool waited_ = false;  // someone waits for it; guarded by the done lock
  std::atomic<int> state_{kQueued};
};

// Jobs are keyed by the depth-first position of the directory pair they
// belong to (the indices of the subdirectories from the top), and the
// smallest key runs first, ties in the order given: the pair the walk is
// in before those it enters later. Listings ahead of the walk are a lane
// of their own with a bound on how many may be listed and not yet taken,
// so that what is held open does not grow with the tree.
class Scheduler : public platform::ListHelpers {
 public:
  using Key = Position;
  enum class Lane { kNow, kAhead };

  // The policy's workers at most, started as work comes (none: every job
  // runs when someone needs it, on that thread); at most its window of
  // listings ahead may be under way or done and not yet let go of. Unless
  // it starts them at once, it takes no jobs until Engage(), or until the
  // walk has counted the work the policy waits for: a walk over a small
  // tree does better alone than with threads started for it. While work
  // waits and the workers' listings ahead take far longer than the
  // processor time they use (they wait on a cold disk), it allows more
  // workers, up to the policy's most, as long as more of them get more
  // done. A worker that the system will not
  // start leaves its jobs to the others, or to whoever needs them, and no
  // more are started.
  explicit Scheduler(const ThreadPolicy& policy);
  // Stop()s.
  ~Scheduler() override;
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Cancels what has not begun, waits for what has, and ends the workers;
  // a job submitted afterwards runs only when someone needs it. Whatever
  // the jobs use must outlive this call.
  void Stop();

  // The workers allowed now (it grows as they wait; 0: none ever).
  size_t threads() const { return limit_shown_.load(std::memory_order_relaxed); }
  // The batches of actions the walk may run ahead of their reports.
  size_t actions_window() const { return policy_.ActionsFor(threads()); }
  // From now on, jobs submitted go to the workers. Those submitted before
  // run when someone needs them.
  void Engage() { engaged_.store(policy_.workers > 0, std::memory_order_relaxed); }
  // The walk has met `units` more work (ThreadPolicy): it engages once
  // there is enough. Called by the walk alone.
  void CountWork(uint64_t units);
  // A listing ahead ran short of handles: fewer listings go ahead from now.
  void NarrowAhead();
  // Whether submitted jobs go to workers at all.
  bool engaged() const { return engaged_.load(std::memory_order_relaxed); }
  void Submit(Lane lane, const Key& key, std::shared_ptr<Job> job);
  // A listing ahead that ran on a worker has been taken or given up: room
  // for the next one.
  void LetGoAhead();

  // platform::ListHelpers: the examination of a large directory's entries,
  // at the key of the pair being listed (set per thread by KeyScope). It
  // engages the scheduler.
  std::function<void()> Start(std::function<void()> work) override;

  // The key that Start() uses on this thread while it lives.
  class KeyScope {
   public:
    explicit KeyScope(const Key& key);
    ~KeyScope();

   private:
    const Key* previous_;
  };

  size_t peak_threads() const;  // for tests: how many workers were started

 private:
  struct Entry {
    Key key;
    uint64_t order;
    std::shared_ptr<Job> job;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.key != b.key ? a.key > b.key : a.order > b.order;
    }
  };
  void Work();
  bool HasWork() const;  // lock held
  Entry TakeNext(bool* from_ahead);  // lock held, HasWork()
  // Starts a worker for work that finds none idle, within the limit; lock
  // held.
  void StartWorkerIfWanted();
  // A worker's listing ahead took `wall` and used `cpu` of its thread;
  // lock held. Judged over many: whether the workers wait, and should be
  // more.
  void NoteJob(std::chrono::nanoseconds wall, std::chrono::nanoseconds cpu);
  bool MayGrow() const;  // lock held

  const ThreadPolicy policy_;
  size_t limit_;  // workers that may be started now; guarded by the lock
  std::atomic<size_t> limit_shown_;
  // The jobs since the last judgement (since `judged_since_`): their wall
  // and processor time; whether the judgement before found them waiting;
  // the rate of jobs before the workers last grew, until it is compared
  // with the rate after; and whether they are done growing. Guarded by the
  // lock.
  std::chrono::nanoseconds judged_wall_{}, judged_cpu_{};
  size_t judged_jobs_ = 0;
  std::chrono::steady_clock::time_point judged_since_;
  bool waited_before_ = false;
  double rate_before_growth_ = 0;
  bool settled_ = false;
  const uint64_t work_before_threads_;
  uint64_t work_met_ = 0;  // by the walk, until engaged
  size_t ahead_window_;  // guarded by the lock
  bool cannot_start_ = false;  // the system refused a thread; guarded by the lock
  std::atomic<bool> engaged_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::vector<Entry> now_, ahead_;  // heaps by Later
  uint64_t order_ = 0;
  size_t ahead_out_ = 0;  // listings ahead claimed by workers and not let go of
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_SCHEDULER_H_
